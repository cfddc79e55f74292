/*
 * Carries out the settings operations by putting gates in front of a settings manager, an
 * upgrader, the service manager and the task manager. Requests that change settings go through
 * ConfirmSettingsOperation and return kSettingsOperationCancelled on a refusal; an export is gated
 * by a check of its target file instead. The import with a token puts CheckPassword in front of
 * the plain import, so a right password still leads to the confirmation. A reset runs
 * ResetServices, then ResetProfile, which recurses through the profile tree. The interface methods
 * turn exceptions into result codes through ManageCurrentException, so the helpers below them may
 * throw.
 */
#include "security/settings_control_facade.h"

#include "core/framework/logic_declaration.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "core/public/query_profile_by_name.h"
#include "core/public/self_defence_control.h"
#include "core/public/service_manager.h"
#include "core/public/tm_interfaces.h"
#include "platform_utils/path_helpers.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_text.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "security/public/password_handler.h"
#include "security/public/secure_desktop.h"
#include "win32/system/clock.h"
#include "win32/system/system_facts.h"

namespace halcor_common {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/settings_control_facade";
// The kLine values travel in exceptions and trace records and tell which check failed, so no two
// checks share one.
constexpr uint32_t kLineManager = 64;
constexpr uint32_t kLineUpgrader = 65;
constexpr uint32_t kLineSelfDefence = 137;
constexpr int32_t kLineEmptyName = 159;
constexpr int32_t kLineSetProfile = 177;
constexpr int32_t kLineServiceManager = 194;
constexpr int32_t kLineServiceList = 196;
constexpr int32_t kLineDefaultConfig = 204;
constexpr int32_t kLineSetService = 205;
constexpr int32_t kLineGetProduct = 210;
constexpr int32_t kLinePasswordHandler = 225;

constexpr const char* kProductProfile = "Product";
// Operation 10 of the task manager's object: a profile's defaults.
constexpr uint32_t kTmOpProfileDefaults = 10;
constexpr uintptr_t kDefaultsLevel = static_cast<uintptr_t>(-2);

template <class I>
oru::objptr_t<I> Required(oru::IServiceLocator* locator, uint32_t line) {
  // A successful call that still yields a null pointer is reported as eUnexpected, so the
  // exception never carries a success code.
  I* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  if (rc < 0 || raw == nullptr) throw oru::CheckResultFailedException(kSource, line, rc < 0 ? rc : oru::eUnexpected);
  return oru::objptr_t<I>(raw);
}

// The product settings a profile's configuration holds, if any.
cBLBaseSettings* ProductSettingsOf(cProfileConfig& config) {
  // The type test has to come before the cast, because the configuration can hold settings of
  // another class. The pointer returned is borrowed from the configuration and must be looked up
  // again once the configuration has been rewritten.
  cSerializable* held = config.settings.get();
  if (held == nullptr || !held->IsBasedOn(cBLBaseSettings::eIID)) return nullptr;
  return static_cast<cBLBaseSettings*>(held);
}

}  // namespace

// constinit makes the compiler reject an initialiser that would run at start-up, so the
// registration is complete before dynamic initialisers of other units can refer to it.
constinit const product_platform::LogicRegistration kSettingsControlFacadeRegistration =
    product_platform::DeclareLogic<SettingsControlFacade>({.clsid = kSettingsControlFacadeClassId});

// The base is built first, which is why locator() can be used for the members. Both lookups throw
// on failure, so the methods below use m_manager and m_upgrader without a null test.
SettingsControlFacade::SettingsControlFacade(product_platform::LogicContext* context)
    : LogicImpl(context, "SettingsControlFacade"),
      m_manager(Required<ISettingsManager>(locator(), kLineManager)),
      m_upgrader(Required<IProductSettingsUpgrader>(locator(), kLineUpgrader)) {}

