// BalloonSilentMode (class id 0x3F5FA45A): once the host's environment
// switched silent mode on ("BalloonSilent" = 1), balloons are dropped for
// one hour of product run time on a powered computer; time off, asleep or
// stopped does not count. Then the mode ends for good and subscribers are
// told. A clock set back before the hour's start restarts the hour from
// now, so that silence never lasts more than an hour of run time beyond it.
//
// Threading: events on their sources' threads. The state lock is held while
// the power-off time is written with the schedule removals and while the
// check step adds a schedule; each persistent value locks itself.
#pragma once

#include <cstdint>

#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kBalloonSilentModeClassId = 0x3F5FA45A;
inline constexpr const char* kBalloonSilentModeSource = "balloon_silent_mode";
inline constexpr uint32_t kSilentResetScheduleA = 0x9A003AAE;
inline constexpr uint32_t kSilentResetScheduleB = 0x03096B14;
inline constexpr int64_t kSilentPeriod = 36000000000;  // one hour in 100-ns units

// "IsSilent": not started, silent, ended.
inline constexpr int32_t kSilentNotStarted = 0;
inline constexpr int32_t kSilentOn = 1;
inline constexpr int32_t kSilentEnded = 2;

extern const product_platform::LogicRegistration kBalloonSilentModeRegistration;

class BalloonSilentMode final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<bl_lib::IBalloonShowPermission>,
          product_platform::Served<bl_lib::IBalloonSilentMode, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductStartedEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl::ISchedulerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>> {
 public:
  // Inert unless "BalloonSilent" is 1 and the mode has not ended. Throws
  // oru::CheckResultFailedException (line 65) when the power events cannot
  // be subscribed.
  explicit BalloonSilentMode(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  bool IsSilent() override { return m_isSilent.Get() == kSilentOn; }
  bool CanShowBalloons() override { return !IsSilent(); }

  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;
  void OnSchedule(uint32_t id) override;
  // Power off, power on; the host's stop is answered 0.
  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }

 private:
  ~BalloonSilentMode() override = default;

  void Check(uint32_t schedule_id);
  void Resume();
  void PowerOff();

  bl::PersistentParam<int32_t> m_isSilent;
  bl::PersistentParam<int64_t> m_silentStartTime;
  bl::PersistentParam<bool> m_isStartTimeValid;
  bl::PersistentParam<int64_t> m_timeBeforePowerOff;
  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  product_platform::EventDispatcherSlot m_events;
};

}  // namespace ui_bridge
