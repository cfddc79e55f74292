// DisplayUsageWatcher ("uin.DisplayUsageWatcher", class id 0x567C601D):
// asks once a minute whether some application keeps the display on (a video
// player, a presentation) and reports each change to the user activities as
// the display-usage activity, which the busy-user handling reads. It starts
// polling when the delayed start-up begins.
//
// Threading: the poll runs on the host timer's thread, the configuration
// handler on the event's; both take the state lock. The report runs outside
// it, on the logic's asynchronous execution, so the timer never waits for
// the user activities.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace diagnostics {

inline constexpr oru::clsid_t kDisplayUsageWatcherClassId = 0x567C601D;
inline constexpr const char* kDisplayUsageWatcherSource = "zad_platform/src/bl_lib/logic/display_usage_watcher";
inline constexpr uint32_t kDisplayUsagePollPeriodMs = 60'000;
// Bit 0 of the untracked-activity mask: display usage is not tracked.
inline constexpr uint16_t kDisplayUsageUntracked = 0x1;

extern const product_platform::LogicRegistration kDisplayUsageWatcherRegistration;

class DisplayUsageWatcher final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit DisplayUsageWatcher(product_platform::LogicContext* context);

  // Fetches the user activities.
  void AcquireDependencies() override;

  // OnUpdatableConfigurationChanged with the mask 0.
  void OnDelayedStartup() override;

  // Nothing while the product stops. Bit 0 of the mask reports the display
  // as not in use at once (a poll armed before keeps running); otherwise the
  // poll is armed every 60 s. A missing timer is traced, nothing armed.
  void OnUpdatableConfigurationChanged(uint16_t mask);
  // One poll: a change of the display's state is traced and reported.
  void PollDisplayUsage();
  // Slot 6 of the user activities: any session, display usage, the flag.
  void ReportDisplayUsage(bool in_use);

 private:
  class PollCallback;

  // Stops the armed poll and waits for one in progress.
  ~DisplayUsageWatcher() override;

  IUserActivities* UserActivities();

  product_platform::InterfaceSlot<IUserActivities> m_user_activities;
  oru::objptr_t<oru::IRunnable> m_poll;  // under the state lock
  uint32_t m_last_state = 0;             // under the state lock
};

}  // namespace diagnostics
