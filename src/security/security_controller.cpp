#include "security/security_controller.h"

#include <string>
#include <string_view>

#include "core/public/belvok_object_ops.h"
#include "core/public/profile_structures.h"
#include "core/public/query_profile_by_name.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "security/public/secure_desktop.h"

namespace halcor_common::secure_desktop {
namespace {

constexpr const char* kSource = "security_controller_impl";
constexpr const char* kOperation = "[halcor_common::secure_desktop::SecurityController::IsApprovedChangeSettings] ";
constexpr const char* kAggregation = "[halcor_common::secure_desktop::`anonymous-namespace'::GetAggregatedReason] ";
constexpr int32_t kReasonAlone1017 = 1014;
constexpr int32_t kReasonWith1017 = 1018;
constexpr int32_t kReason1017 = 1017;
constexpr int32_t kModeDefault = secure_desktop_request_mode::Default;

constexpr const char* kControlledProfiles[] = {"Updater",        "Scan_Startup", "Scan_My_Computer",
                                               "Scan_Objects",   "Scan_Vulnerabilities", "Scan_ContextScan",
                                               "NetWatch",       "Product",      "Hips"};
constexpr const char* kNotControlledProfile = "ParCtl";

bool IsControlled(std::string_view name) noexcept {
  for (const char* controlled : kControlledProfiles) {
    if (name == controlled) return true;
  }
  return false;
}

bool IsTaskProfile(const cProfileBase& profile) noexcept {
  return profile.number3 == 0 && !bv_oru::QueryProfileByName(profile.sName, "Product") &&
         !bv_oru::QueryProfileByName(profile.sName, "Protection");
}

// The structure the root makes of the bytes; its code mapped.
class RootStructure {
 public:
  explicit RootStructure(const oru::types::vector_t<uint8_t>& bytes) {
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    oru::result_t rc = oru::eUnexpected;
    if (root != nullptr) {
      rc = bv_oru::BelvokErrorToOruResult(belvok::ObjectOperation<belvok::DeserializeRecordOp>(
          root, belvok::kOpDeserializeRecord)(root, bytes.data(), static_cast<uint32_t>(bytes.size()), &m_structure));
    }
    if (oru::Failed(rc) || m_structure == nullptr) {
      Destroy();
      throw oru::CheckResultFailedException(kSource, 123, oru::Failed(rc) ? rc : oru::eUnexpected);
    }
  }
  ~RootStructure() { Destroy(); }
  RootStructure(const RootStructure&) = delete;
  RootStructure& operator=(const RootStructure&) = delete;

  const cSerializable& get() const noexcept { return *m_structure; }

 private:
  void Destroy() noexcept {
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (m_structure != nullptr && root != nullptr) {
      belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, m_structure);
    }
    m_structure = nullptr;
  }

  cSerializable* m_structure = nullptr;
};

}  // namespace

SecurityController::SecurityController(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_by_settings(locator) {}

int32_t SecurityController::AggregateReasons(const std::vector<int32_t>& reasons) noexcept {
  bool has33 = false;
  bool has34 = false;
  bool has1017 = false;
  for (const int32_t reason : reasons) {
    has33 = has33 || reason == kReasonChangePasswordProtection;
    has34 = has34 || reason == kReasonSwitchOffProtection;
    has1017 = has1017 || reason == kReason1017;
  }
  if (has33) return kReasonChangePasswordProtection;
  if (has34) return has1017 ? kReasonWith1017 : kReasonSwitchOffProtection;
  if (has1017) return kReasonAlone1017;
  return kReasonChangeSettings;
}

int32_t SecurityController::GetAggregatedReason(const std::vector<int32_t>& reasons) {
  std::string listed;
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i != 0) listed += ",";
    listed += std::to_string(reasons[i]);
  }
  ORU_TRACE(tracer(), 700, << kAggregation << "reasons = " << "[ " << listed.c_str() << " ]");
  const int32_t result = AggregateReasons(reasons);
  ORU_TRACE(tracer(), 700, << kAggregation << "aggregated reason = " << result);
  return result;
}

void SecurityController::CollectProfileReasons(const AggregatedSettingsChange& changes,
                                               std::vector<int32_t>& reasons) {
  for (const ProfileSettingsChange& change : changes.profiles) {
    const RootStructure structure(change.settings);
    if (!structure.get().IsBasedOn(cProfileConfig::eIID)) continue;
    const auto& config = static_cast<const cProfileConfig&>(structure.get());
    const std::string_view name(change.profileName.c_str(), change.profileName.size());
    reasons.push_back(config.enabled == 0 && IsProtectionName(name) ? kReasonSwitchOffProtection
                                                                    : kReasonChangeSettings);
  }
}

