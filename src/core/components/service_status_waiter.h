// The service status waiter (class id 0x16D536AB): tells subscribed clients
// when a service starts running or stops, without polling. One worker thread
// asks the Service Control Manager for a notification per subscription, waits
// alertably for the answers and asks again after each one; it starts with the
// first subscription and ends once no client is left (a later subscription
// starts a new one).
//
// Threading: Subscribe, Unsubscribe and the last Release may come from any
// thread but the worker (a client must not drop the last reference to the
// waiter inside its callback). Clients are called on the worker without the
// lock, so a client may subscribe or unsubscribe from its callback.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/event.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/thread.h"
#include "win32/processes/service_control.h"

// What a subscribed client implements.
struct IServiceStatusWaiterClient : oru::IObject {
  // Never asked for by id: the waiter keeps the reference it is given.
  static constexpr oru::iid_t iid = 0;

  // `state` 1: the service runs; 2: it is in any other state.
  virtual void OnServiceStatusChanged(const oru::string16_t& service_name, uint32_t state) = 0;  // slot 3

 protected:
  ~IServiceStatusWaiterClient() = default;
};

struct IServiceStatusWaiter : oru::IObject {
  static constexpr oru::iid_t iid = 0xC6E50272;

  // Mask bit 0: tell when the service runs; bit 1: when it stops. 0, or
  // 0x80000040 when the service cannot be opened (nothing is kept).
  virtual oru::result_t Subscribe(const oru::string16_t& service_name, uint32_t mask,
                                  IServiceStatusWaiterClient* client) = 0;  // slot 3
  // Ends every subscription of `client` to `service_name`; always 0.
  virtual oru::result_t Unsubscribe(const oru::string16_t& service_name,
                                    IServiceStatusWaiterClient* client) = 0;  // slot 4

 protected:
  ~IServiceStatusWaiter() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kServiceStatusWaiterClassId = 0x16D536AB;
inline constexpr uint32_t kWaitForRunning = 0x1;
inline constexpr uint32_t kWaitForNotRunning = 0x2;
inline constexpr uint32_t kServiceRunning = 1;
inline constexpr uint32_t kServiceNotRunning = 2;
inline constexpr oru::result_t kServiceNotOpened = static_cast<oru::result_t>(0x80000040);
inline constexpr const char* kServiceStatusWaiterSource =
    "tolvan/zad_platform/src/bl_lib/service/service_waiter/service_status_waiter";

// One subscription. The notify block is written by the worker's thread only.
struct ServiceClientRecord {
  ServiceClientRecord(const oru::string16_t& name, IServiceStatusWaiterClient* client, uint32_t mask,
                      std::shared_ptr<void> service);
  // Members go in reverse: the service handle is closed (withdrawing a
  // pending request) before the block goes, then the client is released.
  ~ServiceClientRecord() = default;
  ServiceClientRecord(const ServiceClientRecord&) = delete;
  ServiceClientRecord& operator=(const ServiceClientRecord&) = delete;

  oru::string16_t serviceName;
  oru::objptr_t<IServiceStatusWaiterClient> client;
  uint32_t mask;
  bool requested = false;
  bool unsubscribed = false;
  std::unique_ptr<win32::SERVICE_NOTIFY_2W> notify;
  std::shared_ptr<void> service;  // closed by CloseServiceHandle
};

class ServiceStatusWaiter final : public oru::LocatorObjectImpl<IServiceStatusWaiter> {
 public:
  explicit ServiceStatusWaiter(oru::IServiceLocator* locator);
  ~ServiceStatusWaiter() override;

  oru::result_t Subscribe(const oru::string16_t& service_name, uint32_t mask,
                          IServiceStatusWaiterClient* client) override;
  oru::result_t Unsubscribe(const oru::string16_t& service_name, IServiceStatusWaiterClient* client) override;

 private:
  struct Delivery {
    oru::string16_t name;
    oru::objptr_t<IServiceStatusWaiterClient> client;
    uint32_t mask;
    uint32_t state;
  };

  oru::result_t SubscribeUnjoined(const oru::string16_t& service_name, uint32_t mask,
                                  IServiceStatusWaiterClient* client, oru::win32::Thread& old_worker);
  uint32_t WorkerLoop();
  uint32_t RunWorker();
  // With the lock held.
  void EndWorkerLocked();
  void RequestLocked(ServiceClientRecord& record);
  void ProcessNotifications();

  std::mutex m_lock;
  std::vector<std::unique_ptr<ServiceClientRecord>> m_clients;
  oru::win32::Event m_subscriptionEvent;
  bool m_stopped = false;
  win32::NotifyServiceStatusChangeWProc m_notify = nullptr;
  oru::win32::Thread m_worker;
};

}  // namespace bl_lib
