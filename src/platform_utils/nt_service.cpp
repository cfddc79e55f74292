#include "platform_utils/nt_service.h"

#include <string>

#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/processes.h"
#include "win32/security/acl.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/system_facts.h"

namespace nt_service {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/nt_service";
constexpr win32::DWORD kWaitLimitMs = 120000;
constexpr win32::DWORD kRoundMs = 500;
constexpr win32::DWORD kStartAccess = win32::READ_CONTROL | win32::SERVICE_START | win32::SERVICE_QUERY_STATUS |
                                      win32::SERVICE_INTERROGATE | win32::SERVICE_PAUSE_CONTINUE;

// Closes a manager or service handle on every path.
struct ScHandle {
  win32::SC_HANDLE handle = nullptr;
  ~ScHandle() { Reset(nullptr); }
  void Reset(win32::SC_HANDLE next) {
    if (handle != nullptr) win32::CloseServiceHandle(handle);
    handle = next;
  }
};

bool CheckServiceCall(const ServiceInfo& info, bool ok, const char* operation, win32::DWORD* error = nullptr) {
  if (ok) return true;
  const win32::DWORD code = win32::GetLastError();
  ORU_TRACE(info.tracer.get(), 300,
            << operation << " (service = " << info.name << ")" << " failed: system error = " << code);
  if (error != nullptr) *error = code;
  return false;
}

bool OpenService(const ServiceInfo& info, ScHandle& service, win32::DWORD access, win32::DWORD* error = nullptr) {
  ScHandle manager;
  manager.handle = win32::OpenSCManagerW(nullptr, nullptr, win32::SC_MANAGER_ALL_ACCESS);
  if (!CheckServiceCall(info, manager.handle != nullptr, "Open SC manager", error)) return false;
  service.Reset(win32::OpenServiceW(manager.handle, info.name.c_str(), access));
  return CheckServiceCall(info, service.handle != nullptr, "Open service", error);
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

std::u16string Str(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }

// One argument as Windows' argv rules read it back: plain when it has no
// blank or quote, else quoted, with the backslashes before a quote (and
// before the closing one) doubled and each quote escaped.
void AppendQuoted(oru::string16_t& line, const oru::string16_t& argument) {
  if (!argument.empty() && Str(argument).find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    line.append(argument);
    return;
  }
  line.push_back(u'"');
  size_t slashes = 0;
  for (char16_t c : Str(argument)) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') slashes = slashes * 2 + 1;
    line.append(slashes, u'\\');
    slashes = 0;
    line.push_back(c);
  }
  line.append(slashes * 2, u'\\');
  line.push_back(u'"');
}

}  // namespace

ServiceInfo::ServiceInfo(const char16_t* service_name, oru::ITracer* service_tracer)
    : name(service_name), displayName(service_name), tracer(oru::objptr_t<oru::ITracer>::share(service_tracer)) {}

const char* ServiceStateName(uint32_t state) noexcept {
  switch (state) {
    case 1:
      return "SERVICE_STOPPED";
    case 2:
      return "SERVICE_START_PENDING";
    case 3:
      return "SERVICE_STOP_PENDING";
    case 4:
      return "SERVICE_RUNNING";
    case 5:
      return "SERVICE_CONTINUE_PENDING";
    case 6:
      return "SERVICE_PAUSE_PENDING";
    case 7:
      return "SERVICE_PAUSED";
    default:
      return "UNKNOWN";
  }
}