bool SecurityController::ByAggregatedSettings(const AggregatedSettingsChange& changes) {
  ORU_TRACE(tracer(), 700, << kOperation << "by aggregated settings");
  std::vector<int32_t> reasons;
  reasons.reserve(changes.profiles.size() + changes.structures.size());
  CollectProfileReasons(changes, reasons);
  for (const oru::anydescrptr_holder_t<>& holder : changes.structures) {
    reasons.push_back(m_by_settings.GetActualReason(SettingsReference(holder)));
  }
  if (changes.list2.empty() && changes.list3.empty() && changes.list4.empty() && changes.list6.empty() &&
      reasons.empty()) {
    ORU_TRACE(tracer(), 700, << kOperation << "secure desktop skipped for this changes");
    return true;
  }
  ORU_TRACE(tracer(), 700, << kOperation << "request to change settings");
  const bool approved =
      RequestSecureDesktopApproval(services().locator(), GetAggregatedReason(reasons), kModeDefault);
  ORU_TRACE(tracer(), 700, << kOperation << "approved = " << (approved ? 1 : 0));
  return approved;
}

bool SecurityController::ByProfileName(const oru::string8_t& profile_name) {
  void* raw = nullptr;
  oru::IServiceLocator* locator = services().locator();
  oru::result_t rc = locator->GetInterface(IBelvokBridge::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) {
    throw oru::CheckResultFailedException(kSource, 422, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  belvok::ObjectRef* task_manager = nullptr;
  rc = bridge->GetTaskManagerObject(&task_manager);
  if (oru::Failed(rc) || task_manager == nullptr) {
    throw oru::CheckResultFailedException(kSource, 423, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  cProfileBase profile;
  const uintptr_t answer = belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, belvok::kTmOpGetProfileInfo)(
      task_manager, reinterpret_cast<uintptr_t>(profile_name.c_str()), reinterpret_cast<uintptr_t>(&profile), 0, 0, 0,
      0);
  rc = bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, 366, rc);

  const std::string_view name(profile_name.c_str(), profile_name.size());
  const bool task = IsTaskProfile(profile);
  const bool tmp = task && profile.number2 == 0 && profile.number1 == 5;
  const bool controlled = IsControlled(name);
  const bool not_controlled = tmp || (!controlled && name == kNotControlledProfile);
  ORU_TRACE(tracer(), 700, << kOperation << "by profile name: profile = " << profile_name.c_str()
                           << "  tmp = " << (tmp ? 1 : 0) << "  isControlled = " << (controlled ? 1 : 0)
                           << "  notControlled = " << (not_controlled ? 1 : 0));
  bool approved = false;
  if (not_controlled) {
    approved = true;
  } else if (controlled) {
    approved = RequestSecureDesktopApproval(locator, kReasonChangeSettings, kModeDefault);
  } else {
    approved = task && profile.number2 == 0;
  }
  ORU_TRACE(tracer(), 700, << kOperation << "checking result: approved = " << (approved ? 1 : 0));
  return approved;
}

bool SecurityController::BySettings(const SettingsReference& settings) {
  ORU_TRACE(tracer(), 700, << kOperation << "by settings");
  const bool approved =
      RequestSecureDesktopApproval(services().locator(), m_by_settings.GetActualReason(settings), kModeDefault);
  ORU_TRACE(tracer(), 700, << kOperation << "approved = " << (approved ? 1 : 0));
  return approved;
}

oru::result_t SecurityController::IsApprovedChangeSettings(const AggregatedSettingsChange& changes, bool* approved) {
  if (approved == nullptr) return oru::eInvalidArgument;
  try {
    *approved = ByAggregatedSettings(changes);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), kOperation);
  }
}

oru::result_t SecurityController::IsApprovedChangeSettings(const oru::string8_t& profile_name, bool* approved) {
  if (approved == nullptr) return oru::eInvalidArgument;
  try {
    *approved = ByProfileName(profile_name);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), kOperation);
  }
}

oru::result_t SecurityController::IsApprovedChangeSettings(const SettingsReference& settings, bool* approved) {
  if (approved == nullptr) return oru::eInvalidArgument;
  try {
    *approved = BySettings(settings);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), kOperation);
  }
}

}  // namespace halcor_common::secure_desktop
