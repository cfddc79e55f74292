#include "win32/processes/service_control.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/processes/apc.h"
#include "win32/files/files.h"
#include "win32/system/call_faults.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

class ScObject : public KernelObject {
 public:
  DWORD Wait(DWORD) override {
    SetLastError(kErrorInvalidHandle);
    return WAIT_FAILED;
  }
};

class ManagerObject final : public ScObject {};

struct Service;

struct Request {
  enum class Stage { kPending, kQueued, kFinished };
  const void* owner;  // the service handle's object that asked
  SERVICE_NOTIFY_2W* block;
  DWORD mask;
  std::weak_ptr<ApcQueue> target;
  Stage stage = Stage::kPending;
  // What the completion writes into the block.
  DWORD notification_status = 0;
  SERVICE_STATUS_PROCESS status{};
  DWORD triggered = 0;
};

struct Service {
  std::u16string name;
  SERVICE_STATUS_PROCESS status{};
  std::u16string display_name;
  std::u16string binary_path;
  std::u16string account;
  std::vector<std::u16string> dependencies;
  DWORD start_type = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  TestServiceStartScript script;
  bool starting = false;   // started by StartServiceW and moving on by its script
  DWORD pending_left = 0;  // status queries before it moves on
  std::vector<std::vector<std::u16string>> starts;
  bool deleted = false;
  size_t open_handles = 0;
  // Pending and queued requests of every handle of the service.
  std::vector<std::shared_ptr<Request>> requests;
};

class ServiceObject final : public ScObject {
 public:
  ServiceObject(std::shared_ptr<Service> service, DWORD access) : service(std::move(service)), access(access) {}
  const std::shared_ptr<Service> service;
  const DWORD access;
  bool closed = false;  // guarded by the table's mutex
};

struct Table {
  std::mutex mutex;
  std::condition_variable changed;  // pending counts moved
  std::vector<std::shared_ptr<Service>> services;
  DWORD next_pid = 1000;
};

