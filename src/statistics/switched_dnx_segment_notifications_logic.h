// SwitchedDnxSegmentNotificationsLogic (class id 0xBE14DF34): the user
// interface's side of the segment monitor. A national segment reported by
// the monitor puts a notification into the user-interface queue, any other
// report takes it away, and a user's acceptance from the notification goes
// back to the monitor.
//
// Threading: events and calls on any thread only trace and post; the work
// runs on the logic's pipeline, so shows, removals and acceptances keep the
// order they arrived in.
#pragma once

#include <cstdint>

#include "contracts/ui/ui_notifications.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "statistics/public/dnx_client.h"

namespace dnx {

inline constexpr oru::clsid_t kSwitchedDnxSegmentNotificationsLogicClassId = 0xBE14DF34;
inline constexpr const char* kSwitchedDnxSegmentNotificationId =
    "SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment";
// The address of every user interface.
inline constexpr GuiId kAnyUserInterface{0xFFFFFFFE, 0xFFFFFFFF};

extern const product_platform::LogicRegistration kSwitchedDnxSegmentNotificationsLogicRegistration;

class SwitchedDnxSegmentNotificationsLogic final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IDnxSegmentAcceptedNotification>,
          product_platform::Sink<IDnxSegmentSwitchedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit SwitchedDnxSegmentNotificationsLogic(product_platform::LogicContext* context);

  // Fetches the queue and the monitor's acceptance.
  void AcquireDependencies() override;

  // IDnxSegmentAcceptedNotification: posted to the monitor; 0.
  oru::result_t OnSegmentAccepted(uint32_t kind, const oru::string8_t& name) override;

  // IDnxSegmentSwitchedEvents: the posting's answer (1 once stopping).
  oru::result_t OnDnxSegmentSwitched(uint32_t kind, const oru::string8_t& name) override;

 private:
  ~SwitchedDnxSegmentNotificationsLogic() override = default;

  void UpdateNotification(uint32_t kind, const oru::string8_t& name);

  product_platform::InterfaceSlot<bl_lib::IUINotificationQueue> m_queue;
  product_platform::InterfaceSlot<IDnxSegmentAcceptance> m_acceptance;
};

}  // namespace dnx
