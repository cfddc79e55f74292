// ShouldShowAlertLogic (class id 0x5D673CCD): whether an alert is shown now,
// later or not at all. It asks the decision makers the edition registers (in
// registration order), the subscribers of its query event and the user's
// notification settings, and tells others what it decided. Before deciding,
// any maker may postpone the alert; the decision then waits on the alert's
// postpone observer until the maker resumes it (or drops the callback), the
// alert is cancelled or the product goes to stop, and asks the makers again.
// The veto of legacy ask-actions asks the makers only and never waits.
//
// Threading: ShouldShowAlert on the caller's thread, blocking while the alert
// is postponed; several alerts may wait at once. The waiting list and the
// makers are guarded by the logic's state lock, which is never held while
// waiting or while makers and subscribers are called.
#pragma once

#include <cstdint>
#include <vector>

#include "common/interface_slot.h"
#include "contracts/ui/alerts.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/notification_settings.h"

namespace ui_bridge {

inline constexpr const char* kShouldShowAlertSource = "platform/source/platform/source/logic/should_show_alert_logic";
// Asked of the notification settings provider.
inline constexpr uint32_t kNotificationSettingsArgument = 0xFFFFFFF0;

extern const product_platform::LogicRegistration kShouldShowAlertLogicRegistration;

class ShouldShowAlertLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IAlertShowDecisionMakerRegistry, product_platform::listing::kExclusive>,
          product_platform::Served<IShouldShowAlert, product_platform::listing::kExclusive>,
          product_platform::Sink<IAskActionShowVetoEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ShouldShowAlertLogic(product_platform::LogicContext* context) : LogicImpl(context, "ShouldShowAlertLogic") {}

  // Fetches the notification settings provider (without one, no alert is
  // hidden by the notification settings).
  void AcquireDependencies() override;

  // IAlertShowDecisionMakerRegistry: a null maker is refused (0x80000046).
  oru::result_t AddDecisionMaker(IAlertShowDecisionMaker* decision_maker) override;

  // IShouldShowAlert
  oru::result_t ShouldShowAlert(const TaskDescriptor* task, const AlertRequestView* request,
                                IAlertPostponeObserver* observer) override;

  // IAskActionShowVetoEvents
  bool ShouldShowAskAction(uint32_t action_id, cSerializable* action) override;

  // bl_lib::IProductGoingToStopEvents: wakes every waiting alert, cancelled.
  void OnProductGoingToStop() override;

 private:
  ~ShouldShowAlertLogic() override = default;

  std::vector<oru::objptr_t<IAlertShowDecisionMaker>> Makers() const;
  // Whether a maker postponed the alert (and the wait for it has ended).
  bool PostponeStep(const TaskDescriptor* task, const AlertRequestView* request, IAlertPostponeObserver* observer);
  oru::result_t Decide(const TaskDescriptor* task, const AlertRequestView* request);
  bool IsHiddenByNotificationSettings(const AlertRequestView* request);
  // Calls the sinks of a bool event until one answers true.
  template <class E>
  void FireUntilTrue(product_platform::EventDispatcherSlot& slot,
                     bool (E::*operation)(const TaskDescriptor*, const AlertRequestView*), const TaskDescriptor* task,
                     const AlertRequestView* request);

  std::vector<oru::objptr_t<IAlertShowDecisionMaker>> m_makers;    // under state_lock()
  std::vector<oru::objptr_t<IAlertPostponeObserver>> m_postponed;  // under state_lock()
  bool m_stopping = false;                                         // under state_lock()
  product_platform::InterfaceSlot<INotificationSettingsProvider> m_settings_provider;
  product_platform::EventDispatcherSlot m_will_be_shown;
  product_platform::EventDispatcherSlot m_show_query;
  product_platform::EventDispatcherSlot m_decision_starting;
  product_platform::EventDispatcherSlot m_default_action;
};

// What a maker that postpones an alert holds: Resume signals the alert's
// observer, and so does the last Release, so that an alert never stays
// postponed because its maker let the callback go.
class PostponeCallback final : public oru::ObjectImpl<IAlertPostponeCallback> {
 public:
  explicit PostponeCallback(IAlertPostponeObserver* observer)
      : m_observer(oru::objptr_t<IAlertPostponeObserver>::share(observer)) {}

  void Resume() override { m_observer->Signal(); }

 private:
  ~PostponeCallback() override { m_observer->Signal(); }

  oru::objptr_t<IAlertPostponeObserver> m_observer;
};

}  // namespace ui_bridge