bool SettingsControlFacade::ConfirmSettingsOperation(int32_t reason) {
  ORU_TRACE(tracer(), 700, << "Requesting SD to confirm operations with settings");
  void* raw = nullptr;
  // The lookup has three outcomes: eNoInterface falls back to the password test, another failure
  // or a null pointer refuses, and a launcher is asked for its verdict.
  const oru::result_t got = locator()->GetInterface(ISecureDesktopLauncher::iid, 0, &raw);
  if (got == oru::eNoInterface) {
    // Without a secure desktop nobody can confirm: only unprotected settings
    // may change unasked.
    if (!IsPasswordProtectionOn(locator(), reason)) return true;
    ORU_TRACE(tracer(), 300, << "No secure desktop to confirm a change of password-protected settings, reason = "
                             << reason);
    return false;
  }
  // A launcher that exists but cannot be obtained must not open the path meant for a product
  // without one, so this refuses even when the settings have no password.
  if (oru::Failed(got) || raw == nullptr) {
    ORU_TRACE(tracer(), 300, << "Secure desktop not available, rc = " << oru::detail::HexValue32(got));
    return false;
  }
  const oru::objptr_t<ISecureDesktopLauncher> launcher(static_cast<ISecureDesktopLauncher*>(raw));
  // Unwritten means undecided, never approved.
  uint32_t verdict = 0;
  const oru::result_t rc = launcher->RequestSecureDesktop(reason, secure_desktop_request_mode::Default, nullptr, &verdict);
  // Both parts are needed: sOk with the verdict still 0 is a refusal, and so is a verdict of 1
  // next to any other result code.
  return rc == oru::sOk && verdict == 1;
}

// The handler's code is returned unchanged, and ImportSettingsWithToken depends on its exact
// value: sOk lets the import go on, sFalse means a wrong password, and the rest is passed to the
// caller as an error. A missing handler yields a failure code, never sOk.
oru::result_t SettingsControlFacade::CheckPassword(authentication::IAuthenticationToken* token) {
  void* raw = nullptr;
  const oru::result_t got = locator()->GetInterface(authentication::IPasswordHandler::iid, 0, &raw);
  if (oru::Failed(got) || raw == nullptr) {
    const oru::result_t rc = oru::Failed(got) ? got : oru::eUnexpected;
    oru::detail::TraceFailedResult(tracer(),
                                   {kSource, kLinePasswordHandler,
                                    "oru::GetInterface(GetServiceLocator(), passwordHandler.Ref())",
                                    "ORU_SUCCEEDED(_result)"},
                                   rc);
    return rc;
  }
  const oru::objptr_t<authentication::IPasswordHandler> handler(static_cast<authentication::IPasswordHandler*>(raw));
  return handler->CheckPermission(token, secure_desktop_request_reason::ImportSettings);
}

// ---- ISettingsControl --------------------------------------------------------

oru::result_t SettingsControlFacade::ExportSettings(const char16_t* path) { return Export(path); }

