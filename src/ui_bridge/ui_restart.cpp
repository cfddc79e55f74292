#include "ui_bridge/ui_restart.h"

#include <cctype>
#include <map>
#include <utility>

#include "contracts/processes/process_monitor.h"
#include "core/lifecycle/product_info.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_abi.h"
#include "runtime/belvok_result.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/win32_result.h"
#include "win32/files/known_folders.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/modules.h"
#include "win32/processes/processes.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace ui_bridge {
namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/remote_belvok_client/restart_client";
constexpr const char* kRestartSource = "remote_belvok_client";
constexpr win32::DWORD kErrorPipeNotConnected = 233;
constexpr int kPipeTries = 30;
constexpr win32::DWORD kPipeRetryMs = 100;
constexpr win32::DWORD kPrimaryAccess = win32::TOKEN_ASSIGN_PRIMARY | win32::TOKEN_DUPLICATE | win32::TOKEN_QUERY;
constexpr const char16_t* kInteractiveDesktop = u"winsta0\\default";

struct KnownVariable {
  const char16_t* name;
  const win32::GUID* folder;
};

constexpr KnownVariable kKnownVariables[] = {
    {u"programfiles", &win32::FOLDERID_ProgramFiles},   {u"programfiles(x86)", &win32::FOLDERID_ProgramFilesX86},
    {u"programdata", &win32::FOLDERID_ProgramData},     {u"allusersprofile", &win32::FOLDERID_ProgramData},
    {u"systemroot", &win32::FOLDERID_Windows},          {u"sysroot", &win32::FOLDERID_Windows},
    {u"windir", &win32::FOLDERID_Windows},              {u"systemdir", &win32::FOLDERID_System},
    {u"sysdir", &win32::FOLDERID_System},               {u"systemdirx86", &win32::FOLDERID_SystemX86},
    {u"sysdirx86", &win32::FOLDERID_SystemX86},
};

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string AsciiLower(std::u16string text) {
  for (char16_t& c : text) c = AsciiLower(c);
  return text;
}

const win32::GUID* KnownFolderOf(const std::u16string& name) {
  const std::u16string lower = AsciiLower(name);
  for (const KnownVariable& known : kKnownVariables) {
    if (lower == known.name) return known.folder;
  }
  return nullptr;
}

std::string Narrow(const std::u16string& text) {
  try {
    const oru::string8_t narrow = oru::text::Utf16ToMultiByte(text.data(), text.data() + text.size());
    return std::string(narrow.c_str(), narrow.size());
  } catch (...) {
    return std::string();
  }
}

// After the last path separator, or after a drive's colon.
std::u16string FileNamePart(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// What follows the first argument of a command line (Windows' rule for the
// program: it runs to a blank outside quotes), without the blanks before it.
std::u16string ArgumentsOf(const std::u16string& command_line) {
  size_t i = 0;
  bool quoted = false;
  for (; i < command_line.size(); ++i) {
    const char16_t c = command_line[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u' ' || c == u'\t')) {
      break;
    }
  }
  while (i < command_line.size() && (command_line[i] == u' ' || command_line[i] == u'\t')) ++i;
  return command_line.substr(i);
}

void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
  size_t at = text.find(from);
  while (at != std::u16string::npos) {
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
}

// A primary copy of the user's token for the new process; 0 or the error.
win32::DWORD GetSessionTokenWithCorrectedPermissions(oru::ITracer* tracer, win32::HANDLE token,
                                                     win32::HANDLE* primary) {
  ORU_TRACE(tracer, 700, << "GetSessionTokenWithCorrectedPermissions started");
  *primary = nullptr;
  if (!win32::DuplicateTokenEx(token, kPrimaryAccess, nullptr, win32::SecurityImpersonation, win32::TokenPrimary,
                               primary)) {
    return win32::GetLastError();
  }
  return 0;
}

win32::DWORD CreateInDesktop(win32::HANDLE primary, const std::u16string& path, const std::u16string& command_line,
                             void* environment, win32::HANDLE* process) {
  std::u16string desktop = kInteractiveDesktop;
  std::u16string writable = command_line;
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof(win32::STARTUPINFOW);
  startup.lpDesktop = desktop.data();
  win32::PROCESS_INFORMATION info{};
  if (!win32::CreateProcessAsUserW(primary, path.c_str(), writable.data(), nullptr, nullptr, win32::kFalse,
                                   win32::CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup, &info)) {
    return win32::GetLastError();
  }
  *process = info.hProcess;
  win32::CloseHandle(info.hThread);
  return 0;
}

