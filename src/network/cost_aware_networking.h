// CostAwareNetworking (class id 0xF843FA8E): watches whether the Internet
// connection is paid (a fixed or variable cost). While it is paid and the
// product setting limitTrafficOnMeteredConnections is on, the mode
// "CostAwareNetworking" of the resource-saving task manager is on and the
// subscribers hear true; otherwise the mode is off and they hear false. An
// updater task held back while the connection is paid, with bases two days
// old or older, makes it ask the user once whether to update over the paid
// connection, and start the updater on consent.
//
// Passive (no thread, never paid) before Windows 6.2 or without the
// protection driver. The first subscriber starts the network-information
// thread and returns after its first evaluation or once the thread has
// ended; every exit of the thread releases it.
//
// Threading: the network-information thread alone talks to the network
// information and calls the task manager and the subscribers; host threads
// and the runtime's handler thread only queue updates. The ask flag changes
// by compare-exchange, so at most one ask is planned.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include <boost/signals2/signal.hpp>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/bl_settings.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "network/public/cost_aware_networking.h"
#include "runtime/event.h"
#include "runtime/thread.h"
#include "updates/public/bases_info.h"
#include "updates/public/update_controller.h"

namespace win32 {
class NetworkInformationStatics;
}

namespace network {

inline constexpr const char* kCostAwareNetworkingSource = "bl_lib/logic/cost_aware_networking";

extern const product_platform::LogicRegistration kCostAwareNetworkingRegistration;

// The driver's answer is kept for the process; tests forget it between cases.
void ForgetCostAwareDriverAnswer() noexcept;

class CostAwareNetworking final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<ICostAwareNetworking, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents, product_platform::listing::kReceived>> {
 public:
  explicit CostAwareNetworking(product_platform::LogicContext* context);

  // Subscribes the sinks and the task manager's callback when supported; the
  // creator calls it once the logic is made.
  void CompleteCreation();
  void AcquireDependencies() override;

  void SetSuppressedTaskTypes(const TaskTypeModeEntryList& entries) override;
  void SubscribeToCostChanges(boost::signals2::connection* out, std::function<void(bool)> callback,
                              const boost::weak_ptr<void>& tracked) override;
  bool IsPaidConnection() override;

  void OnProductGoingToStop() override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;

  bool supported() const noexcept { return m_supported; }
  // The ask flag: 1 while an ask is planned or running and after a refusal.
  uint32_t ask_flag() const noexcept { return m_ask.load(); }

 private:
  class StatusHandler;

  ~CostAwareNetworking() override;

  void StartThread();
  uint32_t UpdateNetworkStateThread();
  void RunLoop(::win32::NetworkInformationStatics* statics);
  void UpdateNetworkState(::win32::NetworkInformationStatics* statics, bool force_notify);
  void PushNetworkStatusUpdate(bool force_notify);
  void OnProductSettings(const cBLSettings& settings);
  void OnTaskSuppressed(const oru::string8_t& type);
  bool ShouldAskAboutPaidUpdate();
  bool IsAvBasesTooOld();
  void AskUserAboutPaidUpdate();

  IResourceSavingTaskManager* Manager();
  IAVBasesInfoProvider2* Bases();

  bool m_supported = false;
  std::atomic<uint32_t> m_cost_type{0};
  std::atomic<bool> m_limit{true};
  std::atomic<uint32_t> m_ask{0};
  boost::signals2::signal<void(bool)> m_cost_changed;

  oru::win32::Event m_stop;    // manual reset
  oru::win32::Event m_update;  // auto reset
  oru::win32::Event m_ready;   // manual reset
  std::mutex m_queue_lock;
  std::deque<bool> m_queue;  // forceNotify of each pending update
  std::mutex m_thread_lock;
  oru::win32::Thread m_thread;
  bool m_thread_started = false;  // under m_thread_lock

  product_platform::InterfaceSlot<IResourceSavingTaskManager> m_manager;
  product_platform::InterfaceSlot<IUpdateController> m_updater;
  product_platform::InterfaceSlot<IAVBasesInfoProvider2> m_bases;
};

}  // namespace network
