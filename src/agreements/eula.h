// Eula (class id 0x8D8FAB27): keeps the product in line with the acceptance
// of the end-user licence agreement "Eula". While it is not accepted the
// state flag "ProductNoEula" is raised, every balloon is suppressed and the
// hourly schedule "CheckEula" reminds the user; once it is accepted the
// flag goes, the settings are flushed, the schedule this logic added is
// removed and the IEulaAcceptedEvents sinks are told.
//
// Threading: handlers run on the threads that fire their events and take no
// lock of the logic's own; the product-state writer serialises the flag, the
// sink list delivers from a snapshot. The schedule flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "agreements/public/eula.h"
#include "common/interface_slot.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "contracts/ui/ui_load_control.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/notification_reporter.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "runtime/event_sink_list.h"

namespace agreements {

inline constexpr const char* kEulaSource = "zad_platform/src/bl_lib/logic/eula";
inline constexpr uint32_t kCheckEulaScheduleId = 0x84A7B951;
inline constexpr const char* kCheckEulaScheduleName = "CheckEula";
inline constexpr const char* kProductNoEulaState = "ProductNoEula";
// The reminder's first run after it is added (100-ns units) and its period.
inline constexpr uint64_t kCheckEulaFirstRunDelay = 36'300'000'000;
inline constexpr uint32_t kCheckEulaPeriodSeconds = 3600;

extern const product_platform::LogicRegistration kEulaRegistration;

class Eula final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IEula>,
          product_platform::Served<IEulaAcceptedEventsSubscription>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<IGuiReadyEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Subscribes to the agreements manager's acceptance changes (a failure is
  // traced and construction goes on) and connects the balloon filter to the
  // balloon queue, which it throws without.
  explicit Eula(product_platform::LogicContext* context);

  // Fetches the five required interfaces.
  void AcquireDependencies() override;

  // IEula.
  oru::result_t AcceptEula() override;
  oru::result_t AcceptEulaSilently() override;
  oru::result_t QueryEulaAccepted(bool& accepted) override;

  // IEulaAcceptedEventsSubscription.
  oru::result_t Subscribe(oru::IObject* sink) override { return m_accepted_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_accepted_sinks.Unsubscribe(sink); }

  // Events.
  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  void OnGuiReady(uint32_t process_id) override;
  void OnProductStarted(bool not_restart) override;
  void OnSchedule(uint32_t id) override;

  // The balloon filter: true suppresses the balloon.
  bool SuppressBalloon();

 private:
  ~Eula() override = default;

  void UpdateNoEulaState(bool accepted);
  void FlushSettings();
  bool Stopping() const;

  bl::IScheduler* Scheduler();
  INotificationReporter* Reporter();
  bl::IPersistentStorage* Storage();
  bl_lib::IBalloonQueue* Balloons();
  bl_lib::IProductState* ProductState();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<INotificationReporter> m_reporter;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_product_state;
  product_platform::EventSinkList m_accepted_sinks;
  std::atomic<bool> m_schedule_added{false};
};

}  // namespace agreements
