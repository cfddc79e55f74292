#include "security/secure_desktop_host_process.h"

#include <cstring>

#include "common/sysinfo.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/wait_for_handle.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "security/public/secure_desktop.h"
#include "win32/processes/handles.h"
#include "win32/processes/heap.h"
#include "win32/system/last_error.h"
#include "win32/processes/processes.h"
#include "win32/system/system_facts.h"
#include "win32/security/token.h"

namespace halcor_common::secure_desktop {
namespace {

constexpr const char* kSource = "security/secure_desktop_host_process.cpp";
#define ZTR_SDSM_PREFIX(name) "[halcor_common::secure_desktop::SecureDesktopSessionsManager::" name "] "
constexpr int kSmRemoteSession = 0x43;
constexpr win32::DWORD kFirstBuildWithChildPolicy = 15063;
constexpr win32::DWORD kCloseWaitMs = 10000;
constexpr win32::DWORD kTerminatedExitCode = 0xFFFFFFFF;
constexpr win32::DWORD kChildProcessPolicy = win32::PROCESS_CREATION_CHILD_PROCESS_RESTRICTED;

[[noreturn]] void ThrowWindowsError(uint32_t line, const char* expression) {
  throw windows_helpers::WindowsErrorException(kSource, line, win32::GetLastError(), expression);
}

// What a start holds, released on every way out.
struct StartResources {
  win32::HANDLE own_token = nullptr;
  win32::HANDLE process_token = nullptr;
  void* environment = nullptr;
  win32::PROC_THREAD_ATTRIBUTE_LIST* attributes = nullptr;
  bool attributes_initialised = false;

  ~StartResources() {
    if (environment != nullptr) win32::DestroyEnvironmentBlock(environment);
    if (attributes != nullptr) {
      if (attributes_initialised) win32::DeleteProcThreadAttributeList(attributes);
      win32::HeapFree(win32::GetProcessHeap(), 0, attributes);
    }
    if (process_token != nullptr) win32::CloseHandle(process_token);
    if (own_token != nullptr) win32::CloseHandle(own_token);
  }
};

bool ChildPolicyApplies(bool remote) {
  if (remote) return false;
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  if (sysinfo::GetOsVersionInfoCached(&version) != oru::sOk || version == nullptr) return false;
  return version->dwMajorVersion == 10 && version->dwBuildNumber >= kFirstBuildWithChildPolicy;
}

win32::HANDLE SessionProcessToken(oru::ITracer* tracer, win32::HANDLE own_token, const win32::UserToken& context) {
  win32::DWORD user_session = 0;
  win32::DWORD size = 0;
  if (!win32::GetTokenInformation(context.token(), win32::TokenSessionId, &user_session, sizeof(user_session),
                                  &size)) {
    ThrowWindowsError(__LINE__,
                      "GetTokenInformation( context.GetHandle().GetValue(), TokenSessionId, &userSessionId, "
                      "sizeof(userSessionId), &size)");
  }
  ORU_TRACE(tracer, 700, << ZTR_SDSM_PREFIX("CreateSecureDesktopProcessToken") << "userSessionId = "
                         << static_cast<uint32_t>(user_session));
  win32::HANDLE restricted = nullptr;
  if (!win32::CreateRestrictedToken(own_token, win32::DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                                    &restricted)) {
    ThrowWindowsError(__LINE__, "CreateRestrictedToken(currentProcessToken, 0x1, 0, 0, 0, 0, 0, 0, &restrictedToken)");
  }
  if (!win32::SetTokenInformation(restricted, win32::TokenSessionId, &user_session, sizeof(user_session))) {
    const win32::DWORD error = win32::GetLastError();
    win32::CloseHandle(restricted);
    win32::SetLastError(error);
    ThrowWindowsError(__LINE__, "SetTokenInformation(restrictedToken, TokenSessionId, &userSessionId, sizeof(userSessionId))");
  }
  return restricted;
}

}  // namespace

HostProgram LocateHostProgram(oru::IServiceLocator* locator) {
  HostProgram program;
  const oru::result_t folder = oru::win32::GetExecutableFolder(program.path);
  if (folder < 0) throw oru::CheckResultFailedException(kSource, __LINE__, folder);
  oru::objptr_t<ISecureDesktopProductExtension> extension =
      oru::GetInterfaceChecked<ISecureDesktopProductExtension>(locator);
  oru::string16_t name;
  const oru::result_t named = extension->GetHostExecutableName(name);
  if (named < 0) throw oru::CheckResultFailedException(kSource, __LINE__, named);
  oru::filesystem::PathAppend(program.path, name.data());
  program.command_line.append(u"\"");
  program.command_line.append(program.path);
  program.command_line.append(u"\" -securedesktop");
  return program;
}

win32::HANDLE CreateHostProcess(oru::ITracer* tracer, oru::IServiceLocator* locator, const HostProgram& program,
                                const win32::UserToken& context, const std::function<void(uint32_t)>& on_created) {
  ORU_TRACE(tracer, 700, << ZTR_SDSM_PREFIX("CreateHostProcess") << "called");
  StartResources held;
  if (!win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_ALL_ACCESS, &held.own_token)) {
    ThrowWindowsError(__LINE__,
                      "OpenProcessToken(GetCurrentProcess(), (((0x000F0000L) | (0x0001) | (0x0002) | (0x0004) | "
                      "(0x0008) | (0x0010) | (0x0020) | (0x0040) | (0x0080) ) | (0x0100) ), &currentProcessToken)");
  }
  const bool remote = win32::GetSystemMetrics(kSmRemoteSession) != 0;
  if (remote) {
    if (!win32::DuplicateTokenEx(context.token(), win32::TOKEN_QUERY | win32::TOKEN_DUPLICATE | win32::TOKEN_ASSIGN_PRIMARY,
                                 nullptr, win32::SecurityImpersonation, win32::TokenPrimary, &held.process_token)) {
      ThrowWindowsError(__LINE__,
                        "::DuplicateTokenEx( context.GetHandle(), (0x0008) | (0x0002) | (0x0001), 0, "
                        "SecurityImpersonation, TokenPrimary, &hSessionTokenCorrectPermissions)");
    }
  } else {
    held.process_token = SessionProcessToken(tracer, held.own_token, context);
  }

