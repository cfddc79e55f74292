#include "diagnostics/application_verifier_controller.h"

#include <string>
#include <vector>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "diagnostics/public/debug_settings.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "updates/public/updatable_settings_reader.h"
#include "win32/system/crt_time.h"
#include "win32/system/hex_text.h"

namespace diagnostics {

namespace {

using bl_lib::IDelayedStartupEvents;
using oru::detail::CheckLocation;

constexpr int32_t kSettingsStorageLine = 61;
constexpr uint32_t kStorageLine = 70;
constexpr uint32_t kDebugSettingsLine = 118;

// What the settings storage answers for a value that is not there.
bool IsAbsent(oru::result_t rc) {
  return rc == oru::MakeResult(0x80010102) || rc == oru::MakeResult(0x80010103) || rc == oru::eNotFound;
}

[[noreturn]] void ThrowStorageFailure(oru::result_t rc, const std::string& what, const std::string& node) {
  std::string message = what + " at node " + node;
  throw oru::ResultCodeException(kApplicationVerifierControllerSource, kStorageLine, rc,
                                 oru::text::Cast<oru::string16_t>(message.c_str()));
}

std::string NodeName(oru::IStorage* node) {
  uint32_t length = 0;
  oru::result_t rc = node->GetName(nullptr, &length);
  if (oru::Failed(rc)) ThrowStorageFailure(rc, "name", "");
  std::vector<char> buffer(length + 1, '\0');
  length = static_cast<uint32_t>(buffer.size());
  rc = node->GetName(buffer.data(), &length);
  if (oru::Failed(rc)) ThrowStorageFailure(rc, "name", "");
  return std::string(buffer.data());
}

// False when the value is absent; throws on any other failure.
bool ReadUInt32(oru::IStorage* node, const std::string& node_name, const char* name, uint32_t* value) {
  uint32_t read = 0;
  oru::variant_t holder = oru::variant_t::reference(&read);
  const oru::result_t rc = node->GetValue(name, &holder, 0);
  if (IsAbsent(rc)) return false;
  if (oru::Failed(rc)) ThrowStorageFailure(rc, name, node_name);
  *value = read;
  return true;
}

// Reads up to `width` hexadecimal digits (at least one).
bool ReadHex(const char16_t*& at, int width, uint32_t* value) {
  uint32_t result = 0;
  int digits = 0;
  for (; digits < width; ++digits, ++at) {
    const int digit = ::win32::text::HexDigitValue(*at);
    if (digit < 0) break;
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  *value = result;
  return digits > 0;
}

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kApplicationVerifierControllerSource, 33); }
};

}  // namespace

std::optional<uint32_t> MachineIdXor(const char16_t* text) noexcept {
  if (text == nullptr || *text != u'{') return std::nullopt;
  const char16_t* at = text + 1;
  constexpr int kWidths[] = {8, 4, 4, 4, 8, 4};
  uint32_t result = 0;
  for (int i = 0; i < 6; ++i) {
    uint32_t value = 0;
    if (!ReadHex(at, kWidths[i], &value)) return std::nullopt;
    result ^= value;
    if (i < 4) {
      if (*at != u'-') return std::nullopt;
      ++at;
    }
  }
  return result;
}

constinit const product_platform::LogicRegistration kApplicationVerifierControllerRegistration =
    product_platform::DeclareLogic<ApplicationVerifierController, product_platform::Requires<IRebootCounters>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kApplicationVerifierControllerClassId});

ApplicationVerifierController::ApplicationVerifierController(product_platform::LogicContext* context)
    : LogicImpl(context, "ApplicationVerifierController") {}

IRebootCounters* ApplicationVerifierController::GetRebootCounters() { return GetInterfaceLazy(m_reboot_counters); }

