#include "edition/shell_service_facade.h"

#include <string>

#include "core/persistence/persistent_param.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "security/public/password_protection.h"
#include "security/public/secure_desktop.h"
#include "ui_bridge/public/exit.h"
#include "win32/clock.h"

namespace edition {
namespace {

constexpr uint32_t kRequired[] = {halcor_common::authentication::IPasswordHandler::iid, 0xB5BBE138, 0x3E466506,
                                  product_platform::IUiSessionsProvider::iid, bl::IPersistentStorage::iid, 0};
constexpr uint32_t kOptional[] = {0xC4D9006A, IFiltersProvider::iid, IProductHotfix::iid, 0};
constexpr uint32_t kPublished[] = {IShellCommands::iid, IShellService::iid, 0};

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kExitValue = 2;
constexpr uint32_t kWrongPasswordPauseMs = 5000;
constexpr uint32_t kUiPollMs = 1000;
constexpr uint64_t kNeverUpdated = 0xFFFFFFFFFFFFFFFF;

std::string Narrow(const oru::string16_t& text) { return std::string(oru::text::Utf16ToMultiByte(text).view()); }

}  // namespace

const product_platform::LogicRegistration kShellServiceFacadeRegistration = {
    kShellServiceFacadeLogicId,
    kRequired,
    kOptional,
    nullptr,
    kPublished,
    nullptr,
    nullptr,
    nullptr,
    &product_platform::CreateLogic<ShellServiceFacade>,
    nullptr,
};

oru::string16_t TaskManagerNameOf(const oru::string16_t& task_name) {
  if (task_name.view() == std::u16string_view(u"Firewall")) return oru::string16_t(u"FirewallGroup");
  return task_name;
}

ShellServiceFacade::ShellServiceFacade(product_platform::LogicContext* context)
    : LogicImpl(context, "ShellServiceFacade") {}

void ShellServiceFacade::AcquireDependencies() {
  GetInterfaceLazy(m_passwords);
  GetInterfaceLazy(m_sessions);
  GetInterfaceLazy(m_storage);
  GetOptionalInterfaceLazy(m_filters);
  GetOptionalInterfaceLazy(m_hotfix);
}

bool ShellServiceFacade::IsStopping() const { return context()->core() != nullptr && context()->core()->IsStopping(); }

oru::result_t ShellServiceFacade::WrongPasswordPause() {
  if (!IsStopping()) {
    std::lock_guard hold(m_pauseLock);
    ::win32::Sleep(kWrongPasswordPauseMs);
  }
  return oru::eAccessDenied;
}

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
  if (found == oru::eNoInterface) {
    ORU_TRACE(tracer(), 700, << "Password protection is not available");
    return kPasswordProtectionOff;
  }
  if (oru::Failed(found)) return found;
  if (protection->IsUnderPasswordProtection() != 0) {
    ORU_TRACE(tracer(), 700, << "Password protection disabled");
    return kPasswordProtectionOff;
  }
  return oru::sOk;
}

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
  if (answer == oru::sOk || answer == kPasswordProtectionOff) return StopTask(task_name);
  return Refused(answer);
}