Table& TheTable() {
  // Never destroyed: threads still running at exit may close their handles.
  static Table* table = new Table;
  return *table;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsState(DWORD state) { return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED; }
DWORD BitOf(DWORD state) { return DWORD{1} << (state - 1); }

// With the table's lock held.
std::shared_ptr<Service> FindLocked(Table& table, const char16_t* name) {
  if (name == nullptr) return nullptr;
  for (const auto& service : table.services) {
    if (SameName(service->name, name)) return service;
  }
  return nullptr;
}

void SetStateLocked(Table& table, Service& service, DWORD state) {
  SERVICE_STATUS_PROCESS& s = service.status;
  if (state == SERVICE_STOPPED) {
    s.dwProcessId = 0;
  } else if (s.dwProcessId == 0) {
    s.dwProcessId = table.next_pid;
    table.next_pid += 4;
  }
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// On the asking thread: fills the block and runs its callback unless the
// request was withdrawn meanwhile.
void Complete(const std::shared_ptr<Request>& request) {
  Table& table = TheTable();
  SERVICE_NOTIFY_2W* block;
  {
    std::lock_guard hold(table.mutex);
    if (request->stage != Request::Stage::kQueued) return;
    request->stage = Request::Stage::kFinished;
    block = request->block;
    block->dwNotificationStatus = request->notification_status;
    block->ServiceStatus = request->status;
    block->dwNotificationTriggered = request->triggered;
    block->pszServiceNames = nullptr;
  }
  if (block->pfnNotifyCallback != nullptr) block->pfnNotifyCallback(block);
}

struct Completion {
  std::weak_ptr<ApcQueue> target;
  std::shared_ptr<Request> request;
};

// With the lock held: moves the requests that `select` picks from pending to
// queued, with `error` and the service's status, and lists them.
template <class Select>
std::vector<Completion> TriggerLocked(Table& table, Service& service, DWORD error, Select&& select) {
  std::vector<Completion> due;
  for (const auto& request : service.requests) {
    if (request->stage != Request::Stage::kPending) continue;
    const DWORD triggered = select(*request);
    if (error == 0 && triggered == 0) continue;
    request->stage = Request::Stage::kQueued;
    request->notification_status = error;
    request->status = service.status;
    request->triggered = triggered;
    due.push_back(Completion{request->target, request});
  }
  if (!due.empty()) table.changed.notify_all();
  return due;
}

// Without the lock: queues each completion to its thread; one whose thread
// has ended is dropped.
void QueueAll(std::vector<Completion> due) {
  for (Completion& c : due) {
    std::shared_ptr<Request> request = c.request;
    if (!QueueApc(c.target, [request] { Complete(request); })) {
      Table& table = TheTable();
      std::lock_guard hold(table.mutex);
      request->stage = Request::Stage::kFinished;
    }
  }
}

// With the lock held.
size_t PendingLocked(const Service& service) {
  return static_cast<size_t>(std::count_if(service.requests.begin(), service.requests.end(), [](const auto& r) {
    return r->stage == Request::Stage::kPending;
  }));
}

// With the lock held: drops the finished requests from the service's list
// (a completed one stays listed until the next change of the list).
void PruneLocked(Service& service) {
  std::erase_if(service.requests,
                [](const std::shared_ptr<Request>& r) { return r->stage == Request::Stage::kFinished; });
}

// With the lock held: withdraws the requests of `owner` (those for `block`
// only, when given).
void WithdrawLocked(Table& table, Service& service, const void* owner, const SERVICE_NOTIFY_2W* block) {
  for (const auto& request : service.requests) {
    if (request->owner == owner && (block == nullptr || request->block == block)) {
      request->stage = Request::Stage::kFinished;
    }
  }
  PruneLocked(service);
  table.changed.notify_all();
}

BOOL ChangeState(const char16_t* name, DWORD state, DWORD notify_mask, bool by_state) {
  if (!IsState(state)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  Table& table = TheTable();
  std::vector<Completion> due;
  {
    std::lock_guard hold(table.mutex);
    std::shared_ptr<Service> service = FindLocked(table, name);
    if (service == nullptr) {
      SetLastError(kErrorServiceDoesNotExist);
      return kFalse;
    }
    // Setting the state a service is in changes nothing.
    const bool changed = service->status.dwCurrentState != state;
    SetStateLocked(table, *service, state);
    const DWORD fired = by_state ? (changed ? BitOf(state) : 0) : notify_mask;
    due = TriggerLocked(table, *service, 0, [fired](const Request& r) {
      const DWORD met = r.mask & fired;
      return met & (~met + 1);  // the lowest bit met
    });
    PruneLocked(*service);
  }
  QueueAll(std::move(due));
  return kTrue;
}

// With the lock held: deletes `service` and lists its completions.
std::vector<Completion> DeleteLocked(Table& table, std::shared_ptr<Service> service) {
  service->deleted = true;
  std::erase(table.services, service);
  return TriggerLocked(table, *service, kErrorServiceMarkedForDelete, [](const Request&) { return DWORD{0}; });
}

}  // namespace

SC_HANDLE OpenSCManagerA(const char* machine_name, const char* database_name, DWORD) noexcept {
  if (FailOnDemand("OpenSCManagerA")) return nullptr;
  if (machine_name != nullptr && machine_name[0] != '\0') {
    SetLastError(kErrorNotSupported);
    return nullptr;
  }
  if (database_name != nullptr && std::strcmp(database_name, "ServicesActive") != 0) {
    SetLastError(kErrorDatabaseDoesNotExist);
    return nullptr;
  }
  try {
    return InsertHandle(std::make_shared<ManagerObject>());
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* service_name, DWORD desired_access) noexcept {
  if (FailOnDemand("OpenServiceW")) return nullptr;
  if (ReferenceHandleAs<ManagerObject>(manager) == nullptr) return nullptr;
  if (service_name == nullptr || service_name[0] == u'\0') {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  Table& table = TheTable();
  std::shared_ptr<ServiceObject> object;
  {
    std::lock_guard hold(table.mutex);
    std::shared_ptr<Service> service = FindLocked(table, service_name);
    if (service == nullptr) {
      SetLastError(kErrorServiceDoesNotExist);
      return nullptr;
    }
    try {
      object = std::make_shared<ServiceObject>(service, desired_access);
    } catch (...) {
      SetLastError(kErrorNotEnoughMemory);
      return nullptr;
    }
    ++service->open_handles;
  }
  HANDLE handle = InsertHandle(object);
  if (handle == nullptr) {
    std::lock_guard hold(table.mutex);
    --object->service->open_handles;
  }
  return handle;
}

BOOL CloseServiceHandle(SC_HANDLE handle) noexcept {
  std::shared_ptr<ScObject> object = ReferenceHandleAs<ScObject>(handle);
  if (object == nullptr) return kFalse;
  if (auto* service = dynamic_cast<ServiceObject*>(object.get())) {
    Table& table = TheTable();
    std::lock_guard hold(table.mutex);
    if (!service->closed) {
      service->closed = true;
      --service->service->open_handles;
      WithdrawLocked(table, *service->service, service, nullptr);
    }
  }
  return CloseHandle(handle);
}

DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD notify_mask, SERVICE_NOTIFY_2W* notify) noexcept {
  std::shared_ptr<ServiceObject> object = ReferenceHandleAs<ServiceObject>(service);
  if (object == nullptr) return kErrorInvalidHandle;
  if ((object->access & SERVICE_QUERY_STATUS) == 0) return kErrorAccessDenied;
  if (notify == nullptr || notify->dwVersion != SERVICE_NOTIFY_STATUS_CHANGE || notify->pfnNotifyCallback == nullptr ||
      (notify_mask & kServiceNotifyStateMask) == 0) {
    return kErrorInvalidParameter;
  }
  std::weak_ptr<ApcQueue> target = CurrentThreadApcQueue();
  if (target.expired()) return kErrorNotEnoughMemory;
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  Service& state = *object->service;
  if (object->closed) return kErrorInvalidHandle;
  if (state.deleted) return kErrorServiceMarkedForDelete;
  WithdrawLocked(table, state, object.get(), notify);
  try {
    auto request = std::make_shared<Request>();
    request->owner = object.get();
    request->block = notify;
    request->mask = notify_mask & kServiceNotifyStateMask;
    request->target = std::move(target);
    state.requests.push_back(std::move(request));
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
  table.changed.notify_all();
  return kErrorSuccess;
}

BOOL AddTestService(const char16_t* name, DWORD state) noexcept {
  if (name == nullptr || name[0] == u'\0' || !IsState(state)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  if (FindLocked(table, name) != nullptr) {
    SetLastError(kErrorServiceExists);
    return kFalse;
  }
  try {
    auto service = std::make_shared<Service>();
    service->name = name;
    service->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    SetStateLocked(table, *service, state);
    table.services.push_back(std::move(service));
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  return kTrue;
}

BOOL SetTestServiceState(const char16_t* name, DWORD state) noexcept { return ChangeState(name, state, 0, true); }

BOOL SetTestServiceStateNotifying(const char16_t* name, DWORD state, DWORD notify_mask) noexcept {
  return ChangeState(name, state, notify_mask, false);
}

BOOL DeleteTestService(const char16_t* name) noexcept {
  Table& table = TheTable();
  std::vector<Completion> due;
  {
    std::lock_guard hold(table.mutex);
    std::shared_ptr<Service> service = FindLocked(table, name);
    if (service == nullptr) {
      SetLastError(kErrorServiceDoesNotExist);
      return kFalse;
    }
    due = DeleteLocked(table, service);
  }
  QueueAll(std::move(due));
  return kTrue;
}

void ClearTestServices() noexcept {
  Table& table = TheTable();
  std::vector<Completion> due;
  {
    std::lock_guard hold(table.mutex);
    while (!table.services.empty()) {
      std::vector<Completion> more = DeleteLocked(table, table.services.back());
      due.insert(due.end(), more.begin(), more.end());
    }
  }
  QueueAll(std::move(due));
}

size_t PendingServiceNotifications(const char16_t* name) noexcept {
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  std::shared_ptr<Service> service = FindLocked(table, name);
  return service != nullptr ? PendingLocked(*service) : 0;
}

void AwaitPendingServiceNotifications(const char16_t* name, size_t count) noexcept {
  Table& table = TheTable();
  std::unique_lock hold(table.mutex);
  table.changed.wait(hold, [&] {
    std::shared_ptr<Service> service = FindLocked(table, name);
    return (service != nullptr ? PendingLocked(*service) : 0) == count;
  });
}

size_t OpenServiceHandles(const char16_t* name) noexcept {
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  std::shared_ptr<Service> service = FindLocked(table, name);
  return service != nullptr ? service->open_handles : 0;
}

namespace {

std::vector<std::u16string> SplitMultiString(const char16_t* list) {
  std::vector<std::u16string> entries;
  if (list == nullptr) return entries;
  while (*list != u'\0') {
    std::u16string entry(list);
    list += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The service behind a handle opened with `access`, else null with the
// error set (6, or 5 for missing rights).
std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE handle, DWORD access) {
  std::shared_ptr<ServiceObject> object = ReferenceHandleAs<ServiceObject>(handle);
  if (object == nullptr) return nullptr;
  if ((object->access & access) != access && (object->access & SERVICE_ALL_ACCESS) != SERVICE_ALL_ACCESS) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return object;
}

void FillStatus(const Service& service, SERVICE_STATUS* status) {
  *status = SERVICE_STATUS{};
  status->dwServiceType = service.status.dwServiceType;
  status->dwCurrentState = service.status.dwCurrentState;
  status->dwControlsAccepted = service.status.dwControlsAccepted;
}

}  // namespace

SC_HANDLE OpenSCManagerW(const char16_t* machine_name, const char16_t* database_name, DWORD access) noexcept {
  if (FailOnDemand("OpenSCManagerW")) return nullptr;
  if (machine_name != nullptr && machine_name[0] != u'\0') {
    SetLastError(kErrorNotSupported);
    return nullptr;
  }
  if (database_name != nullptr && std::u16string_view(database_name) != u"ServicesActive") {
    SetLastError(kErrorDatabaseDoesNotExist);
    return nullptr;
  }
  return OpenSCManagerA(nullptr, nullptr, access);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, const char16_t* name, const char16_t* display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control, const char16_t* binary_path,
                         const char16_t*, DWORD*, const char16_t* dependencies, const char16_t* account,
                         const char16_t*) noexcept {
  if (FailOnDemand("CreateServiceW")) return nullptr;
  if (ReferenceHandleAs<ManagerObject>(manager) == nullptr) return nullptr;
  if (name == nullptr || name[0] == u'\0' || binary_path == nullptr) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  if (!AddTestService(name, SERVICE_STOPPED)) return nullptr;
  {
    Table& table = TheTable();
    std::lock_guard hold(table.mutex);
    std::shared_ptr<Service> service = FindLocked(table, name);
    try {
      service->status.dwServiceType = service_type;
      service->display_name = display_name != nullptr ? display_name : name;
      service->binary_path = binary_path;
      service->account = account != nullptr ? account : u"LocalSystem";
      service->dependencies = SplitMultiString(dependencies);
      service->start_type = start_type;
      service->error_control = error_control;
    } catch (...) {
      SetLastError(kErrorNotEnoughMemory);
      return nullptr;
    }
  }
  return OpenServiceW(manager, name, access);
}

BOOL StartServiceW(SC_HANDLE handle, DWORD argc, const char16_t** argv) noexcept {
  if (FailOnDemand("StartServiceW")) return kFalse;
  std::shared_ptr<ServiceObject> object = ServiceOf(handle, SERVICE_START);
  if (object == nullptr) return kFalse;
  if (argc != 0 && argv == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  Table& table = TheTable();
  std::vector<Completion> due;
  {
    std::lock_guard hold(table.mutex);
    Service& service = *object->service;
    if (service.status.dwCurrentState != SERVICE_STOPPED) {
      SetLastError(kErrorServiceAlreadyRunning);
      return kFalse;
    }
    if (service.script.failures > 0) {
      --service.script.failures;
      SetLastError(service.script.error);
      return kFalse;
    }
    try {
      std::vector<std::u16string> arguments;
      for (DWORD i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : u"");
      service.starts.push_back(std::move(arguments));
    } catch (...) {
      SetLastError(kErrorNotEnoughMemory);
      return kFalse;
    }
    service.pending_left = service.script.pending_queries;
    service.starting = service.pending_left != 0;
    const DWORD next = service.pending_left != 0        ? SERVICE_START_PENDING
                       : service.script.stops_again ? SERVICE_STOPPED
                                                    : SERVICE_RUNNING;
    if (next != SERVICE_STOPPED) {
      SetStateLocked(table, service, next);
      due = TriggerLocked(table, service, 0, [&](const Request& r) -> DWORD { return r.mask & BitOf(next); });
      PruneLocked(service);
    }
  }
  QueueAll(std::move(due));
  return kTrue;
}

BOOL QueryServiceStatus(SC_HANDLE handle, SERVICE_STATUS* status) noexcept {
  if (FailOnDemand("QueryServiceStatus")) return kFalse;
  if (status == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  std::shared_ptr<ServiceObject> object = ServiceOf(handle, SERVICE_QUERY_STATUS);
  if (object == nullptr) return kFalse;
  Table& table = TheTable();
  std::vector<Completion> due;
  {
    std::lock_guard hold(table.mutex);
    Service& service = *object->service;
    if (service.starting && service.status.dwCurrentState == SERVICE_START_PENDING &&
        service.script.pending_queries != TestServiceStartScript::kForever) {
      if (service.pending_left > 0) {
        --service.pending_left;
      } else {
        service.starting = false;
        const DWORD next = service.script.stops_again ? SERVICE_STOPPED : SERVICE_RUNNING;
        SetStateLocked(table, service, next);
        due = TriggerLocked(table, service, 0, [&](const Request& r) -> DWORD { return r.mask & BitOf(next); });
      PruneLocked(service);
      }
    }
    FillStatus(service, status);
  }
  QueueAll(std::move(due));
  return kTrue;
}

BOOL ControlService(SC_HANDLE handle, DWORD control, SERVICE_STATUS* status) noexcept {
  if (FailOnDemand("ControlService")) return kFalse;
  const DWORD access = control == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSE_CONTINUE : DWORD{0x20};  // SERVICE_STOP
  std::shared_ptr<ServiceObject> object = ServiceOf(handle, access);
  if (object == nullptr) return kFalse;
  if (control != SERVICE_CONTROL_CONTINUE && control != SERVICE_CONTROL_STOP) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const DWORD from = control == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSED : SERVICE_RUNNING;
  const DWORD to = control == SERVICE_CONTROL_CONTINUE ? SERVICE_RUNNING : SERVICE_STOPPED;
  {
    Table& table = TheTable();
    std::lock_guard hold(table.mutex);
    if (object->service->status.dwCurrentState != from) {
      SetLastError(kErrorServiceNotActive);
      return kFalse;
    }
  }
  ChangeState(object->service->name.c_str(), to, 0, true);
  if (status != nullptr) {
    Table& table = TheTable();
    std::lock_guard hold(table.mutex);
    FillStatus(*object->service, status);
  }
  return kTrue;
}

BOOL QueryServiceConfigW(SC_HANDLE handle, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed) noexcept {
  if (FailOnDemand("QueryServiceConfigW")) return kFalse;
  if (needed == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  std::shared_ptr<ServiceObject> object = ServiceOf(handle, SERVICE_QUERY_CONFIG);
  if (object == nullptr) return kFalse;
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  const Service& service = *object->service;
  std::u16string dependencies;
  for (const auto& entry : service.dependencies) {
    dependencies += entry;
    dependencies.push_back(u'\0');
  }
  dependencies.push_back(u'\0');
  const std::u16string* texts[] = {&service.binary_path, &service.account, &service.display_name};
  size_t chars = dependencies.size() + 1;  // the empty group
  for (const auto* text : texts) chars += text->size() + 1;
  *needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + chars * sizeof(char16_t));
  if (config == nullptr || size < *needed) {
    SetLastError(kErrorInsufficientBuffer);
    return kFalse;
  }
  auto* out = reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(config) + sizeof(QUERY_SERVICE_CONFIGW));
  auto put = [&out](const std::u16string& text) {
    char16_t* start = out;
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out += text.size();
    *out++ = u'\0';
    return start;
  };
  config->dwServiceType = service.status.dwServiceType;
  config->dwStartType = service.start_type;
  config->dwErrorControl = service.error_control;
  config->lpBinaryPathName = put(service.binary_path);
  config->lpLoadOrderGroup = put(std::u16string());
  config->dwTagId = 0;
  config->lpDependencies = out;
  std::memcpy(out, dependencies.data(), dependencies.size() * sizeof(char16_t));
  out += dependencies.size();
  config->lpServiceStartName = put(service.account);
  config->lpDisplayName = put(service.display_name);
  return kTrue;
}

BOOL ChangeServiceConfigW(SC_HANDLE handle, DWORD service_type, DWORD start_type, DWORD error_control,
                          const char16_t* binary_path, const char16_t*, DWORD*, const char16_t* dependencies,
                          const char16_t* account, const char16_t*, const char16_t* display_name) noexcept {
  if (FailOnDemand("ChangeServiceConfigW")) return kFalse;
  std::shared_ptr<ServiceObject> object = ServiceOf(handle, SERVICE_CHANGE_CONFIG);
  if (object == nullptr) return kFalse;
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  Service& service = *object->service;
  try {
    if (service_type != SERVICE_NO_CHANGE) service.status.dwServiceType = service_type;
    if (start_type != SERVICE_NO_CHANGE) service.start_type = start_type;
    if (error_control != SERVICE_NO_CHANGE) service.error_control = error_control;
    if (binary_path != nullptr) service.binary_path = binary_path;
    if (dependencies != nullptr) service.dependencies = SplitMultiString(dependencies);
    if (account != nullptr) service.account = account;
    if (display_name != nullptr) service.display_name = display_name;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  return kTrue;
}

BOOL SetTestServiceStartScript(const char16_t* name, const TestServiceStartScript& script) noexcept {
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  std::shared_ptr<Service> service = FindLocked(table, name);
  if (service == nullptr) {
    SetLastError(kErrorServiceDoesNotExist);
    return kFalse;
  }
  service->script = script;
  return kTrue;
}

std::vector<std::vector<std::u16string>> TestServiceStarts(const char16_t* name) {
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  std::shared_ptr<Service> service = FindLocked(table, name);
  return service != nullptr ? service->starts : std::vector<std::vector<std::u16string>>{};
}

std::vector<std::u16string> TestServiceDependencies(const char16_t* name) {
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  std::shared_ptr<Service> service = FindLocked(table, name);
  return service != nullptr ? service->dependencies : std::vector<std::u16string>{};
}

std::u16string TestServiceBinaryPath(const char16_t* name) {
  Table& table = TheTable();
  std::lock_guard hold(table.mutex);
  std::shared_ptr<Service> service = FindLocked(table, name);
  return service != nullptr ? service->binary_path : std::u16string();
}

}  // namespace win32
