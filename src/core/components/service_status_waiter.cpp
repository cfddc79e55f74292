#include "core/components/service_status_waiter.h"

#include <cstdint>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "win32/processes/apc.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/system_modules.h"
#include "win32/system/last_error.h"

namespace bl_lib {
namespace {

// The alertable wait returning is what matters, not the callback.
void IgnoreNotification(void*) {}

uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A null answer without a last error still is a failure.
uint32_t ErrorOr(uint32_t error, uint32_t fallback) { return error != win32::kErrorSuccess ? error : fallback; }

struct ServiceHandleCloser {
  void operator()(void* handle) const noexcept { win32::CloseServiceHandle(handle); }
};

}  // namespace

ServiceClientRecord::ServiceClientRecord(const oru::string16_t& name, IServiceStatusWaiterClient* client,
                                         uint32_t mask, std::shared_ptr<void> service)
    : serviceName(name),
      client(oru::objptr_t<IServiceStatusWaiterClient>::share(client)),
      mask(mask),
      notify(std::make_unique<win32::SERVICE_NOTIFY_2W>()),
      service(std::move(service)) {
  notify->dwVersion = win32::SERVICE_NOTIFY_STATUS_CHANGE;
  notify->pfnNotifyCallback = &IgnoreNotification;
}

ServiceStatusWaiter::ServiceStatusWaiter(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  win32::HMODULE advapi32 = win32::GetSystemModuleHandleW(u"advapi32.dll");
  if (advapi32 == nullptr) {
    throw oru::CheckResultFailedException::FromWindowsError(kServiceStatusWaiterSource, 19,
                                                           ErrorOr(win32::GetLastError(), win32::kErrorModNotFound));
  }
  m_notify = reinterpret_cast<win32::NotifyServiceStatusChangeWProc>(
      win32::GetSystemProcAddress(advapi32, "NotifyServiceStatusChangeW"));
  if (m_notify == nullptr) {
    throw oru::CheckResultFailedException::FromWindowsError(kServiceStatusWaiterSource, 20,
                                                           ErrorOr(win32::GetLastError(), win32::kErrorProcNotFound));
  }
  const oru::result_t rc = m_subscriptionEvent.Create(true);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kServiceStatusWaiterSource, 22, rc);
}

ServiceStatusWaiter::~ServiceStatusWaiter() {
  ORU_TRACE(tracer(), 700, << "dtor");
  oru::win32::Thread worker;
  {
    std::lock_guard hold(m_lock);
    for (const auto& record : m_clients) record->unsubscribed = true;
    win32::SetEvent(m_subscriptionEvent.get());
    worker = std::move(m_worker);
  }
  if (worker.handle() != nullptr) {
    oru::win32::Event::Wait(worker.handle());
    worker.Close();
  }
  m_clients.clear();
  m_subscriptionEvent.Close();
}

oru::result_t ServiceStatusWaiter::Subscribe(const oru::string16_t& service_name, uint32_t mask,
                                             IServiceStatusWaiterClient* client) {
  // A worker that ended is joined outside the lock, on every way out.
  oru::win32::Thread old_worker;
  oru::result_t rc;
  try {
    rc = SubscribeUnjoined(service_name, mask, client, old_worker);
  } catch (...) {
    rc = oru::ManageException(tracer(), "");
  }
  if (old_worker.handle() != nullptr) {
    oru::win32::Event::Wait(old_worker.handle());
    old_worker.Close();
  }
  return rc;
}

oru::result_t ServiceStatusWaiter::SubscribeUnjoined(const oru::string16_t& service_name, uint32_t mask,
                                                     IServiceStatusWaiterClient* client,
                                                     oru::win32::Thread& old_worker) {
  // Nobody could be told.
  if (client == nullptr) return oru::eInvalidArgument;
  std::lock_guard hold(m_lock);
  if (m_stopped) {
    old_worker = std::move(m_worker);
    m_stopped = false;
  }
  if (m_worker.handle() == nullptr) {
    const oru::result_t started = m_worker.Start(
        new oru::win32::MemberThreadProcedure<ServiceStatusWaiter, &ServiceStatusWaiter::WorkerLoop>(this));
    if (oru::Failed(started)) {
      ORU_TRACE(tracer(), 300,
                << "Worker start failed: result = " << oru::detail::MakeResultFormatter(started));
      return started;
    }
  }
  ORU_TRACE(tracer(), 700,
            << "Client 0x" << std::hex << AddressOf(client) << " subscribed to " << service_name
            << " service status change. Mask: 0x" << mask);

  std::unique_ptr<void, ServiceHandleCloser> manager(
      win32::OpenSCManagerA(nullptr, nullptr, win32::SC_MANAGER_ENUMERATE_SERVICE));
  if (manager == nullptr) {
    const uint32_t error = win32::GetLastError();
    const oru::detail::CheckLocation location{kServiceStatusWaiterSource, 66, "oru::sOk",
                                              "(serviceControlManager.IsValid())"};
    ORU_TRACE(tracer(), 300, << location << "result = " << error);
    return kServiceNotOpened;
  }
  win32::SC_HANDLE opened = win32::OpenServiceW(manager.get(), service_name.c_str(), win32::SERVICE_QUERY_STATUS);
  if (opened == nullptr) {
    const uint32_t error = win32::GetLastError();
    const oru::detail::CheckLocation location{kServiceStatusWaiterSource, 69, "oru::sOk", "(!!service)"};
    ORU_TRACE(tracer(), 300, << location << "result = " << error);
    return kServiceNotOpened;
  }
  // Owned at once: a failed allocation closes it.
  std::shared_ptr<void> service(opened, ServiceHandleCloser());
  auto record = std::make_unique<ServiceClientRecord>(service_name, client, mask, std::move(service));
  m_clients.push_back(std::move(record));
  win32::SetEvent(m_subscriptionEvent.get());
  return oru::sOk;
}

