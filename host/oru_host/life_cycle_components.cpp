#include "oru_host/life_cycle_components.h"

#include <utility>

#include "oru_host/host_scheduler.h"
#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<LifeCycleHost> LifeCycleHost::Create() { return oru::objptr_t<LifeCycleHost>(new LifeCycleHost()); }

oru::result_t LifeCycleHost::SetAutoStart(uint32_t mode) {
  m_auto_start_mode = mode;
  ++m_auto_start_calls;
  return oru::sOk;
}

oru::result_t LifeCycleHost::Reserved4() { return oru::eNotImplemented; }

oru::result_t LifeCycleHost::OnProductStopping() {
  ++m_stopping_calls;
  return oru::sOk;
}

oru::result_t LifeCycleHost::IsServiceMode() {
  ++m_service_mode_calls;
  return oru::sOk;
}

oru::result_t LifeCycleHost::OnLongRunStop() {
  ++m_long_run_stop_calls;
  return oru::sOk;
}

oru::result_t RegisterLifeCycleComponents(ServiceLocator& locator, const LifeCycleComponentsOptions& options,
                                          LifeCycleComponents* out) {
  LifeCycleComponents made{LifeCycleHost::Create(), PowerEventsSource::Create(), TracesEnabledSource::Create()};
  LifeCycleHost* host = made.host.get();
  const struct {
    oru::iid_t iid;
    oru::IObject* component;
  } entries[] = {
      {bl_lib::IHostServiceControl::iid, static_cast<bl_lib::IHostServiceControl*>(host)},
      {bl_lib::IHostLifeCycleComponent::iid, static_cast<bl_lib::IHostLifeCycleComponent*>(host)},
      {bl_lib::IReportDb::iid, static_cast<bl_lib::IReportDb*>(host)},
      {bl_lib::IHostLongRunStop::iid, static_cast<bl_lib::IHostLongRunStop*>(host)},
      {bl_lib::IPowerEventsSubscription::iid, static_cast<bl_lib::IPowerEventsSubscription*>(made.power.get())},
      {bl_lib::IHostTracesEnabledSubscription::iid,
       static_cast<bl_lib::IHostTracesEnabledSubscription*>(made.traces.get())},
  };
  for (const auto& entry : entries) {
    const oru::result_t rc = locator.Register(entry.iid, entry.component);
    if (oru::Failed(rc)) return rc;
  }
  if (options.start_stages) {
    const oru::result_t rc =
        locator.Register(bl_lib::IHostStartStages::iid, static_cast<bl_lib::IHostStartStages*>(host));
    if (oru::Failed(rc)) return rc;
  }
  if (const oru::result_t rc = RegisterHostScheduler(locator); oru::Failed(rc)) return rc;
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