bool IsServiceInstalled(const ServiceInfo& info) noexcept {
  try {
    ScHandle service;
    win32::DWORD error = 0;
    if (OpenService(info, service, win32::SERVICE_QUERY_STATUS, &error)) return true;
    if (error != win32::kErrorServiceDoesNotExist) {
      const oru::detail::CheckLocation location{kSource, 160, "errorCode == 1060L", "bool"};
      ORU_TRACE(info.tracer.get(), 300, << location << "result = false");
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool CreateService(const ServiceInfo& info) {
  char16_t path[win32::MAX_PATH * 4] = {};
  const win32::DWORD length = win32::GetModuleFileNameW(nullptr, path, win32::MAX_PATH * 4);
  if (length == 0 || length >= win32::MAX_PATH * 4) {
    throw oru::CheckResultFailedException(kSource, 96, oru::windows::ResultFromLastError());
  }
  oru::string16_t binary(u"\"");
  binary.append(path, length);
  binary.push_back(u'"');
  if (!info.arguments.empty()) {
    binary.push_back(u' ');
    binary.append(info.arguments);
  }
  ScHandle manager;
  manager.handle = win32::OpenSCManagerW(nullptr, nullptr, win32::SC_MANAGER_ALL_ACCESS);
  if (!CheckServiceCall(info, manager.handle != nullptr, "Open SC manager")) return false;
  // A list ends with an empty entry: one text without it would be read past
  // its end.
  std::u16string dependencies(info.dependencies.data(), info.dependencies.size());
  if (!dependencies.empty() && dependencies.back() != u'\0') dependencies.push_back(u'\0');
  dependencies.push_back(u'\0');
  ScHandle service;
  service.handle = win32::CreateServiceW(manager.handle, info.name.c_str(), info.displayName.c_str(),
                                         win32::SERVICE_ALL_ACCESS, win32::SERVICE_WIN32_OWN_PROCESS,
                                         win32::SERVICE_DEMAND_START, win32::SERVICE_ERROR_NORMAL, binary.c_str(),
                                         nullptr, nullptr, dependencies.c_str(), nullptr, nullptr);
  return CheckServiceCall(info, service.handle != nullptr, "Create service");
}

bool StartServiceProcess(const ServiceInfo& info, const std::vector<oru::string16_t>& parameters,
                         const OwnService& own) {
  char16_t path[win32::MAX_PATH * 4] = {};
  const win32::DWORD length = win32::GetModuleFileNameW(nullptr, path, win32::MAX_PATH * 4);
  if (length == 0 || length >= win32::MAX_PATH * 4) {
    throw oru::CheckResultFailedException(kSource, 300, oru::windows::ResultFromLastError());
  }
  std::u16string folder(path, length);
  const size_t cut = folder.find_last_of(u"\\/");
  folder.resize(cut == std::u16string::npos ? 0 : cut);
  oru::string16_t line(u"\"");
  line.append(folder.data(), folder.size());
  line.push_back(u'\\');
  line.append(own.executableFile);
  line.append(u"\" -bl");
  // Unquoted, a parameter with a blank or a quote would become other
  // arguments of the service program.
  for (const oru::string16_t& parameter : parameters) {
    line.push_back(u' ');
    AppendQuoted(line, parameter);
  }
  ORU_TRACE(info.tracer.get(), 600, << "Start process " << line);
  std::u16string command(line.data(), line.size());
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win32::PROCESS_INFORMATION process{};
  if (!win32::CreateProcessW(nullptr, command.data(), nullptr, nullptr, win32::kFalse, win32::CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process)) {
    ORU_TRACE(info.tracer.get(), 300,
              << "Can't start process: " << line << " , code: " << win32::GetLastError());
    return false;
  }
  win32::CloseHandle(process.hProcess);
  win32::CloseHandle(process.hThread);
  return true;
}

bool StartService(const ServiceInfo& info, const std::vector<oru::string16_t>& parameters,
                  const OwnService& own) noexcept {
  oru::ITracer* tracer = info.tracer.get();
  try {
    if (win32::GetSystemMetrics(win32::SM_CLEANBOOT) != 0 && !own.name.empty() && Str(info.name) == Str(own.name)) {
      return StartServiceProcess(info, parameters, own);
    }
    ScHandle manager;
    manager.handle = win32::OpenSCManagerW(nullptr, nullptr, win32::READ_CONTROL);
    if (manager.handle == nullptr) {
      ORU_TRACE(tracer, 300, << "Error opening SCM database, code:" << win32::GetLastError());
      return false;
    }
    ScHandle service;
    service.handle = win32::OpenServiceW(manager.handle, info.name.c_str(), kStartAccess);
    if (service.handle == nullptr) {
      ORU_TRACE(tracer, 300, << "Error opening service [" << info.name << "], err = " << win32::GetLastError());
      return false;
    }
    ORU_TRACE(tracer, 600, << "Try to start [" << info.name << "] service");
    bool started = false;
    win32::DWORD last_state = 0;
    for (win32::DWORD waited = 0; waited < kWaitLimitMs; waited += kRoundMs) {
      win32::SERVICE_STATUS status{};
      if (!win32::QueryServiceStatus(service.handle, &status)) {
        ORU_TRACE(tracer, 300, << "Error querying service [" << info.name << "], err = " << win32::GetLastError());
        return false;
      }
      last_state = status.dwCurrentState;
      if (last_state < win32::SERVICE_STOPPED || last_state > win32::SERVICE_PAUSED) {
        ORU_TRACE(tracer, 300, << "Unexpected service state. Service [" << info.name << "], state: " << last_state);
        return false;
      }
      // After an accepted request a service still starting counts as started;
      // one that stopped again crashed while starting.
      if (last_state == win32::SERVICE_RUNNING ||
          (started && last_state != win32::SERVICE_STOPPED && last_state != win32::SERVICE_STOP_PENDING)) {
        ORU_TRACE(tracer, 600, << "Service running");
        return true;
      }
      if (started) {
        ORU_TRACE(tracer, 300, << "Service stopped while starting, state: " << ServiceStateName(last_state));
        return false;
      }
      std::vector<const char16_t*> arguments;
      oru::string16_t text;
      for (const oru::string16_t& parameter : parameters) {
        arguments.push_back(parameter.c_str());
        text.append(parameter);
        text.push_back(u' ');
      }
      if (last_state == win32::SERVICE_STOPPED) {
        ORU_TRACE(tracer, 600, << "Start service, parameters [" << text << "]");
        started = win32::StartServiceW(service.handle, static_cast<win32::DWORD>(arguments.size()),
                                       arguments.empty() ? nullptr : arguments.data()) != win32::kFalse;
        if (!started) {
          const win32::DWORD error = win32::GetLastError();
          ORU_TRACE(tracer, 300, << "Error starting service [" << info.name << "], err = " << error);
          if (error != win32::kErrorServiceRequestTimeout) return false;
          ORU_TRACE(tracer, 600, << "Try to start once again");
        }
      }
      if (last_state == win32::SERVICE_PAUSED) {
        win32::SERVICE_STATUS ignored{};
        if (!win32::ControlService(service.handle, win32::SERVICE_CONTROL_CONTINUE, &ignored)) {
          ORU_TRACE(tracer, 300, << "Error continuing service [" << info.name << "], err = " << win32::GetLastError());
          return false;
        }
      }
      ORU_TRACE(tracer, 800, << "Wait service status...");
      win32::Sleep(kRoundMs);
    }
    ORU_TRACE(tracer, 300, << "Error waiting service state, current state: " << ServiceStateName(last_state));
    return false;
  } catch (...) {
    return false;
  }
}

ServiceState GetServiceState(const ServiceInfo& info) noexcept {
  oru::ITracer* tracer = info.tracer.get();
  try {
    ScHandle manager;
    manager.handle = win32::OpenSCManagerW(nullptr, nullptr, win32::READ_CONTROL);
    if (manager.handle == nullptr) {
      ORU_TRACE(tracer, 300, << "OpenSCManager failed, err = " << win32::GetLastError());
      return ServiceState::Error;
    }
    ScHandle service;
    service.handle = win32::OpenServiceW(manager.handle, info.name.c_str(), win32::SERVICE_QUERY_STATUS);
    if (service.handle == nullptr) {
      const win32::DWORD error = win32::GetLastError();
      ORU_TRACE(tracer, 300, << "OpenService failed, err = " << error);
      return error == win32::kErrorServiceDoesNotExist ? ServiceState::NotInstalled : ServiceState::Error;
    }
    win32::SERVICE_STATUS status{};
    if (!win32::QueryServiceStatus(service.handle, &status)) {
      ORU_TRACE(tracer, 300, << "QueryServiceStatus failed, err = " << win32::GetLastError());
      return ServiceState::Stopped;
    }
    ORU_TRACE(tracer, 600, << "Service [" << info.name << "] state: " << ServiceStateName(status.dwCurrentState));
    switch (status.dwCurrentState) {
      case win32::SERVICE_START_PENDING:
        return ServiceState::StartPending;
      case win32::SERVICE_RUNNING:
        return ServiceState::Running;
      case win32::SERVICE_STOP_PENDING:
        return ServiceState::StopPending;
      default:
        return ServiceState::Stopped;
    }
  } catch (...) {
    return ServiceState::Error;
  }
}

bool ChangeServiceDependencies(const ServiceInfo& info, const oru::string16_t& name, bool add) noexcept {
  try {
    ScHandle service;
    if (!OpenService(info, service, win32::SERVICE_QUERY_CONFIG | win32::SERVICE_CHANGE_CONFIG)) return false;
    win32::DWORD needed = 0;
    if (win32::QueryServiceConfigW(service.handle, nullptr, 0, &needed) ||
        win32::GetLastError() != win32::kErrorInsufficientBuffer) {
      return CheckServiceCall(info, false, "Query service config");
    }
    void* buffer = win32::LocalAlloc(win32::LMEM_FIXED, needed);
    if (!CheckServiceCall(info, buffer != nullptr, "Try allocate memory from heap")) return false;
    struct Freed {
      void* block;
      ~Freed() { win32::LocalFree(block); }
    } freed{buffer};
    auto* config = static_cast<win32::QUERY_SERVICE_CONFIGW*>(buffer);
    if (!CheckServiceCall(info, win32::QueryServiceConfigW(service.handle, config, needed, &needed) != win32::kFalse,
                          "Query service config")) {
      return false;
    }
    // The entries, read inside the block only.
    std::vector<std::u16string> entries;
    const auto* end = reinterpret_cast<const char16_t*>(static_cast<const uint8_t*>(buffer) + needed);
    const char16_t* at = config->lpDependencies;
    while (at != nullptr && at < end && *at != u'\0') {
      const char16_t* stop = at;
      while (stop < end && *stop != u'\0') ++stop;
      entries.emplace_back(at, stop);
      at = stop + 1;
    }
    // Whole entries, caseless: "Tcpip" is not "Tcpip6".
    const std::u16string wanted = Lower(Str(name));
    auto found = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (Lower(*it) == wanted) {
        found = it;
        break;
      }
    }
    if ((found != entries.end()) == add) return true;
    if (add) {
      entries.insert(entries.begin(), Str(name));
    } else {
      entries.erase(found);
    }
    std::u16string list;
    for (const auto& entry : entries) {
      list += entry;
      list.push_back(u'\0');
    }
    list.push_back(u'\0');
    return CheckServiceCall(info,
                            win32::ChangeServiceConfigW(service.handle, win32::SERVICE_NO_CHANGE,
                                                        win32::SERVICE_NO_CHANGE, win32::SERVICE_NO_CHANGE, nullptr,
                                                        nullptr, nullptr, list.c_str(), nullptr, nullptr,
                                                        nullptr) != win32::kFalse,
                            "Change service dependencies");
  } catch (...) {
    return false;
  }
}

}  // namespace nt_service
