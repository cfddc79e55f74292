// NewsNotifications: whether a toast of unread news may be pushed now (not
// while balloons are silenced), and who hears when that answer changes.
//
// Threading: IsSuppressed takes no lock; the change handler compares and
// records the last announced answer under the logic's state lock and fires
// outside it, over a snapshot of the sinks.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "ipm/public/ipm_news.h"
#include "runtime/event_sink_list.h"

namespace ipm {

extern const product_platform::LogicRegistration kNewsNotificationsRegistration;

class NewsNotifications final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<INewsNotifications>,
          product_platform::Served<INewsNotificationsEventsSubscription>,
          product_platform::Sink<bl_lib::IBalloonSilentModeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit NewsNotifications(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  bool IsSuppressed() override;
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;
  void OnSilentModeEnded() override;

 private:
  ~NewsNotifications() override = default;

  product_platform::InterfaceSlot<bl_lib::IBalloonSilentMode> m_silent_mode;
  product_platform::EventSinkList m_sinks;
  bool m_announced = false;    // under state_lock()
  bool m_should_show = false;  // under state_lock()
};

}  // namespace ipm
