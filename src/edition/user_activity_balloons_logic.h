// UserActivityBalloonsLogic (class id 0xE16988D3): holds balloons back until
// somebody is at the computer. Published balloons wait, in publication
// order, until the station is unlocked, a user interface has registered its
// service locator and the user was active within the last two minutes (or
// activity detection is off through "UseUserActivityDetector" 0); then all
// of them go to the balloon queue as "ForceShow". While balloons wait for
// activity the user interfaces' activity detectors are on.
//
// Threading: any thread. Every field is read and written under the logic's
// re-entrant state lock; a publication is appended at once under it, so a
// removal never misses one and two keep their order. The balloon queue is
// called outside the lock.
#pragma once

#include <cstdint>
#include <deque>

#include "contracts/ui/ui_load_control.h"
#include "contracts/ui/ui_service_locator.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/ui_sessions.h"
#include "edition/public/user_activity_balloons.h"
#include "runtime/vector.h"

namespace edition {

inline constexpr oru::clsid_t kUserActivityBalloonsClassId = 0xE16988D3;
inline constexpr const char* kUserActivityBalloonsSource = "bl_lib/logic/user_activity_balloons_logic";

extern const product_platform::LogicRegistration kUserActivityBalloonsRegistration;

class UserActivityBalloonsLogic final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IUserActivityBalloons>,
          product_platform::Sink<IUiSessionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ISessionChangeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IUiServiceLocatorEvents, product_platform::listing::kReceived>> {
 public:
  // An activity older than this does not count.
  static constexpr uint32_t kActivityWindowMs = 120000;

  // Subscribes to session changes, the user's activities, the UI sessions
  // and the UI service-locator registrations; a refused subscription throws
  // oru::CheckResultFailedException.
  explicit UserActivityBalloonsLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t PublishBalloon(uint32_t notification_id, const oru::anydescrptr_holder_t<>& parameters,
                               uint32_t display_type, const oru::string8_t& toast_tag) override;
  oru::result_t RemoveBalloons(const oru::string8_t& toast_tag) override;

  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;
  void OnSessionChange(uint8_t code, uint64_t key) override;
  void OnServiceLocatorRegistered(GuiId session) override;
  void OnServiceLocatorUnregistered(GuiId session) override;

  // The user-activities callback: an activity at `time` (UTC file time).
  void OnUserActivity(uint64_t time);

 private:
  ~UserActivityBalloonsLogic() override = default;

  // Under the lock.
  void TryShow();
  void EnableDetectors();
  void DisableDetectors();
  void ApplySessionChange(uint8_t code);
  // Hands every held balloon to the queue, first published first.
  void PublishHeld();

  product_platform::IUiSessionsProvider* Sessions();
  bl::IPersistentStorage* Storage();
  bl_lib::IBalloonQueue* Queue();
  IUserActivitySubscription* Activities();

  product_platform::InterfaceSlot<product_platform::IUiSessionsProvider> m_sessions;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_queue;
  product_platform::InterfaceSlot<IUserActivitySubscription> m_activities;

  bool m_user_active = false;
  bool m_station_locked = false;
  bool m_ui_registered = false;
  oru::vector_t<oru::objptr_t<IUserActivityDetector>> m_detectors;
  std::deque<bl_lib::NotificationRecord> m_held;
};

}  // namespace edition
