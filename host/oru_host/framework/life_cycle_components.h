// The host components the product's life cycle reaches by interface id: the
// service control of the Windows service that hosts the product (0x25AD8470),
// the component the life cycle only creates (0x28694238), the report
// database (IReportDb 0xBD7DEE72, report_db_host.h), the long-run stop
// notice (0x1AB5768A), the power events (subscription 0x3A264104) and the
// traces-enabled events (subscription 0x495457A7), the power-save
// notifications (0x0663C521), the trace-channel switches (0x6D7DDEA4) and
// the system's uptimes (0x55398936), and the cloud-network client
// (dnx_client.h) with its structure serializer 0x08C25A9C. The start stages
// (0x4DC285EB) are offered only when asked for: a host that offers them must
// fire stage 1 through the business logic's own dispatcher, which only
// tests can do.
//
// The components count the calls they get and answer 0; the service control
// keeps every start mode it was given and can be made to refuse the next
// calls. Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/ui/ui_load_control.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/network/dnx_client.h"
#include "oru_host/storage/report_db_host.h"
#include "oru_host/ui_transport/notification_components.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/trace_channels.h"

namespace oru_host {

class LifeCycleHost final
    : public oru::UncountedObjectImpl<bl_lib::IHostServiceControl, bl_lib::IHostLifeCycleComponent,
                                      bl_lib::IHostLongRunStop, bl_lib::IHostStartStages> {
 public:
  static oru::objptr_t<LifeCycleHost> Create();

  // Kept (also when refused); 0 unless a refusal is pending.
  oru::result_t SetAutoStartMode(bool auto_start) override;
  // Not offered by this host: 0x80000043.
  oru::result_t Reserved4() override;
  oru::result_t OnProductStopping() override;
  // Always service mode.
  oru::result_t IsServiceMode() override;
  oru::result_t OnLongRunStop() override;

  // Every start mode asked for, in order.
  std::vector<bool> AutoStartModes() const;
  uint32_t AutoStartCalls() const;
  // The next `times` calls of SetAutoStartMode answer `result`.
  void FailAutoStartMode(uint32_t times, oru::result_t result);
  uint32_t StoppingCalls() const noexcept { return m_stopping_calls.load(); }
  uint32_t ServiceModeCalls() const noexcept { return m_service_mode_calls.load(); }
  uint32_t LongRunStopCalls() const noexcept { return m_long_run_stop_calls.load(); }

 private:
  LifeCycleHost() = default;
  ~LifeCycleHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<bool> m_auto_start_modes;
  uint32_t m_auto_start_failures = 0;
  oru::result_t m_auto_start_failure = 0;
  std::atomic<uint32_t> m_stopping_calls{0};
  std::atomic<uint32_t> m_service_mode_calls{0};
  std::atomic<uint32_t> m_long_run_stop_calls{0};
};

// An event source of the host behind its own subscription interface.
template <class Subscription>
class HostEventSource final : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<Subscription>> {
 public:
  static oru::objptr_t<HostEventSource> Create() { return oru::objptr_t<HostEventSource>(new HostEventSource()); }

  // Calls `operation` on every subscribed sink, in subscription order, on
  // this thread, each sink given the same values; a sink's exception does
  // not keep the others from it. Answers how many sinks were called.
  template <class Events, class R, class... Params, class... Args>
  uint32_t Signal(R (Events::*operation)(Params...), Args... args) {
    uint32_t called = 0;
    for (oru::IObject* sink : this->sinks().TakeSnapshot()) {
      try {
        (static_cast<Events*>(sink)->*operation)(args...);
      } catch (...) {
      }
      ++called;
    }
    return called;
  }

 private:
  HostEventSource() = default;
  ~HostEventSource() override = default;
};

using PowerEventsSource = HostEventSource<bl_lib::IPowerEventsSubscription>;
using TracesEnabledSource = HostEventSource<bl_lib::IHostTracesEnabledSubscription>;
// Signals ISessionChangeEvents::OnSessionChange (code, session key).
using SessionChangeSource = HostEventSource<product_platform::ISessionChangeEventsSubscription>;
// Signals bl_lib::IPowerSaveModeEvents::OnPowerSaveModeChanged (1 enter, 2 leave).
using PowerSaveSource = HostEventSource<bl_lib::IPowerSaveModeSubscription>;
// Signals ITraceChannelEvents::OnChannelEnabled / OnChannelDisabled (channel id).
using TraceChannelSource = HostEventSource<ITraceChannelSource>;

struct LifeCycleComponentsOptions {
  // Offer 0x4DC285EB (tests only).
  bool start_stages = false;
  // The report database's file ("reports.db" in the data folder); the
  // default keeps it in memory.
  std::string report_db_path = ":memory:";
  // When given, why the report database could not be opened, if it could
  // not (left empty otherwise).
  std::string* report_db_failure = nullptr;
};

// What RegisterLifeCycleComponents made, for the host to signal and inspect.
struct LifeCycleComponents {
  oru::objptr_t<LifeCycleHost> host;
  oru::objptr_t<PowerEventsSource> power;
  oru::objptr_t<TracesEnabledSource> traces;
  oru::objptr_t<SessionChangeSource> sessions;
  oru::objptr_t<PowerSaveSource> power_save;
  oru::objptr_t<TraceChannelSource> trace_channels;
  oru::objptr_t<SystemUptimeHost> uptime;
  // The cloud-network client, registered with the rest.
  oru::objptr_t<DnxClientHost> dnx{};
  oru::objptr_t<ReportDbHost> report_db{};

  // The computer woke up: the wake-up time moves first, so every power sink
  // told of it reads the new one. Answers how many sinks were told.
  uint32_t SignalWakeUp() const;
};

// 0, or the first registration's failure. `out` (when given) receives the
// components.
oru::result_t RegisterLifeCycleComponents(ServiceLocator& locator,
                                          const LifeCycleComponentsOptions& options = LifeCycleComponentsOptions(),
                                          LifeCycleComponents* out = nullptr);

}  // namespace oru_host
