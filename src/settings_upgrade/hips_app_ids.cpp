/*
 * Brings the application ids in the HIPS settings up to date and carries the change into the
 * parental control records. CoordinateAppIdsWithProcmon finds both settings objects in the product
 * profile, and RepairHipsSettings has the HIPS tree renumbered, which fills a map from old to new
 * ids. Only when that reports work done does the map go on to each user's application list.
 * CustomizeHipsSettings is a separate step that passes the HIPS settings to a host service.
 * Failures are traced, not returned.
 */
#include "settings_upgrade/hips_app_ids.h"

#include <string>
#include <utility>

#include "runtime/belvok_root.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/legacy_settings_operations.h"
#include "settings_upgrade/public/hips_host.h"
#include "settings_upgrade/public/parental_control_settings.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr int32_t kLineCustomizer = 1391;

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Name8(const cStringObj& name) { return ToNarrow(TextOf(name)); }

// The data pointer and the length are both tested before the first character is read, so an empty
// or unset name counts as an ordinary user.
bool IsSkippedUser(const cUserSettingsItem& item) {
  if (IsDefaultUserItem(item)) return true;
  return item.userName.data != nullptr && item.userName.length != 0 && item.userName.data[0] == u'.';
}

// An application (not a group, not the tree's root) with that id is in the
// repaired settings.
bool IsPresent(cHipsSettings& hips, uint64_t id) {
  // Tree ids are signed and groups have negative ones. Without this test an id such as 0xFFFFFFFF
  // would turn into -1 in the cast and could match a group.
  if (id > INT32_MAX) return false;
  return FindHipsAppBelowRoot(hips, static_cast<int32_t>(id)) != nullptr;
}

template <class T>
void SwapLists(cVectorObj<T>& a, cVectorObj<T>& b) noexcept {
  // Only the three bookkeeping fields change hands; no element is copied and nothing is allocated,
  // so the exchange cannot fail.
  std::swap(a.data, b.data);
  std::swap(a.used, b.used);
  std::swap(a.allocated, b.allocated);
}

// Builds a new list and swaps it in at the end. With a map of 5->9 and a tree holding 7 and 9,
// record 5 becomes 9, record 7 stays and record 8 is dropped.
void CoordinateUser(const HipsIdMap& ids, cParCtlUserSettings& user, cHipsSettings& hips) {
  cVectorObj<cAppRestriction>& records = user.applications.applications;
  cVectorObj<cAppRestriction> kept;
  for (const cAppRestriction& record : records) {
    const auto found = ids.find(record.appId);
    const uint64_t id = found != ids.end() ? found->second : record.appId;
    // The mapped id is tested, not the old one, because the tree has been renumbered by now. Even
    // a mapped application may be gone, since the repair also deletes nodes.
    if (!IsPresent(hips, id)) {
      ORU_TRACE(Tracer(), 700, << "bl\tNot found entry for app id: " << record.appId << ", name: "
                               << Name8(record.name).c_str());
      continue;
    }
    if (found != ids.end()) {
      ORU_TRACE(Tracer(), 700, << "bl\tFixing app (name: " << Name8(record.name).c_str() << ") id " << record.appId
                               << "->" << id);
    }
    cAppRestriction* copy = kept.Append();
    // Without room the user's list stays as it was rather than lose records.
    if (copy == nullptr || oru::Failed(copy->CopyFields(record))) return;
    // Set after CopyFields, so nothing that call writes can replace the new id.
    copy->appId = id;
  }
  SwapLists(records, kept);
}

}  // namespace

void CustomizeHipsSettings(cProfileEx& product) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  oru::objptr_t<IHipsSettingsCustomizer> customizer;
  result_t rc = locator == nullptr ? oru::eNoInterface
                                   : locator->GetInterface(IHipsSettingsCustomizer::iid, 0, customizer.put_void());
  // A success code with a null pointer is turned into a failure, so the call below always has an
  // object.
  if (oru::Succeeded(rc) && !customizer) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(Tracer(), "settings_utils", kLineCustomizer, "oru::GetInterface(bv_oru::GetSL(), hipsSettingsCustomizer.Ref())", rc);
    return;
  }
  static_cast<void>(customizer->CustomizeSettings(FindHipsProfileSettings(product)));
}

void CoordinateAppIdsWithProcmon(cProfileEx& product) {
  ORU_TRACE(Tracer(), 700, << "bl\tCoordinate app IDs with procmon");
  cSerializable* hips = FindHipsProfileSettings(product);
  // The type test is what makes the static_cast below valid.
  if (hips == nullptr || !hips->IsBasedOn(cHipsSettings::eIID)) return;
  RepairHipsSettings(*static_cast<cHipsSettings*>(hips), FindParCtlProfileSettings(product));
}

void RepairHipsSettings(cHipsSettings& hips, cSerializable* parental_control) {
  HipsIdMap ids;
  const result_t rc = RenumberHipsApplications(bv_oru::GetHostServiceLocator(), hips, ids);
  if (oru::Failed(rc)) {
    ORU_TRACE(Tracer(), 300, << "bl\tFailed to repair Hips settings, " << oru::detail::HexValue32(rc));
    return;
  }
  // sFalse is a success code too, so it needs its own test after Failed. It means that no id
  // differed and the map is empty, hence the parental control records are not visited.
  if (rc == oru::sFalse) {
    ORU_TRACE(Tracer(), 700, << "bl\tHips settings repair didn't find any problems");
    return;
  }
  ORU_TRACE(Tracer(), 700, << "bl\tUpdating ParCtl settings after Hips settings repair");
  CoordinateHipsAppIdsWithParentalControl(ids, parental_control, hips);
  ORU_TRACE(Tracer(), 700, << "bl\tCoordinate Hips app IDs with procmon done.");
}

void CoordinateHipsAppIdsWithParentalControl(const HipsIdMap& ids, cSerializable* parental_control,
                                             cHipsSettings& hips) {
  ORU_TRACE(Tracer(), 700, << "bl\tCoordinate hips app IDs with parental control");
  if (parental_control == nullptr || !parental_control->IsBasedOn(cParCtlSettings::eIID)) return;
  for (cUserSettingsItem& item : static_cast<cParCtlSettings*>(parental_control)->users) {
    if (IsSkippedUser(item)) continue;
    // Users without settings, or with settings of another structure, are passed over; this also
    // guards the cast below.
    if (!item.userSettings || !item.userSettings->IsBasedOn(cParCtlUserSettings::eIID)) continue;
    CoordinateUser(ids, *static_cast<cParCtlUserSettings*>(item.userSettings.get()), hips);
  }
  ORU_TRACE(Tracer(), 700, << "bl\tCoordinate hips appids with parental control OK");
}

}  // namespace bl::upgrade
