#include "diagnostics/report_cleaner_proxy.h"

#include <exception>
#include <optional>

#include "platform_utils/impersonate_client.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/process_info.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/principal_name.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "security/public/secure_desktop.h"
#include "win32/system/clock.h"
#include "win32/system/system_facts.h"

namespace halcor_common::ui::facade {

namespace {

using product::subsystem::reporting::IReportCleaner;

constexpr const char* kSource = "halcor_common/ui/facade/lib/report_cleaner_proxy_impl";
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr const char* kCleanAllContext = "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::CleanAll ";
constexpr const char* kCleanContext = "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::Clean ";
constexpr const char* kSendContext = "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::SendCleanReport ";
constexpr const char* kApplicationContext =
    "rpt_facade\thalcor_common::ui::facade::`anonymous-namespace'::GetInitiatorApplication ";
constexpr oru::result_t kProhibited = static_cast<oru::result_t>(0x80000066);
constexpr int32_t kCleanReportsReason = 2;
constexpr uint32_t kApproved = 1;
constexpr uint32_t kCleanReportCode = 217;
constexpr uint32_t kCleanReportKind = 4;

constexpr int32_t kLauncherLine = 70;
constexpr int32_t kRequestLine = 72;
constexpr int32_t kProhibitedLine = 80;
constexpr int32_t kCleanAllLine = 84;
constexpr int32_t kPidLine = 110;
constexpr int32_t kUserLine = 150;
constexpr int32_t kPrincipalLine = 153;
constexpr int32_t kHostApplicationLine = 168;
constexpr int32_t kApplicationLine = 174;
constexpr int32_t kIdLine = 178;
constexpr int32_t kModuleLine = 188;
constexpr int32_t kPathLine = 190;
constexpr int32_t kVersionLine = 192;

void TraceFailed(oru::ITracer* tracer, int32_t line, const char* expression, oru::result_t rc, const char* note) {
  const oru::detail::CheckLocation location{kSource, line, expression, kSucceeded};
  ORU_TRACE(tracer, 300, << location << "result = " << oru::detail::MakeResultFormatter(rc) << " " << note);
}

// The caller's process: the RPC client, or this process outside a call.
uint32_t CallerProcessId() {
  win32::DWORD pid = 0;
  const win32::RPC_STATUS status = system_api_utils::GetRpcClientProcessId(&pid);
  if (status != 0) throw oru::CheckResultFailedException(kSource, kPidLine, oru::MakeResult(0x80000040));
  return pid;
}

// The file name and folder of an executable's path.
void SplitApplicationPath(const oru::string16_t& path, bl_lib::SystemAuditBaseReport& report) {
  const char16_t* first = path.data();
  const char16_t* last = first + path.size();
  const char16_t* name = oru::filesystem::FindFileName(first, last);
  report.applicationFileName = oru::string16_t(name, last);
  const oru::filesystem::PathRange parent = oru::filesystem::ParentPathRange(first, last);
  report.applicationFolder = oru::string16_t(parent.first, parent.last);
}

// The account name of the process's user.
oru::result_t GetInitiatorUserName(IMonitoredProcess& process, oru::string16_t& user_name, oru::ITracer* tracer) {
  oru::vector_t<uint8_t> user;
  oru::result_t rc = process.GetUserSid(&user);
  if (oru::Failed(rc)) {
    TraceFailed(tracer, kUserLine, "process.GetUser(user)", rc, "cannot get user sid for process");
    return rc;
  }
  rc = oru::security::GetPrincipalName(user, user_name);
  if (oru::Failed(rc)) {
    TraceFailed(tracer, kPrincipalLine, "oru::security::GetPrincipalName(user.userId, userName)", rc,
                "cannot get user domain name");
    return rc;
  }
  return oru::sOk;
}

oru::result_t GetInitiatorApplication(app_ctrl::IProcess& process, bl_lib::SystemAuditBaseReport& report,
                                      oru::ITracer* tracer) {
  try {
    // A hosted process is reported by the application that hosts it.
    oru::objptr_t<app_ctrl::IApplication> application;
    {
      oru::result_t rc = process.GetHostApplication(application.put());
      if (oru::Failed(rc)) {
        TraceFailed(tracer, kHostApplicationLine, "result", rc, "unexpected error app_ctrl::IProcess::GetHostApplication");
        return rc;
      }
      if (rc == oru::sFalse || !application) {
        application.reset();
        rc = process.GetApplication(application.put());
        if (oru::Failed(rc) || !application) {
          const oru::result_t failure = oru::Failed(rc) ? rc : oru::eUnexpected;
          TraceFailed(tracer, kApplicationLine, "process.GetApplication(application.Ref())", failure,
                      "unexpected error app_ctrl::IProcess::GetApplication");
          return failure;
        }
      }
    }
    uint64_t id = 0;
    oru::result_t rc = application->GetId(&id);
    if (oru::Failed(rc)) {
      TraceFailed(tracer, kIdLine, "application->GetId(appid)", rc, "failed get application id");
      return rc;
    }
    switch (id) {
      case 0:
        report.initiatorApplicationKind = 0xFFFFFFFF;
        break;
      case 1:
        report.initiatorApplicationKind = 1;
        break;
      case 2:
        report.initiatorApplicationKind = 0;
        break;
      default:
        report.initiatorApplicationKind = 3;
        break;
    }
    oru::objptr_t<app_ctrl::IModuleInfo> module;
    rc = application->GetExecutableModule(module.put());
    if (oru::Failed(rc) || !module) {
      const oru::result_t failure = oru::Failed(rc) ? rc : oru::eUnexpected;
      TraceFailed(tracer, kModuleLine, "application->GetExecutableModule(moduleInfo.Ref())", failure,
                  "failed get ModuleInfo");
      return failure;
    }
    oru::string16_t full_path;
    rc = module->GetPath(&full_path);
    if (oru::Failed(rc)) {
      TraceFailed(tracer, kPathLine, "moduleInfo->GetPath(fullPath)", rc, "failed get module path");
      return rc;
    }
    app_ctrl::ModuleVersionInfo version;
    rc = module->GetVersion(&version);
    if (oru::Failed(rc)) {
      TraceFailed(tracer, kVersionLine, "moduleInfo->GetVersion(versionInfo)", rc, "failed get module version info");
      return rc;
    }
    SplitApplicationPath(full_path, report);
    report.applicationVersion = version.texts[3];
    return oru::sOk;
  } catch (const std::exception&) {
    return oru::ManageException(tracer, kApplicationContext);
  }
}

}  // namespace

ReportCleanerProxy::ReportCleanerProxy(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_cleaner(oru::GetInterfaceChecked<IReportCleaner>(locator)),
      m_writer(oru::GetInterfaceChecked<IReportWriter>(locator)) {
  IProcessMonitor* monitor = nullptr;
  if (oru::GetInterface<IProcessMonitor>(locator, &monitor) >= 0) m_monitor = oru::objptr_t<IProcessMonitor>(monitor);
}

bool ReportCleanerProxy::Confirm() {
  // The confirmation belongs to the caller's session and account.
  system_api_utils::ImpersonationGuardPtr impersonation;
  if (!system_api_utils::IsThreadImpersonating()) {
    impersonation = system_api_utils::ImpersonateClient(system_api_utils::GetClientProcessToken());
  }
  ISecureDesktopLauncher* raw = nullptr;
  oru::result_t rc = oru::GetInterface<ISecureDesktopLauncher>(services().locator(), &raw);
  if (rc >= 0 && raw == nullptr) rc = oru::eNoInterface;
  oru::CheckResult(rc, kSource, kLauncherLine);
  const oru::objptr_t<ISecureDesktopLauncher> launcher(raw);
  uint32_t verdict = 0;
  oru::CheckResult(launcher->RequestSecureDesktop(kCleanReportsReason, 0, u"", &verdict), kSource, kRequestLine);
  impersonation.reset();
  return verdict == kApproved;
}

oru::result_t ReportCleanerProxy::Clean(const void* request) {
  ORU_TRACE(tracer(), 700, << "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::Clean call");
  return oru::CallAtBoundary(tracer(), kCleanContext, [&]() -> oru::result_t {
    if (!Confirm()) throw oru::CheckResultFailedException(kSource, kProhibitedLine, kProhibited);
    return m_cleaner->Clean(request);
  });
}

oru::result_t ReportCleanerProxy::Reserved4() { return oru::eNotImplemented; }

oru::result_t ReportCleanerProxy::CleanAll() {
  ORU_TRACE(tracer(), 700, << "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::CleanAll call");
  return oru::CallAtBoundary(tracer(), kCleanAllContext, [&]() -> oru::result_t {
    if (!Confirm()) throw oru::CheckResultFailedException(kSource, kProhibitedLine, kProhibited);
    const oru::result_t rc = m_cleaner->CleanAll();
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(
          tracer(), {kSource, kCleanAllLine, "Get<IReportCleaner>()->CleanAll()", kSucceeded}, rc);
      return rc;
    }
    SendCleanReport();
    return oru::sOk;
  });
}

bool ReportCleanerProxy::FillFromMonitor(uint32_t pid, bl_lib::SystemAuditBaseReport& report) {
  oru::objptr_t<app_ctrl::IProcess> process;
  oru::result_t rc = m_monitor ? m_monitor->GetApplicationProcess(pid, process.put()) : oru::eNoInterface;
  if (oru::Succeeded(rc) && !process) rc = oru::eUnexpected;
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300,
              << "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::SendCleanReport GetProcessByPID failed "
              << oru::detail::HexValue32(rc));
    return false;
  }
  oru::objptr_t<IMonitoredProcess> monitored;
  rc = m_monitor->GetProcess(pid, monitored.put());
  if (oru::Succeeded(rc) && !monitored) rc = oru::eUnexpected;
  if (oru::Succeeded(rc)) rc = GetInitiatorUserName(*monitored, report.userName, tracer());
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300,
              << "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::SendCleanReport GetInitiatorUserName failed "
              << oru::detail::HexValue32(rc));
  }
  rc = GetInitiatorApplication(*process, report, tracer());
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300,
              << "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::SendCleanReport "
                 "GetInitiatorApplication failed "
              << oru::detail::HexValue32(rc));
  }
  return true;
}

