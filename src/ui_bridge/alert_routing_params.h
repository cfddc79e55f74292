// AlertRoutingParams (class id 0x3F7455F4): routes an ask-action alert of
// the task manager to the user interface of the asking process's Windows
// session, unless the process is a service, whose alerts keep the default
// routing. It tells a service from a user process in session 0 by walking
// the process's ancestry with the host's process monitor (0x5553FB2B).
//
// Threading: SetRoutingParams runs on the firing thread; the logic keeps no
// state. The module-wide id of the service control manager's process is
// kept in an atomic once found.
#pragma once

#include <cstdint>

#include "contracts/processes/process_monitor.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/tm_events.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kAlertRoutingParamsClassId = 0x3F7455F4;
// The longest ancestry walked, past the starting process.
inline constexpr uint32_t kMaxAncestorSteps = 100;

extern const product_platform::LogicRegistration kAlertRoutingParamsRegistration;

// Forgets the service control manager's process id (for tests).
void ResetServicesProcessId() noexcept;

class AlertRoutingParams final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<IAskActionRoutingEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit AlertRoutingParams(product_platform::LogicContext* context)
      : LogicImpl(context, "AlertRoutingParams") {}

  void AcquireDependencies() override {}

  // A cAskActionParams, or a cCancelableAskAction around one, with a
  // process id routes the alert; anything else leaves `routing` as it is.
  void SetRoutingParams(cSerializable* action, GuiId* routing) override;

  // Sets `routing` to the default, then to the process's session unless the
  // process is a service. 0x80000063 without a process monitor, 0x80000046
  // when the nearest living ancestor cannot be found; else 0.
  oru::result_t Route(uint32_t process_id, GuiId* routing);

 private:
  ~AlertRoutingParams() override = default;

  bool IsService(IProcessMonitor& monitor, IMonitoredProcess& process);
  uint32_t ServicesProcessId(IProcessMonitor& monitor);
  oru::objptr_t<oru::ITracer> ModuleTracer();
};

}  // namespace ui_bridge