oru::result_t ServiceStatusWaiter::Unsubscribe(const oru::string16_t& service_name,
                                               IServiceStatusWaiterClient* client) {
  try {
    std::lock_guard hold(m_lock);
    ORU_TRACE(tracer(), 700,
              << "Client 0x" << std::hex << AddressOf(client) << " unsubscribed from " << service_name
              << " service status changes");
    for (const auto& record : m_clients) {
      if (record->serviceName == service_name && record->client.get() == client) record->unsubscribed = true;
    }
    win32::SetEvent(m_subscriptionEvent.get());
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

uint32_t ServiceStatusWaiter::WorkerLoop() {
  try {
    return RunWorker();
  } catch (...) {
    const oru::result_t rc = oru::ManageException(tracer(), "");
    std::lock_guard hold(m_lock);
    EndWorkerLocked();
    return static_cast<uint32_t>(rc);
  }
}

void ServiceStatusWaiter::EndWorkerLocked() {
  // However the worker ends, the next subscription must start a new one; the
  // requests it had made were this thread's and go with it, so the new worker
  // asks again. Set under the lock that decided the end, so that no
  // subscription in between relies on this worker.
  m_stopped = true;
  for (const auto& record : m_clients) record->requested = false;
}

uint32_t ServiceStatusWaiter::RunWorker() {
  for (;;) {
    const win32::DWORD result = win32::WaitForSingleObjectEx(m_subscriptionEvent.get(), win32::INFINITE, win32::kTrue);
    if (result == win32::WAIT_OBJECT_0) {
      ORU_TRACE(tracer(), 700, << "Subscription event set");
      // Freed after the lock is left: a client's release may call back in.
      std::vector<std::unique_ptr<ServiceClientRecord>> removed;
      bool done = false;
      {
        std::lock_guard hold(m_lock);
        std::vector<std::unique_ptr<ServiceClientRecord>> kept;
        kept.reserve(m_clients.size());
        removed.reserve(m_clients.size());
        for (auto& record : m_clients) (record->unsubscribed ? removed : kept).push_back(std::move(record));
        m_clients.swap(kept);
        for (const auto& record : m_clients) RequestLocked(*record);
        if (m_clients.empty()) {
          ORU_TRACE(tracer(), 700, << "All clients unsubscribed");
          EndWorkerLocked();
          done = true;
        }
      }
      removed.clear();
      if (done) return 0;
    } else if (result == win32::WAIT_IO_COMPLETION) {
      ORU_TRACE(tracer(), 700, << "Recieved service status changed notification");
      ProcessNotifications();
    } else {
      std::lock_guard hold(m_lock);
      ORU_TRACE(tracer(), 300, << "Unknown status - " << result);
      EndWorkerLocked();
      return result;
    }
  }
}

void ServiceStatusWaiter::RequestLocked(ServiceClientRecord& record) {
  if (record.requested) return;
  ORU_TRACE(tracer(), 700,
            << "NotifyServiceStatusChange requested for service " << record.serviceName << " awaitedStatus: 0x"
            << std::hex << record.mask);
  record.requested = true;
  record.notify->dwNotificationTriggered = 0;
  const win32::DWORD notify_mask = ((record.mask & kWaitForNotRunning) != 0 ? win32::SERVICE_NOTIFY_STOPPED : 0) |
                                   ((record.mask & kWaitForRunning) != 0 ? win32::SERVICE_NOTIFY_RUNNING : 0);
  const win32::DWORD rc = m_notify(record.service.get(), notify_mask, record.notify.get());
  if (rc != win32::kErrorSuccess) {
    ORU_TRACE(tracer(), 300, << "NotifyServiceStatusChange request failed. Error: " << rc);
  }
}

void ServiceStatusWaiter::ProcessNotifications() {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard hold(m_lock);
    for (const auto& record : m_clients) {
      const win32::SERVICE_NOTIFY_2W& n = *record->notify;
      if (n.dwNotificationTriggered == 0 && n.dwNotificationStatus == 0) continue;
      ORU_TRACE(tracer(), 700,
                << "Notification about service " << record->serviceName
                << " status change received. Notification status: " << n.dwNotificationStatus
                << " service state: " << n.ServiceStatus.dwCurrentState << " awaited status: 0x" << std::hex
                << record->mask << std::dec << " triggered mask: " << n.dwNotificationTriggered
                << " pid: " << n.ServiceStatus.dwProcessId);
      // A client that has unsubscribed hears nothing more, though its record
      // waits for the worker's next pass to go.
      if (n.dwNotificationStatus != win32::kErrorSuccess || record->unsubscribed) continue;
      const uint32_t state =
          n.ServiceStatus.dwCurrentState == win32::SERVICE_RUNNING ? kServiceRunning : kServiceNotRunning;
      deliveries.push_back(Delivery{record->serviceName, record->client, record->mask, state});
      record->requested = false;
      RequestLocked(*record);
    }
  }
  for (const Delivery& d : deliveries) {
    // One client's failure must not keep the others uninformed.
    try {
      d.client->OnServiceStatusChanged(d.name, d.state);
    } catch (...) {
      oru::ManageException(tracer(), "");
    }
  }
}

}  // namespace bl_lib
