// StartupMode (class id 0xCE747BC1): keeps the product service's start mode
// (the host's service control), the state flag "ProductNotAutoRun" and the
// HIPS component's offline control in line with the product's autostart
// setting. A start-mode change the service control refuses is retried once
// a minute through the schedule "UpdStartup" until it succeeds or the
// product stops; at the stop one last attempt is made.
//
// Threading: handlers run on the threads that fire their events, the schedule
// handler on the scheduler's; the start-mode updates after the delayed start
// and after a change run on the logic's asynchronous execution. The product
// synchronisation data's lock is held only while the autostart value is read.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/bl_settings.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"

namespace diagnostics {

inline constexpr oru::clsid_t kStartupModeClassId = 0xCE747BC1;
inline constexpr const char* kStartupModeSource = "zad_platform/src/bl_lib/logic/startup_mode";
inline constexpr uint32_t kStartupRetryScheduleId = 0x84A7B93E;
inline constexpr const char* kStartupRetryScheduleName = "UpdStartup";
inline constexpr const char* kProductNotAutoRunState = "ProductNotAutoRun";

extern const product_platform::LogicRegistration kStartupModeRegistration;

// The autostart value of a settings record: nonzero when the product is to
// start with Windows.
inline uint32_t AutoStartOf(const cBLBaseSettings& settings) noexcept { return settings.word12; }

class StartupMode final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit StartupMode(product_platform::LogicContext* context);

  // Fetches the scheduler and the product state.
  void AcquireDependencies() override;

  // Sets the started flag; the start mode is updated once, asynchronously,
  // without a retry.
  void OnDelayedStartup() override;
  // Raises "ProductNotAutoRun" when the product does not start with Windows;
  // then the HIPS offline control follows the setting.
  void OnSettingsSet(const cBLSettings* settings) override;
  // Nothing when the autostart value stayed. Else the start mode is updated
  // asynchronously (the retry scheduled when that fails, cancelled when it
  // succeeds), the flag follows the new value, and so does the HIPS control.
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  // The retry schedule's run; other ids are not the logic's.
  void OnSchedule(uint32_t id) override;
  // Removes the retry schedule and makes one last synchronous attempt.
  void OnProductGoingToStop() override;

  // The update itself: 0, or the failure of the service control (traced).
  oru::result_t UpdateStartupMode();
  // The stop's work: the removal's failure, else the update's result.
  oru::result_t PerformScheduledUpdate();

  bool started() const noexcept { return m_started.load(); }

 private:
  ~StartupMode() override = default;

  void ScheduleRetry();
  void CancelRetry();
  void SetHipsOfflineControl(bool enabled);
  // Raises the flag (value 1) or clears it.
  void SetNotAutoRun(bool raised);

  bl::IScheduler* Scheduler();
  bl_lib::IProductState* ProductState();
  bl_lib::IProductSyncData* SyncData();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_product_state;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;
  std::atomic<uint32_t> m_started{0};
};

}  // namespace diagnostics