oru::result_t ShellServiceFacade::ImportCommand(const oru::string16_t& file_name, IAuthenticationToken* password) {
  ORU_TRACE(tracer(), 700, << "Import " << Narrow(file_name) << " command");
  const oru::result_t answer = CheckPassword(password, kImportReason);
  if (answer == oru::sOk || answer == kPasswordProtectionOff) return ImportSettings(file_name);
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

oru::result_t ShellServiceFacade::ExitWithReason() {
  oru::objptr_t<IExitFacade> exit;
  const oru::result_t found = oru::GetInterface<IExitFacade>(locator(), exit.put());
  if (oru::Failed(found)) return found;
  const uint32_t reason = kExitValue;
  return exit->Exit(&reason);
}

oru::result_t ShellServiceFacade::SetProductProfileFlag(bool) { return oru::eNotImplemented; }

oru::result_t ShellServiceFacade::RequestUninstallConfirmation() {
  oru::objptr_t<halcor_common::ISecureDesktopLauncher> launcher;
  const oru::result_t found = oru::GetInterface<halcor_common::ISecureDesktopLauncher>(locator(), launcher.put());
  if (oru::Failed(found)) {
    ORU_TRACE(tracer(), 300, << "GetInterface(ISecureDesktopLauncher) failed: 0x" << std::hex
                             << static_cast<uint32_t>(found));
    return found;
  }
  uint32_t verdict = 0;
  const oru::result_t requested =
      launcher->RequestSecureDesktop(halcor_common::secure_desktop_request_reason::Uninstall,
                                     halcor_common::secure_desktop_request_mode::Default, nullptr, &verdict);
  if (oru::Failed(requested)) {
    ORU_TRACE(tracer(), 300, << "launcher->RequestSecureDesktop(Uninstall, Default, nullptr, &verdict) failed: 0x"
                             << std::hex << static_cast<uint32_t>(requested));
    return requested;
  }
  return static_cast<oru::result_t>(verdict);
}

oru::result_t ShellServiceFacade::RequestUiText(const oru::string16_t&) { return oru::eNotImplemented; }
oru::result_t ShellServiceFacade::RequestUiTexts(const oru::string16_t&, const oru::string16_t&, bool) {
  return oru::eNotImplemented;
}
oru::result_t ShellServiceFacade::RequestUiFlag(bool) { return oru::eNotImplemented; }
oru::result_t ShellServiceFacade::RequestUiGui() { return oru::eNotImplemented; }
oru::result_t ShellServiceFacade::RequestUiSafeBanking() { return oru::eNotImplemented; }
oru::result_t ShellServiceFacade::RequestUiPlain() { return oru::eNotImplemented; }
// The portal sign-in logic is not part of this module yet.
oru::result_t ShellServiceFacade::ConnectToPortal(const oru::string16_t&, const oru::string16_t&) {
  return oru::eNotSupported;
}
oru::result_t ShellServiceFacade::DisconnectFromPortal() { return oru::eNotSupported; }

oru::result_t ShellServiceFacade::GetLastSuccessfulUpdate(uint64_t* time) {
  try {
    oru::Check(time != nullptr, kShellServiceFacadeSource, 160);
    bl::PersistentParam<uint64_t> last;
    last.Create(GetInterfaceLazy(m_storage), "", "LastSuccessfulUpdate", kNeverUpdated, tracer());
    *time = last.Get();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::StopTask(const oru::string16_t& task_name) {
  if (task_name.empty()) return oru::eInvalidArgument;
  return oru::eNotImplemented;
}

oru::result_t ShellServiceFacade::ImportSettings(const oru::string16_t&) { return oru::eNotImplemented; }

oru::result_t ShellServiceFacade::Exit() {
  ORU_TRACE(tracer(), 700, << "Exit command");
  return ExitWithReason();
}

oru::result_t ShellServiceFacade::SetProductProfileFlags(bool, bool* result) {
  if (result != nullptr) *result = false;
  return oru::eNotImplemented;
}

oru::result_t ShellServiceFacade::GetServiceFilters(oru::string16_t* filters) {
  try {
    IFiltersProvider* provider = GetOptionalInterfaceLazy(m_filters);
    if (provider == nullptr) return oru::eNotSupported;
    const oru::result_t rc = provider->GetServiceFilters(filters);
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "filtersProvider->GetServiceFilters(filters) failed: 0x" << std::hex
                               << static_cast<uint32_t>(rc));
    }
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::GetHotfixText(oru::string16_t* text) {
  try {
    IProductHotfix* hotfix = GetOptionalInterfaceLazy(m_hotfix);
    if (hotfix == nullptr) return oru::eNotSupported;
    oru::Check(text != nullptr, kShellServiceFacadeSource, 215);
    hotfix->GetHotfixNumber(*text);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ShellServiceFacade::WaitForUiConnected() {
  try {
    ORU_TRACE(tracer(), 700, << "WaitForUiConnected begin");
    product_platform::IUiSessionsProvider* sessions = GetInterfaceLazy(m_sessions);
    for (;;) {
      oru::types::vector_t<UiSessionInfo> list;
      const oru::result_t rc = sessions->GetUiSessions(&list);
      if (oru::Failed(rc)) {
        ORU_TRACE(tracer(), 300, << "sessionsProvider->GetUiSessions(&sessions) failed: 0x" << std::hex
                                 << static_cast<uint32_t>(rc));
        return rc;
      }
      if (!list.empty()) {
        ORU_TRACE(tracer(), 700, << "WaitForUiConnected completed");
        return oru::sOk;
      }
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
