// The registry monitor: one monitoring thread waits on the notification
// events of every observer and runs the observer's callback after a change.
//
// Threading: AddObserver, DeleteObserverAndWait and Shutdown may be called
// from any thread but the monitoring thread (a callback must not delete an
// observer: the thread would wait for itself). The lock guards the map only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/key_observer.h"
#include "diagnostics/public/registry_monitor.h"
#include "diagnostics/win_registry_wrapper.h"
#include "runtime/event.h"
#include "runtime/interface_helpers.h"
#include "runtime/thread.h"

namespace registry_monitor {

namespace detail {

// One observer: its key observer and the events the thread and a deleting
// caller meet on.
struct RegistryObserver {
  std::unique_ptr<key_observer::IKeyObserver> keyObserver;
  oru::win32::Event notificationEvent;  // auto reset
  std::atomic<uint32_t> deleted{0};
  oru::win32::Event deletedEvent;  // manual reset
};

}  // namespace detail

class RegistryMonitor final : public oru::LocatorObjectImpl<IRegistryMonitor> {
 public:
  // Every observer a monitor can serve: one wait covers at most 64 handles,
  // two of them the monitor's own.
  static constexpr size_t kMaxObservers = 62;

  RegistryMonitor(oru::IServiceLocator* locator, detail::IWinRegistryWrapper* wrapper);
  ~RegistryMonitor() override;
  RegistryMonitor(const RegistryMonitor&) = delete;
  RegistryMonitor& operator=(const RegistryMonitor&) = delete;

  oru::result_t Shutdown() override;
  oru::result_t AddObserver(const RegistryObserverParams& params, uint32_t* observer_id) override;
  oru::result_t DeleteObserverAndWait(const uint32_t* observer_id) override;

 private:
  struct WaitEntry {
    ::win32::HANDLE event;
    std::function<void()> callback;
  };

  uint32_t MonitoringRoutine();
  void PrepareWaitList(std::vector<WaitEntry>& wait_list, const std::vector<WaitEntry>& fixed);
  void UpdateEventsList();
  const WaitEntry& DispatchEvent(const std::vector<WaitEntry>& wait_list);
  void InvokeRegistryObserverCallback(uint32_t id, const std::shared_ptr<detail::RegistryObserver>& record);
  bool ShutdownSignalled() const;
  std::unique_ptr<detail::key_observer::IKeyObserver> MakeKeyObserver(const RegistryObserverParams& params) const;

  oru::objptr_t<detail::IWinRegistryWrapper> m_wrapper;
  oru::win32::Thread m_thread;
  oru::win32::Event m_shutdownEvent;
  oru::win32::Event m_updateEvent;
  std::mutex m_lock;
  std::map<uint32_t, std::shared_ptr<detail::RegistryObserver>> m_records;
  uint32_t m_lastId = 0;
};

}  // namespace registry_monitor