  const bool restrict_children = ChildPolicyApplies(remote);
  win32::STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = restrict_children ? sizeof(win32::STARTUPINFOEXW) : sizeof(win32::STARTUPINFOW);
  char16_t desktop[] = u"winsta0\\default";
  startup.StartupInfo.lpDesktop = desktop;
  win32::DWORD child_policy = kChildProcessPolicy;
  if (restrict_children) {
    size_t size = 0;
    win32::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) ThrowWindowsError(__LINE__, "!!attributeListSize");
    held.attributes = static_cast<win32::PROC_THREAD_ATTRIBUTE_LIST*>(
        win32::HeapAlloc(win32::GetProcessHeap(), 0, size));
    if (held.attributes == nullptr) ThrowWindowsError(__LINE__, "!!si.lpAttributeList");
    std::memset(static_cast<void*>(held.attributes), 0, size);
    if (!win32::InitializeProcThreadAttributeList(held.attributes, 1, 0, &size)) {
      ThrowWindowsError(__LINE__, "InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &attributeListSize)");
    }
    held.attributes_initialised = true;
    if (!win32::UpdateProcThreadAttribute(held.attributes, 0, win32::PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY,
                                          &child_policy, sizeof(child_policy), nullptr, nullptr)) {
      ThrowWindowsError(__LINE__,
                        "UpdateProcThreadAttribute( si.lpAttributeList, 0, attribute, &childProcessPolicy, "
                        "sizeof(childProcessPolicy), 0, 0)");
    }
    startup.lpAttributeList = held.attributes;
  }
  if (!win32::CreateEnvironmentBlock(&held.environment, held.own_token, win32::kFalse)) {
    ThrowWindowsError(__LINE__, "::CreateEnvironmentBlock(&pEnv, currentProcessToken, 0)");
  }

  oru::string16_t command_line = program.command_line;
  const win32::DWORD flags = win32::CREATE_SUSPENDED | win32::CREATE_UNICODE_ENVIRONMENT |
                             (restrict_children ? win32::EXTENDED_STARTUPINFO_PRESENT : 0);
  win32::PROCESS_INFORMATION started{};
  if (!win32::CreateProcessAsUserW(held.process_token, program.path.data(), command_line.data(), nullptr, nullptr,
                                   win32::kFalse, flags, held.environment, nullptr, &startup.StartupInfo, &started)) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, win32::GetLastError());
  }
  // Told before the host runs; neither answer stops the start.
  try {
    oru::objptr_t<ISecureDesktopProductExtension> extension;
    if (oru::GetInterface<ISecureDesktopProductExtension>(locator, extension.put()) >= 0 && extension) {
      extension->OnHostProcessCreated(started.dwProcessId);
    }
    if (on_created) on_created(started.dwProcessId);
  } catch (...) {
    win32::TerminateProcess(started.hProcess, kTerminatedExitCode);
    win32::CloseHandle(started.hThread);
    win32::CloseHandle(started.hProcess);
    throw;
  }
  if (win32::ResumeThread(started.hThread) == 0xFFFFFFFF) {
    const win32::DWORD error = win32::GetLastError();
    win32::TerminateProcess(started.hProcess, kTerminatedExitCode);
    win32::CloseHandle(started.hThread);
    win32::CloseHandle(started.hProcess);
    oru::ThrowSystemException(kSource, __LINE__, oru::windows::ResultFromWin32Error(error), oru::string16_t());
  }
  win32::CloseHandle(started.hThread);
  return started.hProcess;
}

void CloseHostProcess(oru::ITracer* tracer, win32::HANDLE process, bool grace) {
  ORU_TRACE(tracer, 700, << ZTR_SDSM_PREFIX("CloseHostProcess") << " begin");
  ORU_TRACE(tracer, 700, << ZTR_SDSM_PREFIX("CloseHostProcess") << "process handle = " << std::hex << std::showbase
                         << reinterpret_cast<uintptr_t>(process));
  // Terminated unless it ended in time; a failed wait counts as not ended.
  if (!grace || win32::WaitForHandle(process, kCloseWaitMs) != oru::sOk) {
    win32::TerminateProcess(process, kTerminatedExitCode);
  }
  ORU_TRACE(tracer, 700, << ZTR_SDSM_PREFIX("CloseHostProcess") << " end");
}

}  // namespace halcor_common::secure_desktop
