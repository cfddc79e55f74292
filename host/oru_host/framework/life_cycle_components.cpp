#include "oru_host/framework/life_cycle_components.h"

#include <utility>

#include "oru_host/framework/host_scheduler.h"
#include "oru_host/storage/structure_serializer.h"
#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<LifeCycleHost> LifeCycleHost::Create() { return oru::objptr_t<LifeCycleHost>(new LifeCycleHost()); }

oru::result_t LifeCycleHost::SetAutoStartMode(bool auto_start) {
  std::lock_guard lock(m_mutex);
  m_auto_start_modes.push_back(auto_start);
  if (m_auto_start_failures == 0) return oru::sOk;
  --m_auto_start_failures;
  return m_auto_start_failure;
}

std::vector<bool> LifeCycleHost::AutoStartModes() const {
  std::lock_guard lock(m_mutex);
  return m_auto_start_modes;
}

uint32_t LifeCycleHost::AutoStartCalls() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_auto_start_modes.size());
}

void LifeCycleHost::FailAutoStartMode(uint32_t times, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_auto_start_failures = times;
  m_auto_start_failure = result;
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

uint32_t LifeCycleComponents::SignalWakeUp() const {
  if (uptime) uptime->Resume();
  return power ? power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp) : 0;
}

oru::result_t RegisterLifeCycleComponents(ServiceLocator& locator, const LifeCycleComponentsOptions& options,
                                          LifeCycleComponents* out) {
  LifeCycleComponents made{LifeCycleHost::Create(),       PowerEventsSource::Create(), TracesEnabledSource::Create(),
                           SessionChangeSource::Create(), PowerSaveSource::Create(),   TraceChannelSource::Create(),
                           SystemUptimeHost::Create()};
  LifeCycleHost* host = made.host.get();
  const struct {
    oru::iid_t iid;
    oru::IObject* component;
  } entries[] = {
      {bl_lib::IHostServiceControl::iid, static_cast<bl_lib::IHostServiceControl*>(host)},
      {bl_lib::IHostLifeCycleComponent::iid, static_cast<bl_lib::IHostLifeCycleComponent*>(host)},
      {bl_lib::IHostLongRunStop::iid, static_cast<bl_lib::IHostLongRunStop*>(host)},
      {bl_lib::IPowerEventsSubscription::iid, static_cast<bl_lib::IPowerEventsSubscription*>(made.power.get())},
      {bl_lib::IHostTracesEnabledSubscription::iid,
       static_cast<bl_lib::IHostTracesEnabledSubscription*>(made.traces.get())},
      {product_platform::ISessionChangeEventsSubscription::iid,
       static_cast<product_platform::ISessionChangeEventsSubscription*>(made.sessions.get())},
      {bl_lib::IPowerSaveModeSubscription::iid, static_cast<bl_lib::IPowerSaveModeSubscription*>(made.power_save.get())},
      {ITraceChannelSource::iid, static_cast<ITraceChannelSource*>(made.trace_channels.get())},
      {system_services::ISystemUptime::iid, static_cast<system_services::ISystemUptime*>(made.uptime.get())},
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
  if (const oru::result_t rc = RegisterReportDb(locator, options.report_db_path, &made.report_db, options.report_db_failure);
      oru::Failed(rc))
    return rc;
  if (const oru::result_t rc = RegisterHostScheduler(locator); oru::Failed(rc)) return rc;
  if (const oru::result_t rc = RegisterDnxClient(locator, &made.dnx); oru::Failed(rc)) return rc;
  if (const oru::result_t rc = RegisterStructureSerializer(locator); oru::Failed(rc)) return rc;
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

}  // namespace oru_host
