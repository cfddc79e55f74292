// The host's tunnel engine "VpnClientImpl" (IVpnClient 0x2D1FDECD) as a
// small simulation: it builds no tunnel, it reports what a script says. A
// connection's StartConnecting reports one attempt, Connecting, then the
// scripted outcome (once it ended Disconnected or TrafficLeakPrevention it
// may be started again; while running it answers 0x80000067); its Disconnect reports Disconnected with the reason it
// was given, fails, or never reports, as scripted. Reports come from inside
// the call, or from the host timer's thread after a scripted delay (on the
// installed clock). Without a script a connection is Connected at once.
//
// Host objects, not counted in the module object count. Thread-safe; no
// report is made under the simulation's lock.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "vpn/public/tunnel_engine.h"

namespace oru_host {

struct VpnClientScript {
  // What CreateConnection answers; a failure makes no connection.
  oru::result_t create_result = oru::sOk;
  // What StartConnecting answers; a failure reports nothing.
  oru::result_t start_result = oru::sOk;
  // The outcome StartConnecting reports after Connecting.
  vpn::VpnConnectionState outcome = vpn::vpn_state::kConnected;
  vpn::VpnStateReason outcome_reason = vpn::vpn_state_reason::kClientRequest;
  oru::string8_t outcome_message;
  // What Disconnect answers; `disconnect_reports` false: no report ever.
  oru::result_t disconnect_result = oru::sOk;
  bool disconnect_reports = true;
  // Reports from inside the call, else from the timer after `delay_ms`.
  bool inline_reports = true;
  uint32_t delay_ms = 0;
  // What GetConnectionInfo fills in.
  uint32_t engine_words[4] = {0, 0, 0, 0};
};

// How the service answers a request (regions or a server check). The one
// callback comes from inside the call, from the timer's thread after
// `delay_ms`, or only when the request is cancelled (OnFailed 0x80000051).
struct ServiceScript {
  enum class Delivery { kInline, kDelayed, kOnCancel };
  // What the call answers; a failure makes no request.
  oru::result_t request_result = oru::sOk;
  // A failure answers OnFailed with it, else OnCompleted.
  oru::result_t outcome = oru::sOk;
  Delivery delivery = Delivery::kInline;
  uint32_t delay_ms = 0;
};

struct VpnRegionsScript : ServiceScript {
  std::vector<std::pair<std::string, uint8_t>> regions;  // what OnCompleted hands out
};

class VpnEngineConnectionSimulation;

class VpnClientImpl final : public oru::UncountedObjectImpl<vpn::IVpnClient, vpn::IVpnServerAvailabilityService> {
 public:
  // Threaded reports go through `timer` (may be null: every report inline).
  static oru::objptr_t<VpnClientImpl> Create(ITimer* timer);

  // Null arguments: 0x80000046.
  oru::result_t RequestRegions(vpn::IRegionsRequestCallback* callback,
                               vpn::IVpnServiceOperation** operation) override;
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  // Records the parameters, or refuses with the script's code. A null
  // callback or out: 0x80000046.
  oru::result_t CreateConnection(const vpn::VpnEngineParameters& parameters, vpn::IVpnClientCallback* callback,
                                 vpn::IVpnEngineConnection** out) override;

  // IVpnServerAvailabilityService. Null arguments: 0x80000046.
  oru::result_t CheckVpnServerAvailability(const vpn::VpnServerCheckRequest& request,
                                           vpn::IVpnServerCheckCallback* callback,
                                           vpn::IVpnServiceOperation** operation) override;

  void SetRegionsScript(const VpnRegionsScript& script);
  void SetCheckScript(const ServiceScript& script);
  // Regions requests accepted so far; the checks accepted, in order; the
  // requests of either kind still unanswered.
  uint32_t RegionsRequests() const;
  std::vector<vpn::VpnServerCheckRequest> Checks() const;
  uint32_t PendingOperations() const;

