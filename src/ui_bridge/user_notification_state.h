// UserNotificationState ("uin.UserNotificationState", class id 0x4DE738A0):
// turns the Windows user-notification state a user-interface client observes
// in its session into the user activities "busy" (busy, full-screen Direct3D,
// presentation) and "quiet time" of the user-activities logic. A client may
// report only for its own session: a call impersonating a client of another
// session is refused with 0x80000045.
//
// Threading: any thread; the logic keeps no state but its interface slot.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "ui_bridge/public/user_notification_state.h"

namespace ui_bridge {

extern const product_platform::LogicRegistration kUserNotificationStateRegistration;

class UserNotificationState final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUserNotificationState>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit UserNotificationState(product_platform::LogicContext* context)
      : LogicImpl(context, "uin.UserNotificationState") {}

  // Looks up the user activities.
  void AcquireDependencies() override;

  oru::result_t OnUserStateChanged(GuiId client, uint32_t state) override;

  // Traces the untracked activity mask, which this event does not bring.
  void OnDelayedStartup() override;

 private:
  ~UserNotificationState() override = default;

  product_platform::InterfaceSlot<IUserActivities> m_activities;
};

}  // namespace ui_bridge
