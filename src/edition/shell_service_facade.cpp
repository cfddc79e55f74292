/*
 * Carries out shell commands by passing them on: task stops, the "Product" settings and
 * user-interface requests go to the task manager, while passwords, import, exit, portal, filters
 * and hotfix text go to separately located interfaces. The stop, import and exit commands first
 * run CheckPassword; sOk or kPasswordProtectionOff leads on to the plain operation, and other
 * answers go through Refused, which may pause. AcquireDependencies fills the interface slots that
 * later calls read, where an absent optional interface becomes eNotSupported. Failures travel as
 * result codes, with many methods turning exceptions into codes at their own boundary.
 */
#include "edition/shell_service_facade.h"

#include <string>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "core/persistence/persistent_param.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "core/public/self_defence_control.h"
#include "core/public/tm_interfaces.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "security/public/password_protection.h"
#include "security/public/secure_desktop.h"
#include "security/public/settings_control.h"
#include "ui_bridge/public/exit.h"
#include "win32/system/clock.h"

namespace edition {
namespace {

// The product information for statistics and the licence information: no
// operation calls them, so the facade goes without them.
constexpr uint32_t kProductInformationIid = 0xB5BBE138;
constexpr uint32_t kLicenseInformationIid = 0x3E466506;

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kExitValue = 2;
constexpr uint32_t kWrongPasswordPauseMs = 5000;
constexpr uint32_t kUiPollMs = 1000;
constexpr uint64_t kNeverUpdated = 0xFFFFFFFFFFFFFFFF;
constexpr oru::result_t kLocked = static_cast<oru::result_t>(0x8000004F);
constexpr const char* kProductProfile = "Product";
constexpr uint32_t kStopState = 4;

constexpr uint32_t kLineProfileFlags = 240;
constexpr uint32_t kLineProfileFlagsWrite = 246;
constexpr uint32_t kLineSelfDefence = 250;

// The view points into the converted temporary, which dies at the end of the expression, so the
// text is copied into a std::string before returning.
std::string Narrow(const oru::string16_t& text) { return std::string(oru::text::Utf16ToMultiByte(text).view()); }

// Task manager arguments travel as machine words, so the compiler checks neither type nor
// lifetime: the object must outlive the call and match what the operation code expects.
uintptr_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The switches of the "Product" settings that the shell sets: the one of
// SetProductProfileFlag, and the pair SetProductProfileFlags keeps opposite
// before the self-defence takes them up.
uint32_t& ShellFlagOf(cBLBaseSettings& settings) { return settings.word28; }
// These return references, so an assignment through them changes the settings record itself, ready
// to be written back.
uint32_t& ProtectionOnOf(cBLBaseSettings& settings) { return settings.word30; }
uint32_t& ProtectionOffOf(cBLBaseSettings& settings) { return settings.word31; }

// A stop request's answer as the shell reports it.
oru::result_t StopAnswer(oru::result_t answer) {
  // Success codes are flattened to sOk, so callers can compare with sOk alone.
  if (oru::Succeeded(answer)) return oru::sOk;
  // Two failures keep their code so that the caller can tell them apart: 0x8000004F comes back as
  // it is, while a failure such as eInvalidArgument becomes eUnspecified.
  if (answer == oru::eNotSupported || answer == kLocked) return answer;
  return oru::eUnspecified;
}

// The "Product" profile's settings, made by the framework and read from the
// task manager; on success `record` holds them (a cBLSettings).
oru::result_t ReadProductSettings(oru::IServiceLocator* locator, bv_oru::SerializablePtr& record) {
  // The record has to exist before the read, because the task manager is handed its address.
  if (const oru::result_t made = record.Create(cBLSettings::eIID); oru::Failed(made)) return made;
  // Callers turn the record into a cBLSettings with static_cast, which checks nothing at run time;
  // this test is what makes that cast valid.
  if (!record || !record->IsBasedOn(cBLSettings::eIID)) return oru::eUnexpected;
  return belvok::CallTaskManager(locator, belvok::kTmOpGetProfileInfo, Word(kProductProfile), Word(record.get()));
}

// Sends the record as a whole, so it should come from ReadProductSettings with just the wanted
// fields changed; a freshly made record would carry its initial values along.
oru::result_t WriteProductSettings(oru::IServiceLocator* locator, cSerializable* settings) {
  return belvok::CallTaskManager(locator, belvok::kTmOpSetProfileInfo, Word(kProductProfile), Word(settings), 0, 0);
}

}  // namespace

// constinit has the registration built at compile time, so reading it elsewhere does not depend on
// the order of static initialisation. The Requires list matches the slots that AcquireDependencies
// fetches as mandatory; optional fetches belong under MayUse.
constinit const product_platform::LogicRegistration kShellServiceFacadeRegistration = product_platform::DeclareLogic<
    ShellServiceFacade,
    product_platform::Requires<halcor_common::authentication::IPasswordHandler, product_platform::IUiSessionsProvider,
                               bl::IPersistentStorage>,
    product_platform::MayUse<product_platform::Id<0xC4D9006A>, IFiltersProvider, IProductHotfix,
                             product_platform::Id<kProductInformationIid>,
                             product_platform::Id<kLicenseInformationIid>>>({.clsid = kShellServiceFacadeLogicId});

oru::string16_t TaskManagerNameOf(const oru::string16_t& task_name) {
  // The comparison is exact and case-sensitive: "firewall" would pass through unchanged.
  if (task_name.view() == std::u16string_view(u"Firewall")) return oru::string16_t(u"FirewallGroup");
  return task_name;
}

ShellServiceFacade::ShellServiceFacade(product_platform::LogicContext* context)
    : LogicImpl(context, "ShellServiceFacade") {}

// Fills the slots up front; the methods go through the same lazy getters again and test the
// optional ones for null.
void ShellServiceFacade::AcquireDependencies() {
  GetInterfaceLazy(m_passwords);
  GetInterfaceLazy(m_sessions);
  GetInterfaceLazy(m_storage);
  GetOptionalInterfaceLazy(m_filters);
  GetOptionalInterfaceLazy(m_hotfix);
  GetOptionalInterfaceLazy(m_portal);
  // These two interfaces are known here by number alone, so they are fetched as untyped pointers
  // and held as plain IObject.
  for (const auto& wanted : {std::pair{kProductInformationIid, &m_productInformation},
                              std::pair{kLicenseInformationIid, &m_licenseInformation}}) {
    // Named apart: the trace below is a lambda, which may not capture a structured binding in C++20.
    const auto iid = wanted.first;
    auto* const held = wanted.second;
    void* raw = nullptr;
    GetOptionalInterface(iid, &raw);
    *held = oru::objptr_t<oru::IObject>(static_cast<oru::IObject*>(raw));
    // A missing implementer is traced, not treated as an error; the held pointer is then null.
    if (raw == nullptr) ORU_TRACE(tracer(), 700, << "No implementer of " << oru::detail::HexValue32(iid));
  }
}

// Without a core the answer is false, so the pause and the wait loop behave as in a running
// product.
bool ShellServiceFacade::IsStopping() const { return context()->core() != nullptr && context()->core()->IsStopping(); }

oru::result_t ShellServiceFacade::WrongPasswordPause() {
  // The stop test comes before the lock, so an attempt that arrives during a stop is refused at
  // once instead of queueing behind sleeping ones.
  if (!IsStopping()) {
    // The lock is held through the sleep, which is what makes the pauses add up: three wrong
    // attempts arriving together are answered after about 5, 10 and 15 seconds.
    std::lock_guard hold(m_pauseLock);
    ::win32::Sleep(kWrongPasswordPauseMs);
  }
  return oru::eAccessDenied;
}

// Expects the caller to have handled the permitting answers already. sFalse gives eAccessDenied
// after the pause, a positive 5 gives eUnspecified, and a negative code comes back unchanged.
oru::result_t ShellServiceFacade::Refused(oru::result_t answer) {
  if (answer == oru::sFalse) return WrongPasswordPause();
  // A positive answer other than those two is no permission, yet a success
  // code: handing it on would read as done.
  if (answer > 0) return oru::eUnspecified;
  return answer;
}

oru::result_t ShellServiceFacade::IsPasswordProtectionEnabled() {
  oru::objptr_t<halcor_common::authentication::IPasswordProtectionManager> protection;
  const oru::result_t found =
      oru::GetInterface<halcor_common::authentication::IPasswordProtectionManager>(locator(), protection.put());
  // A product without the protection manager counts as unprotected, while other lookup failures
  // are returned as errors, so a broken lookup is not mistaken for protection being off.
  if (found == oru::eNoInterface) {
    ORU_TRACE(tracer(), 700, << "Password protection is not available");
    return kPasswordProtectionOff;
  }
  if (oru::Failed(found)) return found;
  // Zero means protected here; any other value is answered as protection off.
  if (protection->IsUnderPasswordProtection() != 0) {
    ORU_TRACE(tracer(), 700, << "Password protection disabled");
    return kPasswordProtectionOff;
  }
  return oru::sOk;
}

// The try block also covers the lazy fetch of the handler, so an exception there comes back as a
// result code too.
oru::result_t ShellServiceFacade::CheckPassword(IAuthenticationToken* password, int32_t reason) {
  try {
    return GetInterfaceLazy(m_passwords)->CheckPermission(password, reason);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::StopCommand(const oru::string16_t& task_name, IAuthenticationToken* password) {
  ORU_TRACE(tracer(), 700, << "Stop " << Narrow(task_name) << " command");
  const oru::result_t answer = CheckPassword(password, kStopReason);
  // Permission is tested by exact value. A wrong password is answered with sFalse, which is not a
  // failure code, so a test with oru::Failed would let it through.
  if (answer == oru::sOk || answer == kPasswordProtectionOff) return StopTask(task_name);
  return Refused(answer);
}

oru::result_t ShellServiceFacade::ImportCommand(const oru::string16_t& file_name, IAuthenticationToken* password) {
  ORU_TRACE(tracer(), 700, << "Import " << Narrow(file_name) << " command");
  const oru::result_t answer = CheckPassword(password, kImportReason);
  if (answer == oru::sOk || answer == kPasswordProtectionOff) return ImportSettings(file_name);
  // Traces the raw answer, since Refused may replace it, for example sFalse by eAccessDenied, and
  // may sleep before returning.
  ORU_TRACE(tracer(), 500, << "CheckPassword returned rc: " << std::hex << "0x" << static_cast<uint32_t>(answer));
  return Refused(answer);
}

oru::result_t ShellServiceFacade::ExitCommand(IAuthenticationToken* password) {
  ORU_TRACE(tracer(), 700, << "Exit command");
  const oru::result_t answer = CheckPassword(password, kExitReason);
  if (answer == oru::sOk || answer == kPasswordProtectionOff) return ExitWithReason();
  ORU_TRACE(tracer(), 500, << "CheckPassword returned rc: " << std::hex << "0x" << static_cast<uint32_t>(answer));
  return Refused(answer);
}

// Common end of ExitCommand and Exit. The exit interface is looked up on each call instead of
// being kept in a slot, and a failed lookup becomes the answer.
oru::result_t ShellServiceFacade::ExitWithReason() {
  oru::objptr_t<IExitFacade> exit;
  const oru::result_t found = oru::GetInterface<IExitFacade>(locator(), exit.put());
  if (oru::Failed(found)) return found;
  const uint32_t reason = kExitValue;
  return exit->Exit(&reason);
}

oru::result_t ShellServiceFacade::SetProductProfileFlag(bool flag) {
  try {
    bv_oru::SerializablePtr record;
    if (const oru::result_t read = ReadProductSettings(locator(), record); oru::Failed(read)) return read;
    uint32_t& kept = ShellFlagOf(*static_cast<cBLSettings*>(record.get()));
    // Any non-zero stored value counts as set: a stored 3 with flag true is left alone, and
    // nothing is written.
    if ((kept != 0) == flag) return oru::sOk;
    kept = flag ? 1 : 0;
    return WriteProductSettings(locator(), record.get());
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::RequestUninstallConfirmation() {
  oru::objptr_t<halcor_common::ISecureDesktopLauncher> launcher;
  const oru::result_t found = oru::GetInterface<halcor_common::ISecureDesktopLauncher>(locator(), launcher.put());
  if (oru::Failed(found)) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kShellServiceFacadeSource, __LINE__,
                                           "GetInterface(ISecureDesktopLauncher)", found);
    return found;
  }
  // Two results are kept apart: `requested` tells whether the request itself worked, `verdict`
  // carries its outcome.
  uint32_t verdict = 0;
  const oru::result_t requested =
      launcher->RequestSecureDesktop(halcor_common::secure_desktop_request_reason::Uninstall,
                                     halcor_common::secure_desktop_request_mode::Default, nullptr, &verdict);
  if (oru::Failed(requested)) {
    oru::detail::TraceFailedSucceededCheck(tracer(), kShellServiceFacadeSource, __LINE__,
                                           "launcher->RequestSecureDesktop(Uninstall, Default, nullptr, &verdict)",
                                           requested);
    return requested;
  }
  // The verdict becomes the return value as it stands, so callers have to look at the exact value;
  // one with its top bit set reads as a failure.
  return static_cast<oru::result_t>(verdict);
}

// The record travels as an address in the last word, so it has to stay alive until the call
// returns; the callers here keep theirs on the stack.
oru::result_t ShellServiceFacade::AskUi(uint32_t action, cSerializable* record) {
  return belvok::CallTaskManager(locator(), belvok::kTmOpAskAction, 0, action, Word(record));
}

// Builds the record for the requests that carry a single name; a name that cannot be stored ends
// the request before the task manager is called.
oru::result_t ShellServiceFacade::AskUiByName(uint32_t action, const char16_t* name) {
  try {
    cUiNamedRequest request;
    if (const oru::result_t named = request.name.assign_utf16(name); oru::Failed(named)) return named;
    return AskUi(action, &request);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::RequestUiText(const oru::string16_t& text) {
  return AskUiByName(kUiTextRequest, text.c_str());
}

oru::result_t ShellServiceFacade::RequestUiTexts(const oru::string16_t& text1, const oru::string16_t& text2,
                                                 bool flag) {
  try {
    cAskActionParams request;
    // The two texts use the task fields of the ask-action record: the first goes to taskType, the
    // second to taskName, and the flag to value2 as 1 or 0.
    if (const oru::result_t rc = request.taskType.assign_utf16(text1.c_str()); oru::Failed(rc)) return rc;
    if (const oru::result_t rc = request.taskName.assign_utf16(text2.c_str()); oru::Failed(rc)) return rc;
    request.value2 = flag ? 1 : 0;
    return AskUi(kUiTextsRequest, &request);
  } catch (...) {
    return ManageCurrentException();
  }
}

// Uses the same record type as RequestUiTexts but leaves the text fields at their initial values;
// the action code tells the two apart.
oru::result_t ShellServiceFacade::RequestUiFlag(bool flag) {
  try {
    cAskActionParams request;
    request.value2 = flag ? 1 : 0;
    return AskUi(kUiFlagRequest, &request);
  } catch (...) {
    return ManageCurrentException();
  }
}

// The gui and SafeBanking requests share one action code and differ in the name alone; the plain
// request has its own code.
oru::result_t ShellServiceFacade::RequestUiGui() { return AskUiByName(kUiNamedRequest, u"gui"); }
oru::result_t ShellServiceFacade::RequestUiSafeBanking() { return AskUiByName(kUiNamedRequest, u"SafeBanking"); }
oru::result_t ShellServiceFacade::RequestUiPlain() { return AskUiByName(kUiPlainRequest, u""); }

oru::result_t ShellServiceFacade::ConnectToPortal(const oru::string16_t& login, const oru::string16_t& password) {
  try {
    hbx::IHbxConnect* portal = GetOptionalInterfaceLazy(m_portal);
    // The portal is an optional dependency, so its absence is an ordinary answer and not an
    // exception.
    if (portal == nullptr) return oru::eNotSupported;
    return portal->Connect(oru::string8_t(Narrow(login).c_str()), oru::string8_t(Narrow(password).c_str()));
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::DisconnectFromPortal() {
  try {
    hbx::IHbxConnect* portal = GetOptionalInterfaceLazy(m_portal);
    if (portal == nullptr) return oru::eNotSupported;
    return portal->Disconnect();
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::GetLastSuccessfulUpdate(uint64_t* time) {
  try {
    // A null pointer throws here, and the catch below turns that into a result code.
    oru::Check(time != nullptr, kShellServiceFacadeSource, 160);
    bl::PersistentParam<uint64_t> last;
    // kNeverUpdated is given as the default, so without a stored time the call still answers sOk,
    // and the caller has to recognise 0xFFFFFFFFFFFFFFFF before using the value as a time.
    last.Create(GetInterfaceLazy(m_storage), "", "LastSuccessfulUpdate", kNeverUpdated, tracer());
    *time = last.Get();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Does no password check itself; StopCommand calls it after its own check.
oru::result_t ShellServiceFacade::StopTask(const oru::string16_t& task_name) {
  try {
    if (task_name.empty()) return oru::eInvalidArgument;
    // Kept in a local because the task manager gets just the address of its characters.
    const std::string name = Narrow(task_name);
    cProfileBase profile;
    const oru::result_t read =
        belvok::CallTaskManager(locator(), belvok::kTmOpGetProfileInfo, Word(name.c_str()), Word(&profile));
    // The code of a failed read is replaced, so the caller learns that the name could not be used
    // but not why.
    if (oru::Failed(read)) return oru::eInvalidArgument;
    // The profile is read under the given name, but the stop goes to the mapped one: "Firewall" is
    // read as "Firewall" and stopped as "FirewallGroup". The number3 just read then picks the
    // operation: 0 sets the stop state, any other value stops the profile.
    const std::string target = Narrow(TaskManagerNameOf(task_name));
    // A task profile's task is stopped; a group of tasks has no task of its own.
    const oru::result_t answer =
        profile.number3 == 0
            ? belvok::CallTaskManager(locator(), belvok::kTmOpSetProfileState, Word(target.c_str()), kStopState, 0, 0, 0)
            : belvok::CallTaskManager(locator(), belvok::kTmOpStopProfile, Word(target.c_str()));
    return StopAnswer(answer);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::ImportSettings(const oru::string16_t& file_name) {
  try {
    oru::objptr_t<halcor_common::ISettingsManager> manager;
    const oru::result_t found = oru::GetInterface<halcor_common::ISettingsManager>(locator(), manager.put());
    if (oru::Failed(found)) return found;
    return manager->ImportSettings(file_name);
  } catch (...) {
    return ManageCurrentException();
  }
}

// Asks for no password; the checked way is ExitCommand, and both end in ExitWithReason.
oru::result_t ShellServiceFacade::Exit() {
  ORU_TRACE(tracer(), 700, << "Exit command");
  return ExitWithReason();
}

oru::result_t ShellServiceFacade::SetProductProfileFlags(bool flag, bool* result) {
  try {
    if (result == nullptr) return oru::eInvalidArgument;
    *result = false;
    // The result is already false at this point, so an early return or an exception below leaves
    // the caller a defined value.
    bv_oru::SerializablePtr record;
    oru::CheckResult(ReadProductSettings(locator(), record), kShellServiceFacadeSource, kLineProfileFlags);
    auto& settings = *static_cast<cBLSettings*>(record.get());
    // Both switches must match for the work to be skipped. With flag true the target is on = 1 and
    // off = 0; a stored pair of 1 and 1 fails the second test and is rewritten. On a match the
    // self-defence is not asked to reload.
    if ((ProtectionOnOf(settings) != 0) == flag && (ProtectionOffOf(settings) != 0) == !flag) return oru::sOk;
    ProtectionOnOf(settings) = flag ? 1 : 0;
    ProtectionOffOf(settings) = flag ? 0 : 1;
    oru::CheckResult(WriteProductSettings(locator(), record.get()), kShellServiceFacadeSource,
                     kLineProfileFlagsWrite);
    // The reload has to follow the write, or the self-defence would take up the old switches. If
    // this lookup fails, the new settings stay stored.
    oru::objptr_t<ISelfDefenceControl> control;
    oru::CheckResult(oru::GetInterface<ISelfDefenceControl>(locator(), control.put()), kShellServiceFacadeSource,
                     kLineSelfDefence);
    bool force = false;
    return control->ReloadProtectionSettings(force, result);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::GetServiceFilters(oru::string16_t* filters) {
  try {
    IFiltersProvider* provider = GetOptionalInterfaceLazy(m_filters);
    if (provider == nullptr) return oru::eNotSupported;
    const oru::result_t rc = provider->GetServiceFilters(filters);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedSucceededCheck(tracer(), kShellServiceFacadeSource, __LINE__,
                                             "filtersProvider->GetServiceFilters(filters)", rc);
    }
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::GetHotfixText(oru::string16_t* text) {
  try {
    IProductHotfix* hotfix = GetOptionalInterfaceLazy(m_hotfix);
    // The provider is tested before the argument, so a product without one answers eNotSupported
    // even for a null text.
    if (hotfix == nullptr) return oru::eNotSupported;
    oru::Check(text != nullptr, kShellServiceFacadeSource, 215);
    hotfix->GetHotfixNumber(*text);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Blocks the caller until a session exists, a query fails or the product stops; there is no time
// limit.
oru::result_t ShellServiceFacade::WaitForUiConnected() {
  try {
    ORU_TRACE(tracer(), 700, << "WaitForUiConnected begin");
    product_platform::IUiSessionsProvider* sessions = GetInterfaceLazy(m_sessions);
    for (;;) {
      oru::types::vector_t<UiSessionInfo> list;
      const oru::result_t rc = sessions->GetUiSessions(&list);
      if (oru::Failed(rc)) {
        oru::detail::TraceFailedSucceededCheck(tracer(), kShellServiceFacadeSource, __LINE__,
                                               "sessionsProvider->GetUiSessions(&sessions)", rc);
        return rc;
      }
      // Sessions are tested before the stop flag, so a session found while the product stops still
      // counts as connected.
      if (!list.empty()) {
        ORU_TRACE(tracer(), 700, << "WaitForUiConnected completed");
        return oru::sOk;
      }
      // The flag is read once per round of 1000 ms, so a stop may be noticed about a second late.
      if (IsStopping()) {
        ORU_TRACE(tracer(), 700, << "WaitForUiConnected cancelled");
        return kNotReady;
      }
      ::win32::Sleep(kUiPollMs);
    }
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace edition