oru::result_t ApplicationVerifierController::ReadParams(AppVerifierParams& params) {
  oru::string16_t folder;
  environment::ExpandString(*this, &folder, u"%Data%", u"");
  const std::unique_ptr<updates::IUpdatableSettingsReader> reader =
      updates::OpenUpdatableSettings(folder, tracer(), locator());
  oru::objptr_t<oru::IStorage> root;
  const oru::result_t rc = reader != nullptr ? reader->GetSettingsStorage(root.put()) : oru::eNotImplemented;
  if (oru::Failed(rc) || !root) {
    const oru::result_t failure = oru::Failed(rc) ? rc : oru::eUnexpected;
    const CheckLocation location{kApplicationVerifierControllerSource, kSettingsStorageLine,
                                 "GetSettingsStorage(config)", "ORU_SUCCEEDED(_result)"};
    oru::detail::TraceFailedResult(tracer(), location, failure);
    return failure;
  }
  const std::string root_name = NodeName(root.get());
  uint32_t count = 0;
  if (const oru::result_t counted = root->GetChildCount(&count); oru::Failed(counted)) {
    ThrowStorageFailure(counted, "", root_name);
  }
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    const oru::result_t got = root->GetChild(i, child.put());
    if (oru::Failed(got) || !child) {
      ThrowStorageFailure(oru::Failed(got) ? got : oru::eUnexpected, std::to_string(i), root_name);
    }
    const std::string name = NodeName(child.get());
    if (name != kAppVerifierNodeName) continue;
    AppVerifierParams read;
    ReadUInt32(child.get(), name, "UntilPeriod", &read.untilPeriod);
    ReadUInt32(child.get(), name, "PageHeapRandomProbability", &read.pageHeapRandomProbability);
    ReadUInt32(child.get(), name, "ProbabilityPercent", &read.probabilityPercent);
    params = read;
    return oru::sOk;
  }
  return oru::eNotFound;
}

std::optional<uint32_t> ApplicationVerifierController::GetMachineSpecificPercent() {
  oru::string16_t id;
  environment::ExpandString(*this, &id, u"%PCID%", u"");
  const std::optional<uint32_t> mixed = MachineIdXor(id.c_str());
  if (!mixed) {
    // Nothing is switched on for a machine whose share cannot be known.
    ORU_TRACE(tracer(), 300, << "Machine id \"" << id << "\" does not give its six numbers");
    return std::nullopt;
  }
  const uint32_t percent = *mixed % 100;
  ORU_TRACE(tracer(), 700, << "Machine specific percent is " << percent);
  return percent;
}

void ApplicationVerifierController::OnDelayedStartup() {
  try {
    AppVerifierParams params;
    if (oru::Failed(ReadParams(params))) return;
    const int64_t now = win32::_time64(nullptr);
    bool on = false;
    if (now > int64_t{params.untilPeriod}) {
      ORU_TRACE(tracer(), 700, << "AppVerifier off because untilPeriod is " << params.untilPeriod);
    } else if (const std::optional<uint32_t> percent = GetMachineSpecificPercent(); !percent) {
      // Off: traced by the percent's reading.
    } else if (params.probabilityPercent <= *percent) {
      ORU_TRACE(tracer(), 700, << "AppVerifier off because of percent " << params.probabilityPercent);
    } else if (GetRebootCounters()->GetRebootsSinceInstall() < kAppVerifierMinimumReboots) {
      ORU_TRACE(tracer(), 700,
                << "AppVerifier off because there was " << GetRebootCounters()->GetRebootsSinceInstall()
                << " reboots");
    } else {
      ORU_TRACE(tracer(), 700, << "AppVerifier on with PageHeapRandomProbability " << params.pageHeapRandomProbability);
      on = true;
    }
    oru::objptr_t<IDebugSettings> debug;
    oru::result_t rc = locator()->GetInterface(IDebugSettings::iid, 0, debug.put_void());
    if (oru::Succeeded(rc) && !debug) rc = oru::eNoInterface;
    if (oru::Failed(rc)) {
      throw oru::GetInterfaceException(IDebugSettings::iid, kApplicationVerifierControllerSource, kDebugSettingsLine,
                                       rc);
    }
    debug->SetAppVerifierParameters(on ? params.untilPeriod : 0, on ? params.pageHeapRandomProbability : 0);
  } catch (...) {
    ManageCurrentException();
  }
}

}  // namespace diagnostics