// The two arguments are handed on unread. This operation is confirmed under the SettingsOperation
// reason, whereas SettingsOperation7 and UpgradeSettings use the reason of an import.
oru::result_t SettingsControlFacade::SettingsOperation6(uintptr_t a, uintptr_t b) {
  try {
    if (!ConfirmSettingsOperation(secure_desktop_request_reason::SettingsOperation)) return kSettingsOperationCancelled;
    return m_manager->SettingsOperation6(a, b);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsControlFacade::SettingsOperation7(uintptr_t a, uintptr_t b) {
  try {
    if (!ConfirmSettingsOperation(secure_desktop_request_reason::ImportSettings)) return kSettingsOperationCancelled;
    return m_manager->SettingsOperation7(a, b);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsControlFacade::UpgradeSettings(const oru::string16_t& path, uint32_t mode) {
  try {
    if (!ConfirmSettingsOperation(secure_desktop_request_reason::ImportSettings)) return kSettingsOperationCancelled;
    return m_upgrader->Upgrade(path, mode);
  } catch (...) {
    return ManageCurrentException();
  }
}

// ---- ISettingsControlService -------------------------------------------------

oru::result_t SettingsControlFacade::ExportSettingsChecked(const char16_t* path) { return Export(path); }

// Both export methods of the two interfaces end here, so they behave alike. The user is not asked
// for confirmation.
oru::result_t SettingsControlFacade::Export(const char16_t* path) {
  try {
    if (path == nullptr) return oru::eInvalidArgument;
    const oru::string16_t target(path);
    uint32_t attributes = 0;
    // A new file protects nothing; in safe mode the self-defence is not running.
    if (oru::filesystem::GetFileAttributes(target, attributes) == oru::sOk &&
        win32::GetSystemMetrics(win32::SM_CLEANBOOT) == 0) {
      // The lookup happens on demand, so a missing control does not stop the class from being
      // built. Here it throws, and the handler below returns before anything is exported.
      const auto control = Required<ISelfDefenceControl>(locator(), kLineSelfDefence);
      const oru::result_t rc = control->IsFileProtected(path);
      if (rc == oru::sOk) {
        ORU_TRACE(tracer(), 300, << "Can't complete export, this file is protected");
        return kExportTargetProtected;
      }
      // A success code other than sOk, such as sFalse, passes both tests and lets the export go
      // on.
      if (oru::Failed(rc)) {
        // A file that may be protected is not overwritten.
        ORU_TRACE(tracer(), 300, << "Can't check is file protected, rc = " << oru::detail::HexValue32(rc));
        return rc;
      }
    }
    return m_manager->ExportSettings(target);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsControlFacade::ImportSettings(const char16_t* path) {
  try {
    // The null test comes before the confirmation, so the user is not asked about an import that
    // cannot run, and before the string is built from the pointer.
    if (path == nullptr) return oru::eInvalidArgument;
    if (!ConfirmSettingsOperation(secure_desktop_request_reason::ImportSettings)) return kSettingsOperationCancelled;
    return m_manager->ImportSettings(oru::string16_t(path));
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsControlFacade::ImportSettingsWithToken(const char16_t* path,
                                                             authentication::IAuthenticationToken* token) {
  try {
    // The password is checked before the path is looked at, so a null path is reported as an
    // invalid argument only to a caller whose password was accepted.
    const oru::result_t rc = CheckPassword(token);
    if (rc == oru::sOk) return ImportSettings(path);
    ORU_TRACE(tracer(), 500, << "CheckAuthentication returned rc: " << oru::detail::HexValue32(rc));
    // Only a wrong password costs the pause; other codes, such as a missing password handler, go
    // back at once.
    if (rc != oru::sFalse) return rc;
    // A stopping host is not held up by the pause.
    if (!context()->core()->IsStopping()) {
      // Wrong guesses wait one after another.
      std::lock_guard pause(m_pause_lock);
      // The sleep runs with the lock held: three wrong passwords arriving together are answered
      // after about 5, 10 and 15 seconds. Released earlier, the lock would let all three finish
      // after 5, and parallel guessing would cost nothing.
      win32::Sleep(kWrongPasswordPauseMs);
    }
    // sFalse is itself a success code, so it is replaced by a failure that the caller cannot
    // mistake for a finished import.
    return oru::eAccessDenied;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsControlFacade::ResetSettings() {
  try {
    // One confirmation covers the whole reset; the helpers below do not ask again.
    if (!ConfirmSettingsOperation(secure_desktop_request_reason::ResetSettings)) return kSettingsOperationCancelled;
    // The comparison is with sOk, not Failed(), so an unusual success code from the services also
    // ends the reset before a profile is touched.
    if (const oru::result_t rc = ResetServices(); rc != oru::sOk) return rc;
    cProfileEx product;
    const oru::result_t read = belvok::CallTaskManager(locator(), belvok::kTmOpGetProfileInfo,
                                                       tm_profile::Word(kProductProfile), tm_profile::Word(&product));
    if (oru::Failed(read)) {
      oru::detail::TraceFailedResult(
          tracer(),
          {kSource, kLineGetProduct,
           "bv_oru::BelvokErrorToOruResult(GetLogicEnvironment().GetTM()->GetProfileInfo(\"Product\", &productProfile))",
           "ORU_SUCCEEDED(_result)"},
          read);
      return read;
    }
    return ResetProfile(product);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsControlFacade::ResetServices() {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(IServiceManager::iid, 0, &raw);
  if (rc != oru::sOk || raw == nullptr) {
    // Without this change a null service manager would return sOk, and ResetSettings would go on
    // as if the services had been reset.
    if (rc == oru::sOk) rc = oru::eUnexpected;
    oru::detail::TraceFailedResult(tracer(),
                                   {kSource, kLineServiceManager,
                                    "oru::GetInterface(GetServiceLocator(), serviceManager.Ref())", "((oru::sOk) == _result)"},
                                   rc);
    return rc;
  }
  const oru::objptr_t<IServiceManager> services(static_cast<IServiceManager*>(raw));
  ServiceList list;
  rc = services->GetServiceList(0, &list);
  if (rc != oru::sOk) {
    oru::detail::TraceFailedResult(
        tracer(), {kSource, kLineServiceList, "serviceManager->GetServiceList(ORU_IID_ANY, services)", "((oru::sOk) == _result)"},
        rc);
    return rc;
  }
  const oru::string16_t skipped(kResetSkippedService);
  for (const ServiceListRecord& service : list) {
    if (service.serviceName == skipped) continue;
    // A new object for each service keeps the settings of the previous one from leaking into the
    // next call.
    ServiceDefaultConfig config;
    rc = services->GetServiceDefaultConfig(service.serviceName.c_str(), &config);
    // A service without defaults keeps its current settings and does not count as a failure. Other
    // codes end the walk, and services already handled stay at their defaults.
    if (rc == kServiceHasNoDefaultConfig) continue;
    if (rc != oru::sOk) {
      oru::detail::TraceFailedResult(tracer(), {kSource, kLineDefaultConfig, "rc", "((oru::sOk) == _result)"}, rc);
      return rc;
    }
    rc = services->SetServiceSettings(service.serviceName.c_str(), &config.settings);
    if (rc != oru::sOk) {
      oru::detail::TraceFailedResult(tracer(),
                                     {kSource, kLineSetService,
                                      "serviceManager->SetServiceSettings(service.serviceName, config.settings)",
                                      "((oru::sOk) == _result)"},
                                     rc);
      return rc;
    }
  }
  // Returning rc here would be wrong: if the last service has no default configuration, rc still
  // holds kServiceHasNoDefaultConfig.
  return oru::sOk;
}

// Resets a profile, then its children, depth-first. The profile passed in is rewritten: its m_cfg
// serves as the buffer for the defaults.
oru::result_t SettingsControlFacade::ResetProfile(cProfileEx& profile) {
  const oru::string8_t name = bv_oru::WideToNarrowString(profile.sName);
  if (name.empty()) {
    const oru::detail::CheckLocation location{kSource, kLineEmptyName, "!profileName.empty()", "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false");
    return oru::eInvalidArgument;
  }
  ORU_TRACE(tracer(), 700, << "bl\tResetting settings to default for profile " << name.c_str() << ", sType "
                           << bv_oru::WideToNarrowString(profile.sType).c_str());
  // The return comes before the loop over the children, so everything below a backup profile is
  // left alone too.
  if (bv_oru::QueryProfileByName(profile.sType, "backup")) {
    ORU_TRACE(tracer(), 700, << "Profile skipped");
    return oru::sOk;
  }
  // The defaults must not take the settings password with them.
  // A password that cannot be kept stops the profile's reset.
  cPasswordProtectionSettings password;
  // Stays false for a profile without product settings. The empty password object must then not be
  // copied over whatever the defaults contain.
  bool kept = false;
  if (cBLBaseSettings* settings = ProductSettingsOf(profile.m_cfg)) {
    if (const oru::result_t rc = password.CopyFields(settings->passwordProtection); oru::Failed(rc)) return rc;
    kept = true;
  }
  // This fills m_cfg in memory; the profile itself changes with the SetProfileInfo call further
  // down.
  oru::result_t rc = belvok::CallTaskManager(locator(), kTmOpProfileDefaults, tm_profile::Word(name.c_str()),
                                             kDefaultsLevel, 0, tm_profile::Word(&profile.m_cfg));
  if (oru::Failed(rc)) return rc;
  // The settings are looked up afresh because the call above may have put another object into
  // m_cfg, which would leave the earlier pointer dangling.
  if (cBLBaseSettings* settings = ProductSettingsOf(profile.m_cfg); settings != nullptr && kept) {
    rc = settings->passwordProtection.CopyFields(password);
    if (oru::Failed(rc)) return rc;
  }
  // The password is back in m_cfg by now, so the profile is never stored without it. Restoring it
  // after this call would leave a gap in which the settings are unprotected.
  rc = belvok::CallTaskManager(locator(), belvok::kTmOpSetProfileInfo, tm_profile::Word(name.c_str()),
                               tm_profile::Word(&profile.m_cfg), 0, 0);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(
        tracer(),
        {kSource, kLineSetProfile,
         "bv_oru::BelvokErrorToOruResult(GetLogicEnvironment().GetTM()->SetProfileInfo(profileName.c_str(), "
         "&profile.m_cfg, nullptr, 0))",
         "ORU_SUCCEEDED(_result)"},
        rc);
    return rc;
  }
  ORU_TRACE(tracer(), 700, << "bl\tSettings reseted to default for profile " << name.c_str());
  for (cProfileExPtr& child : profile.m_children.m_items) {
    // Empty holders and children of another class are passed over; the type test is what makes the
    // cast below valid.
    if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) continue;
    rc = ResetProfile(static_cast<cProfileEx&>(*child.holder.get()));
    if (rc != oru::sOk) return rc;
  }
  // rc may still hold a success code other than sOk from SetProfileInfo, which a parent call would
  // take as a reason to stop.
  return oru::sOk;
}

}  // namespace halcor_common
