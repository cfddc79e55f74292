/*
 * Answers each call from the regions logic or the stored client settings, looked up anew every
 * time. GetAvailableRegions builds on GetRegionsInfo and keeps only the names.
 * SetupRecommendedSettings reads the whole settings record, compares it and writes it back;
 * CheckRecommendedSettings reads the same record and puts its answer in the success code. Each
 * method catches at its edge, so a failed lookup reaches the caller as a result code.
 */
#include "vpn/vpn_client_capability.h"

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/public/vpn_client_settings.h"
#include "vpn/vpn_settings_reader.h"

namespace vpn {

namespace {

constexpr uint32_t kRegionsLine = 40;
// The offsets tell the three uses apart in a trace: the setter's read is 60, its write 72, the
// query's read 80.
constexpr uint32_t kSettingsLine = 60;

}  // namespace

oru::result_t VpnClientCapability::GetAvailableRegions(oru::vector_t<oru::string8_t>* regions) {
  if (regions == nullptr) return oru::eInvalidArgument;
  try {
    ORU_TRACE(tracer(), 700, << "VpnClientCapability::GetAvailableRegions");
    regions->clear();
    RegionList list;
    // Required by the call but not passed on: with no list held yet, the caller gets success and
    // an empty vector.
    bool all_available = false;
    oru::CheckResult(GetRegionsInfo(&list, &all_available), kVpnClientCapabilitySource, kRegionsLine);
    for (const RegionEntry& entry : list) regions->push_back(entry.name);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VpnClientCapability::SetupRecommendedSettings(bool use_recommended) {
  try {
    ORU_TRACE(tracer(), 700,
              << "VpnClientCapability::SetupRecommendedSettings, useRecommended = "
              << (use_recommended ? "true" : "false"));
    VpnClientSettings settings = ReadVpnClientSettings(services().locator(), kVpnClientCapabilitySource, kSettingsLine);
    // An equal value ends here, so repeated calls cause no write.
    if (settings.useRecommendedSettings == use_recommended) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "VpnClientCapability::SetupRecommendedSettings, update settings");
    settings.useRecommendedSettings = use_recommended;
    WriteVpnClientSettings(services().locator(), settings, kVpnClientCapabilitySource, kSettingsLine + 12);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VpnClientCapability::CheckRecommendedSettings() {
  try {
    const VpnClientSettings settings =
        ReadVpnClientSettings(services().locator(), kVpnClientCapabilitySource, kSettingsLine + 20);
    ORU_TRACE(tracer(), 800,
              << "VpnClientCapability::CheckRecommendedSettings, useRecommended = "
              << (settings.useRecommendedSettings ? "true" : "false"));
    // sFalse is a success code: test for sOk, since a check for failure alone would read "off" as
    // "on".
    return settings.useRecommendedSettings ? oru::sOk : oru::sFalse;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

oru::result_t VpnClientCapability::GetRegionsInfo(RegionList* regions, bool* all_available) {
  if (regions == nullptr || all_available == nullptr) return oru::eInvalidArgument;
  try {
    ORU_TRACE(tracer(), 700, << "VpnClientCapability::GetRegionsInfo");
    regions->clear();
    oru::objptr_t<IRegionsInfo> info;
    oru::result_t rc = services().locator()->GetInterface(IRegionsInfo::iid, 0, info.put_void());
    // Success without an object becomes a failure, because info is dereferenced below.
    if (rc >= 0 && !info) rc = oru::eUnexpected;
    oru::CheckResult(rc, kVpnClientCapabilitySource, kRegionsLine + 30);
    RegionList held;
    rc = info->GetRegions(&held);
    oru::CheckResult(rc, kVpnClientCapabilitySource, kRegionsLine + 33);
    // No list held yet: nothing to tell, the flag stays.
    if (rc == oru::sFalse || held.empty()) return oru::sOk;
    *all_available = true;
    for (const RegionEntry& entry : held) regions->push_back(entry);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

}  // namespace vpn