void ReportCleanerProxy::SendCleanReport() {
  bl_lib::SystemAuditBaseReport report;
  report.reportCode = kCleanReportCode;
  report.reportKind = kCleanReportKind;
  report.time = win32::GetClock().SystemTimeAsFileTime();
  try {
    const uint32_t pid = CallerProcessId();
    report.initiatorProcessId = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(pid)));
    if (win32::GetSystemMetrics(win32::SM_CLEANBOOT) != 0) {
      ORU_TRACE(tracer(), 700,
                << "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::SendCleanReport load in safe mode so "
                   "use system API");
      system_api_utils::GetUserNameByPid(pid, report.userName, tracer());
      oru::string16_t path;
      if (system_api_utils::GetApplicationPathByPid(pid, path, tracer()) == 0) SplitApplicationPath(path, report);
    } else if (!FillFromMonitor(pid, report)) {
      return;
    }
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kSendContext);
  }
  try {
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::FindDescriptorBySerId(services().locator(), bl_lib::kSystemAuditBaseReportSerId, &descriptor);
    // The writer gets a copy made through the allocator, which the holder owns.
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(&report, descriptor, services().allocator());
    static_cast<void>(m_writer->WriteReport(holder));
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kSendContext);
  }
}

}  // namespace halcor_common::ui::facade