class ScopedHandle {
 public:
  explicit ScopedHandle(win32::HANDLE handle = nullptr) noexcept : m_handle(handle) {}
  ~ScopedHandle() {
    if (m_handle != nullptr) win32::CloseHandle(m_handle);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  win32::HANDLE* out() noexcept { return &m_handle; }
  win32::HANDLE get() const noexcept { return m_handle; }

 private:
  win32::HANDLE m_handle;
};

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    if (m_block != nullptr) win32::DestroyEnvironmentBlock(m_block);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  void** out() noexcept { return &m_block; }
  void* get() const noexcept { return m_block; }

 private:
  void* m_block = nullptr;
};

}  // namespace

std::u16string QuoteCommandLine(const std::u16string& path, const std::u16string& arguments) {
  std::u16string line = u"\"" + path + u"\"";
  if (!arguments.empty()) line += u" " + arguments;
  return line;
}

std::u16string GetThisModuleFolder() {
  try {
    win32::HMODULE module = nullptr;
    if (!win32::GetModuleHandleExFromAddressW(
            win32::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | win32::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<const void*>(&GetThisModuleFolder), &module)) {
      return std::u16string();
    }
    std::u16string buffer(1024, u'\0');
    const win32::DWORD length = win32::GetModuleFileNameW(module, buffer.data(), static_cast<win32::DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return std::u16string();
    buffer.resize(length);
    const size_t cut = buffer.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : buffer.substr(0, cut);
  } catch (...) {
    return std::u16string();
  }
}

std::vector<char16_t> BuildUiEnvironmentBlock(oru::ITracer* tracer, const void* user_environment) {
  std::map<std::u16string, std::u16string> variables;
  for (const char16_t* entry = static_cast<const char16_t*>(user_environment); entry != nullptr && *entry != 0;) {
    const std::u16string text(entry);
    entry += text.size() + 1;
    // A leading "=" belongs to the name (the per-drive folder entries); the
    // value runs to the end of the entry, "=" signs included.
    const size_t equals = text.find(u'=', 1);
    if (equals == std::u16string::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::vector<char16_t> block;
  for (auto& variable : variables) {
    const auto& name = variable.first;
    auto& value = variable.second;
    if (const win32::GUID* folder = KnownFolderOf(name)) {
      char16_t* path = nullptr;
      if (win32::SHGetKnownFolderPath(*folder, win32::KF_FLAG_DONT_VERIFY, nullptr, &path) == win32::S_OK &&
          path != nullptr) {
        std::u16string old_value = std::exchange(value, std::u16string(path));
        ORU_TRACE(tracer, 800, << "Known enviroment value overriden " << Narrow(name).c_str() << " old value = "
                               << Narrow(old_value).c_str() << " new value = " << Narrow(value).c_str());
      }
      win32::CoTaskMemFree(path);
    }
    block.insert(block.end(), name.begin(), name.end());
    block.push_back(u'=');
    block.insert(block.end(), value.begin(), value.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

win32::DWORD StartUiProcessInSession(oru::ITracer* tracer, win32::HANDLE user_token, const std::u16string& path,
                                     const std::u16string& command_line, win32::HANDLE* process) {
  ScopedEnvironment user_environment;
  if (!win32::CreateEnvironmentBlock(user_environment.out(), user_token, win32::kFalse)) return win32::GetLastError();
  std::vector<char16_t> environment = BuildUiEnvironmentBlock(tracer, user_environment.get());
  ScopedHandle primary;
  const win32::DWORD error = GetSessionTokenWithCorrectedPermissions(tracer, user_token, primary.out());
  if (error != 0) return error;
  return CreateInDesktop(primary.get(), path, command_line, environment.data(), process);
}

win32::DWORD StartProcessAsUser(win32::HANDLE user_token, const std::u16string& path,
                                const std::u16string& command_line, win32::HANDLE* process) {
  ScopedEnvironment user_environment;
  if (!win32::CreateEnvironmentBlock(user_environment.out(), user_token, win32::kFalse)) return win32::GetLastError();
  ScopedHandle primary;
  const win32::DWORD error = GetSessionTokenWithCorrectedPermissions(nullptr, user_token, primary.out());
  if (error != 0) return error;
  for (int attempt = 0; attempt < kPipeTries; ++attempt) {
    const win32::DWORD result = CreateInDesktop(primary.get(), path, command_line, user_environment.get(), process);
    if (result != kErrorPipeNotConnected) return result;
    if (attempt + 1 < kPipeTries) win32::Sleep(kPipeRetryMs);
  }
  return kErrorPipeNotConnected;
}

std::u16string GetCommandLineFromTm(oru::IServiceLocator* locator) {
  if (locator == nullptr) throw oru::CheckResultFailedException(kSource, __LINE__, oru::eUnexpected);
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(IBelvokBridge::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  belvok::ObjectRef* task_manager = nullptr;
  rc = bridge->GetTaskManagerObject(&task_manager);
  if (oru::Failed(rc) || task_manager == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  const auto read = [task_manager](char* buffer, uint32_t size, uint32_t* needed) {
    const uintptr_t answer = belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, kTmOpGetTextProperty)(
        task_manager, kTmCommandLineProperty, reinterpret_cast<uintptr_t>(buffer), size,
        reinterpret_cast<uintptr_t>(needed), kTmTextCodePage, 0);
    return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
  };
  uint32_t needed = 0;
  if (read(nullptr, 0, &needed) != oru::eBufferTooSmall) throw oru::CheckFailedException(kSource, __LINE__);
  std::string text(needed, '\0');
  uint32_t written = 0;
  rc = read(text.data(), needed, &written);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  text.resize(std::min<size_t>(text.size(), written != 0 ? written : text.size()));
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  const oru::string16_t wide = oru::text::MultiByteToUtf16(text.data(), text.data() + text.size());
  return std::u16string(wide.c_str(), wide.size());
}

void GetRestartCommandLine(oru::ITracer* tracer, oru::IServiceLocator* locator, uint32_t pid,
                           ClientRestartInfo& record) {
  bool found = false;
  oru::objptr_t<IProcessMonitor> monitor;
  if (locator == nullptr || oru::sOk != oru::GetInterface(locator, monitor.put())) {
    const oru::detail::CheckLocation location{
        kSource, 40, "oru::sOk == oru::GetInterface(GetServiceLocator(), processMonitor.Ref())", "bool"};
    ORU_TRACE(tracer, 300, << location << "result = false");
  } else {
    oru::objptr_t<IMonitoredProcess> process;
    if (monitor->GetProcess(pid, process.put()) == oru::sOk && process) {
      oru::string16_t first;
      oru::string16_t command_line;
      oru::string16_t third;
      if (process->GetDescription(&first, &command_line, &third) == oru::sOk) {
        record.restart_command_line.assign(command_line.c_str(), command_line.size());
        found = true;
      }
    }
  }
  if (!found) {
    ORU_TRACE(tracer, 700, << "Can't get client info from process monitor, try TM");
    record.restart_command_line = QuoteCommandLine(record.path, GetCommandLineFromTm(locator));
  }
  ReplaceAll(record.restart_command_line, u"-splash", u"-hidden");
}

void RestartUiProcess(oru::ITracer* tracer, const ClientRestartInfo& record) {
  const std::u16string ui_name(platform::ProductInfo::GetInstance().record().ui_executable_name.c_str());
  if (AsciiLower(FileNamePart(record.path)) != AsciiLower(ui_name)) {
    // Another program claimed the user interface's place: it is not started
    // in the user's session on the service's word.
    ORU_TRACE(tracer, 300, << "Refused to restart a program that is not the user interface");
    throw oru::SystemException(kRestartSource, __LINE__, oru::windows::ResultFromWin32Error(5));
  }
  ScopedHandle token;
  if (!win32::WTSQueryUserToken(record.session_id, token.out())) {
    throw oru::SystemException(kRestartSource, __LINE__, oru::windows::ResultFromWin32Error(win32::GetLastError()));
  }
  const std::u16string folder = GetThisModuleFolder();
  const std::u16string program = folder.empty() ? ui_name : folder + u"\\" + ui_name;
  const std::u16string command_line = QuoteCommandLine(program, ArgumentsOf(record.restart_command_line));
  ScopedHandle process;
  const win32::DWORD error = StartUiProcessInSession(tracer, token.get(), program, command_line, process.out());
  if (error != 0) throw oru::CheckResultFailedException(kRestartSource, __LINE__, static_cast<oru::result_t>(error));
}

}  // namespace ui_bridge
