#include "win32/service_control.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/apc.h"
#include "win32/call_faults.h"
#include "win32/handles.h"
#include "win32/last_error.h"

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

}  // namespace win32
