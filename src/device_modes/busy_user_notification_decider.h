// BusyUserNotificationDecider (class id 0x44695E82): while the user is busy
// (an important activity in a session) balloons are postponed or dropped as
// each asks, configured alerts and UI notifications are postponed, and the
// postponed alerts are woken once the user is free. Each changed balloon
// decision sends busy-user statistics; each busy period and each change of
// the do-not-disturb switch is reported as feature usage ("DndMode").
//
// Threading: the logic's lock guards the lists, the wake-up list, the
// balloon decision table and the busy period; balloon statistics are built
// and sent under it. The delayed statistics have a lock of their own, taken
// inside the logic's lock or alone. Re-evaluations, feature-usage events and
// change notifications run on the logic's executor; callbacks and sinks are
// called without the logic's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/interface_slot.h"
#include "contracts/ui/ui_notifications.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "device_modes/decider_change_sinks.h"
#include "device_modes/public/busy_user.h"
#include "device_modes/public/configuration.h"
#include "device_modes/structured_feature_usage_helper.h"
#include "runtime/objptr.h"
#include "updates/public/feature_availability.h"

namespace device_modes {

inline constexpr const char* kBusyUserNotificationDeciderSource = "busy_user_notification_decider";
inline constexpr const char* kDndForceIpmNotificationsFeature = "tolvan.bl.DndForceIpmNotificationsFeature";

extern const product_platform::LogicRegistration kBusyUserNotificationDeciderRegistration;

// "unknown", "displayUsage", ... for a UserActivityType; throws
// oru::CheckResultFailedException (0x8000004C) outside 0 to 7.
const char* BusyReasonKey(uint32_t type);

class BusyUserNotificationDecider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IBusyUserDeciderConfig, product_platform::listing::kExclusive>,
          product_platform::Served<IBusyUserAlertDecisionMaker, product_platform::listing::kExclusive>,
          ServedChangeSinks<IBalloonDeciderChangeSinks>, ServedChangeSinks<IUiNotificationDeciderChangeSinks>,
          product_platform::Sink<bl_lib::IBalloonShowDecisionMaker>,
          product_platform::Sink<bl_lib::IUINotificationShowDecisionMaker>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IForegroundApplicationEvents>, product_platform::Sink<IFeatureFlagsEvents>,
          product_platform::Sink<updates::IFeatureAvailabilityEvents>> {
 public:
  explicit BusyUserNotificationDecider(product_platform::LogicContext* context);

  // Fetches the four required and the three optional interfaces.
  void AcquireDependencies() override;

  // IBusyUserDeciderConfig
  oru::result_t SetDelayedAlerts(const bl_lib::IdList& ids) override;
  oru::result_t PostponeIfUserBusy(oru::IObject* callback, bool* postponed) override;
  oru::result_t SetDelayedUiNotifications(const bl_lib::IdList& ids) override;

  // IBusyUserAlertDecisionMaker
  oru::result_t Decide(uint32_t* result, const TaskDescriptor* task, const AlertRequestView* request) override;
  oru::result_t DecideForAskAction(uint32_t* result, uint32_t action_id, cSerializable* action) override;
  bool Postpone(const TaskDescriptor* task, const AlertRequestView* request, IAlertPostponeCallback* callback) override;

  // The balloon and UI-notification decisions.
  oru::result_t Decide(const bl_lib::BalloonInfo& balloon, const bl_lib::UiState* ui, bool reevaluation,
                       uint32_t* result) override;
  oru::result_t Decide(const bl_lib::UINotificationItem& item, const bl_lib::UiState* ui, uint32_t* result) override;

  // Events.
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  void OnForegroundApplicationChanged(GuiId session) override;
  void OnFeatureFlagsChanged() override;
  void OnFeaturesChanged(const updates::FeatureAvailability* features, size_t count) override;
  void OnImportantActivityChanged(const GuiId& session, bool has_any);

 private:
  struct ActivityEntry {
    uint64_t start;
    uint32_t type;
    CategoryId category;
    uint64_t seconds = 0;
  };
  struct DecisionRecord {
    std::string id;
    std::string kind;
    std::string decision;
  };
  struct BusyPeriod {
    uint64_t start = ~uint64_t{0};
    std::string reason;
    CategoryId category = {};
    std::vector<ActivityEntry> activities;
    std::vector<DecisionRecord> decisions;
  };
  struct DelayedStatistics {
    uint32_t payload;
    GuiId session;
    ImportantActivityList reasons;
  };

  ~BusyUserNotificationDecider() override = default;

  DeciderChangeSinks& ChangeSinksOf(oru::iid_t iid) override {
    return iid == IBalloonDeciderChangeSinks::iid ? *m_balloon_sinks : *m_ui_sinks;
  }

  bool Enabled();
  bool UserBusy(const GuiId& session, ImportantActivityList* reasons);
  bool ForceIpmFlag();
  void Record(std::string id, const char* kind, uint32_t decision);
  void AddToWakeUp(oru::IObject* callback);
  void WakePostponed();
  void PlanReevaluation();
  void Reevaluate();
  void SendFeatureUsage(const char* action, oru::anydescrptr_holder_t<> details, bool finish);
  void SendBalloonStatistics(uint32_t payload, const GuiId& session, const ImportantActivityList& reasons);
  template <class T>
  oru::anydescrptr_holder_t<> Details(const T& value);

  IUserActivities* Activities() { return GetInterfaceLazy(m_activities); }

  std::atomic<uint32_t> m_dnd{1};
  std::vector<uint32_t> m_delayed_alerts;
  std::vector<uint32_t> m_delayed_ui_notifications;
  std::vector<oru::objptr_t<oru::IObject>> m_wake_up;
  std::map<std::pair<GuiId, uint32_t>, uint32_t> m_balloon_decisions;
  BusyPeriod m_period;

  std::mutex m_statistics_lock;
  std::vector<DelayedStatistics> m_delayed_statistics;
  std::shared_ptr<StructuredFeatureUsageHelper> m_feature_usage;

  oru::objptr_t<DeciderChangeSinks> m_balloon_sinks = DeciderChangeSinks::Create();
  oru::objptr_t<DeciderChangeSinks> m_ui_sinks = DeciderChangeSinks::Create();

  product_platform::InterfaceSlot<IUserActivities> m_activities;
  product_platform::InterfaceSlot<IUserActivitySubscription> m_activity_subscription;
  product_platform::InterfaceSlot<bl_lib::IBalloonShowDecisionMakerRegistry> m_balloon_makers;
  product_platform::InterfaceSlot<bl_lib::IUINotificationShowDecisionMakerRegistry> m_ui_makers;
  product_platform::InterfaceSlot<IFeatureStateProvider> m_feature_states;
  product_platform::InterfaceSlot<IFeatureFlags> m_feature_flags;
};

}  // namespace device_modes