  void SetScript(const VpnClientScript& script);
  VpnClientScript Script() const;
  std::vector<vpn::VpnEngineParameters> Parameters() const;
  // The connection made last, while it lives (null before the first).
  oru::objptr_t<VpnEngineConnectionSimulation> LastConnection() const;

  // The engine task's settings as the host makes the task: a fresh record
  // of 0x783AD6CD handed with the task's name to `configure` (the
  // service-configuration source), then kept.
  oru::result_t MakeTaskSettings(
      const std::function<oru::result_t(const char16_t* name, const oru::anydescrptr_holder_t<>* settings)>&
          configure);
  vpn::VpnClientTaskSettings TaskSettings() const;
  // The service-configuration source the task's settings go through; the
  // task is made, once, at the first connection, when the product that
  // customises it is running.
  using TaskConfigurator =
      std::function<oru::result_t(const char16_t* name, const oru::anydescrptr_holder_t<>* settings)>;
  void SetTaskConfigurator(TaskConfigurator configurator);

  ITimer* timer() const noexcept { return m_timer.get(); }

 private:
  friend class VpnEngineConnectionSimulation;
  explicit VpnClientImpl(ITimer* timer);
  ~VpnClientImpl() override = default;
  // A connection's end: it is no longer the last one.
  void Forget(VpnEngineConnectionSimulation* connection);
  oru::result_t StartOperation(const ServiceScript& script, std::function<void(oru::result_t)> answer,
                               vpn::IVpnServiceOperation** operation);

  oru::objptr_t<ITimer> m_timer;
  mutable std::mutex m_mutex;
  VpnClientScript m_script;
  VpnRegionsScript m_regions_script;
  uint32_t m_regions_requests = 0;
  ServiceScript m_check_script;
  std::vector<vpn::VpnServerCheckRequest> m_checks;
  // Shared with the operations, which may outlive the client.
  std::shared_ptr<std::atomic<uint32_t>> m_pending = std::make_shared<std::atomic<uint32_t>>(0);
  std::vector<vpn::VpnEngineParameters> m_parameters;
  // Not held: a connection holds its client, and its callback holds the
  // caller, who holds the connection.
  VpnEngineConnectionSimulation* m_last = nullptr;
  vpn::VpnClientTaskSettings m_task_settings;
  TaskConfigurator m_configurator;
  std::once_flag m_task_made;
};

class VpnEngineConnectionSimulation final : public oru::UncountedObjectImpl<vpn::IVpnEngineConnection> {
 public:
  oru::result_t StartConnecting() override;
  oru::result_t GetConnectionInfo(vpn::VpnConnectionInfo* info) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Disconnect(vpn::VpnStateReason reason) override;

  // A report of the engine, as the simulation makes it (tests script losses).
  void Report(vpn::VpnConnectionState state, vpn::VpnStateReason reason, const oru::string8_t& message = {});
  uint32_t StartCount() const;
  std::vector<vpn::VpnStateReason> DisconnectReasons() const;
  bool Running() const;

 private:
  friend class VpnClientImpl;
  VpnEngineConnectionSimulation(VpnClientImpl* client, vpn::IVpnClientCallback* callback,
                                const vpn::VpnEngineParameters& parameters);
  ~VpnEngineConnectionSimulation() override;

  // Runs `reports` inside the call or from the timer, as scripted.
  void Deliver(std::function<void()> reports);

  oru::objptr_t<VpnClientImpl> m_client;
  oru::objptr_t<vpn::IVpnClientCallback> m_callback;
  const vpn::VpnEngineParameters m_parameters;
  mutable std::mutex m_mutex;
  bool m_running = false;
  uint32_t m_starts = 0;
  std::vector<vpn::VpnStateReason> m_disconnect_reasons;
};

// Registers the engine's client with the locator, its reports on the
// locator's timer when it has one. 0, or the registration's failure.
oru::result_t RegisterVpnClientImpl(ServiceLocator& locator, oru::objptr_t<VpnClientImpl>* out = nullptr);

}  // namespace oru_host
