#include "oru_host/ui_transport/device_signals.h"

#include <string_view>

#include "runtime/result.h"
#include "win32/system/clock.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

namespace {

constexpr oru::result_t kNoForeground = static_cast<oru::result_t>(0x80000063);

oru::string16_t ToString16(const std::u16string& text) { return oru::string16_t(text.data(), text.size()); }

std::u16string FileName(const std::u16string& path) {
  const size_t at = path.find_last_of(u"\\/:");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

class CategoryObject final : public oru::UncountedObjectImpl<app_ctrl::IProcessCategory> {
 public:
  CategoryObject(const std::array<uint8_t, 16>& id, oru::result_t failure) : m_id(id), m_failure(failure) {}
  oru::result_t GetId(std::array<uint8_t, 16>* id) override {
    if (id == nullptr) return oru::eInvalidArgument;
    if (m_failure != 0) return m_failure;
    *id = m_id;
    return oru::sOk;
  }

 private:
  const std::array<uint8_t, 16> m_id;
  const oru::result_t m_failure;
};

// The executable path of an application-control process; empty when the
// process tells none.
std::u16string ExecutablePath(app_ctrl::IProcess& process) {
  oru::objptr_t<app_ctrl::IApplication> application;
  if (process.GetApplication(application.put()) != oru::sOk || !application) return {};
  oru::objptr_t<app_ctrl::IModuleInfo> module;
  if (application->GetExecutableModule(module.put()) != oru::sOk || !module) return {};
  oru::string16_t path;
  if (module->GetPath(&path) != oru::sOk) return {};
  return std::u16string(path.c_str(), path.size());
}

}  // namespace

// ---- foreground applications ----

oru::objptr_t<ForegroundApplicationsHost> ForegroundApplicationsHost::Create(oru::objptr_t<ProcessMonitorHost> monitor) {
  return oru::objptr_t<ForegroundApplicationsHost>(new ForegroundApplicationsHost(std::move(monitor)));
}

oru::result_t ForegroundApplicationsHost::GetForegroundApplication(uint32_t session, ApplicationInfo* application) {
  if (application == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure != 0) return m_failure;
  const auto it = m_foreground.find(session);
  if (it == m_foreground.end()) return kNoForeground;
  *application = it->second;
  return oru::sOk;
}

void ForegroundApplicationsHost::SetForeground(uint32_t session, const std::u16string& path,
                                               const std::array<std::u16string, 4>& versions, uint64_t pid) {
  ApplicationInfo info;
  info.path = ToString16(path);
  // The names a module's version texts give, else its file name.
  const std::u16string file = FileName(path);
  info.description = ToString16(!versions[3].empty() ? versions[3] : file);
  info.name = ToString16(!versions[3].empty() ? versions[3] : !versions[0].empty() ? versions[0] : file);
  info.processId = pid;
  if (m_monitor) {
    m_monitor->SetModuleVersion(path, versions);
    info.applicationId = m_monitor->ApplicationId(path);
  }
  std::lock_guard lock(m_mutex);
  m_foreground[session] = info;
}

void ForegroundApplicationsHost::ClearForeground(uint32_t session) {
  std::lock_guard lock(m_mutex);
  m_foreground.erase(session);
}

void ForegroundApplicationsHost::FailWith(oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_failure = failure;
}

// ---- categorizer ----

oru::objptr_t<ProcessCategorizerHost> ProcessCategorizerHost::Create() {
  return oru::objptr_t<ProcessCategorizerHost>(new ProcessCategorizerHost());
}

oru::result_t ProcessCategorizerHost::GetProcessCategory(app_ctrl::IProcess* process,
                                                         app_ctrl::IProcessCategory** category) {
  if (process == nullptr || category == nullptr) return oru::eInvalidArgument;
  *category = nullptr;
  oru::result_t id_failure = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_failure != 0) return m_failure;
    id_failure = m_id_failure;
  }
  // The process is asked outside the lock: it may be the host's or a
  // caller's own object.
  const std::u16string path = ExecutablePath(*process);
  std::array<uint8_t, 16> id{};
  {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_categories.find(path); !path.empty() && it != m_categories.end()) id = it->second;
  }
  *category = new CategoryObject(id, id_failure);
  return oru::sOk;
}

void ProcessCategorizerHost::SetCategory(const std::u16string& path, const std::array<uint8_t, 16>& category) {
  std::lock_guard lock(m_mutex);
  m_categories[path] = category;
}

void ProcessCategorizerHost::FailWith(oru::result_t failure, bool of_id) {
  std::lock_guard lock(m_mutex);
  (of_id ? m_id_failure : m_failure) = failure;
}

// ---- remote calls ----

oru::objptr_t<RemoteCallsStateHost> RemoteCallsStateHost::Create() {
  return oru::objptr_t<RemoteCallsStateHost>(new RemoteCallsStateHost());
}

oru::result_t RemoteCallsStateHost::SetRemoteCallsState(bool enabled) {
  std::lock_guard lock(m_mutex);
  if (m_failure != 0) return m_failure;
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(enabled);
  return oru::sOk;
}

std::vector<bool> RemoteCallsStateHost::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void RemoteCallsStateHost::FailWith(oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_failure = failure;
}

// ---- input ----

oru::result_t ReportUserInput(oru::IServiceLocator& locator) {
  return ReportUserInput(locator, static_cast<uint32_t>(win32::GetTickCount()));
}

oru::result_t ReportUserInput(oru::IServiceLocator& locator, uint32_t tick) {
  void* raw = nullptr;
  const oru::result_t rc = locator.GetInterface(IUserActivities::iid, 0, &raw);
  if (oru::Failed(rc)) return rc;
  if (raw == nullptr) return oru::eUnexpected;
  const oru::objptr_t<IUserActivities> activities(static_cast<IUserActivities*>(raw));
  return activities->OnUserActivity(0, 0, tick);
}

oru::result_t RegisterDeviceSignals(ServiceLocator& locator, bool desktop, DeviceSignals* out,
                                    oru::objptr_t<ProcessMonitorHost> monitor) {
  DeviceSignals made;
  made.remote_calls = RemoteCallsStateHost::Create();
  if (const oru::result_t rc = locator.Register(IRemoteCallsState::iid, made.remote_calls.get()); oru::Failed(rc)) {
    return rc;
  }
  if (desktop) {
    made.foreground = ForegroundApplicationsHost::Create(std::move(monitor));
    made.categorizer = ProcessCategorizerHost::Create();
    if (const oru::result_t rc = locator.Register(IForegroundApplicationProvider::iid, made.foreground.get());
        oru::Failed(rc)) {
      return rc;
    }
    if (const oru::result_t rc = locator.Register(app_ctrl::IProcessCategorizer::iid, made.categorizer.get());
        oru::Failed(rc)) {
      return rc;
    }
  }
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
