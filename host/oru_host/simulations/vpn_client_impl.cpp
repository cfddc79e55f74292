#include "oru_host/simulations/vpn_client_impl.h"

#include <utility>

#include "runtime/result.h"

namespace oru_host {

namespace {

// One timer call of a report.
class DeferredReport final : public oru::UncountedObjectImpl<oru::IRunnable> {
 public:
  explicit DeferredReport(std::function<void()> reports) : m_reports(std::move(reports)) {}
  oru::result_t Run() override {
    m_reports();
    return oru::sOk;
  }

 private:
  ~DeferredReport() override = default;
  std::function<void()> m_reports;
};

// One request to the service: its answer runs exactly once, with 0 when the
// script delivers it, or with 0x80000051 when the request is cancelled first.
class ServiceOperation final : public oru::UncountedObjectImpl<vpn::IVpnServiceOperation> {
 public:
  using Answer = std::function<void(oru::result_t cancelled)>;
  ServiceOperation(Answer answer, std::shared_ptr<std::atomic<uint32_t>> pending)
      : m_answer(std::move(answer)), m_pending(std::move(pending)) {
    ++*m_pending;
  }

  oru::result_t Cancel() override {
    Deliver(kOperationCancelled);
    return oru::sOk;
  }

  void Deliver(oru::result_t cancelled) {
    Answer answer;
    {
      std::lock_guard hold(m_mutex);
      answer = std::move(m_answer);
      m_answer = nullptr;
    }
    if (!answer) return;
    --*m_pending;
    answer(cancelled);
  }

 private:
  static constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
  ~ServiceOperation() override = default;

  std::mutex m_mutex;
  Answer m_answer;
  std::shared_ptr<std::atomic<uint32_t>> m_pending;
};

}  // namespace

oru::result_t VpnClientImpl::StartOperation(const ServiceScript& script, std::function<void(oru::result_t)> answer,
                                            vpn::IVpnServiceOperation** operation) {
  const oru::objptr_t<ServiceOperation> request(new ServiceOperation(std::move(answer), m_pending));
  using Delivery = ServiceScript::Delivery;
  if (script.delivery == Delivery::kInline || (script.delivery == Delivery::kDelayed && !m_timer)) {
    request->Deliver(oru::sOk);
  } else if (script.delivery == Delivery::kDelayed) {
    const oru::objptr_t<DeferredReport> deferred(new DeferredReport([request] { request->Deliver(oru::sOk); }));
    m_timer->Set(deferred.get(), script.delay_ms);
  }
  *operation = oru::objptr_t<ServiceOperation>(request).detach();
  return oru::sOk;
}

oru::result_t VpnClientImpl::RequestRegions(vpn::IRegionsRequestCallback* callback,
                                            vpn::IVpnServiceOperation** operation) {
  if (callback == nullptr || operation == nullptr) return oru::eInvalidArgument;
  *operation = nullptr;
  VpnRegionsScript script;
  {
    std::lock_guard hold(m_mutex);
    script = m_regions_script;
    if (script.request_result < 0) return script.request_result;
    ++m_regions_requests;
  }
  const oru::objptr_t<vpn::IRegionsRequestCallback> keep = oru::objptr_t<vpn::IRegionsRequestCallback>::share(callback);
  return StartOperation(
      script,
      [keep, script](oru::result_t cancelled) {
        if (cancelled < 0 || script.outcome < 0) {
          keep->OnFailed(cancelled < 0 ? cancelled : script.outcome);
          return;
        }
        vpn::RegionList list;
        for (const auto& [name, flag] : script.regions) {
          list.push_back(vpn::RegionEntry{oru::string8_t(name.c_str()), flag});
        }
        keep->OnCompleted(list);
      },
      operation);
}

oru::result_t VpnClientImpl::CheckVpnServerAvailability(const vpn::VpnServerCheckRequest& request,
                                                        vpn::IVpnServerCheckCallback* callback,
                                                        vpn::IVpnServiceOperation** operation) {
  if (callback == nullptr || operation == nullptr) return oru::eInvalidArgument;
  *operation = nullptr;
  ServiceScript script;
  {
    std::lock_guard hold(m_mutex);
    script = m_check_script;
    if (script.request_result < 0) return script.request_result;
    m_checks.push_back(request);
  }
  const oru::objptr_t<vpn::IVpnServerCheckCallback> keep = oru::objptr_t<vpn::IVpnServerCheckCallback>::share(callback);
  return StartOperation(
      script,
      [keep, script](oru::result_t cancelled) {
        if (cancelled < 0 || script.outcome < 0) {
          keep->OnFailed(cancelled < 0 ? cancelled : script.outcome);
          return;
        }
        keep->OnCompleted();
      },
      operation);
}

void VpnClientImpl::SetCheckScript(const ServiceScript& script) {
  std::lock_guard hold(m_mutex);
  m_check_script = script;
}

std::vector<vpn::VpnServerCheckRequest> VpnClientImpl::Checks() const {
  std::lock_guard hold(m_mutex);
  return m_checks;
}

void VpnClientImpl::SetRegionsScript(const VpnRegionsScript& script) {
  std::lock_guard hold(m_mutex);
  m_regions_script = script;
}

uint32_t VpnClientImpl::RegionsRequests() const {
  std::lock_guard hold(m_mutex);
  return m_regions_requests;
}

uint32_t VpnClientImpl::PendingOperations() const { return m_pending->load(); }

oru::objptr_t<VpnClientImpl> VpnClientImpl::Create(ITimer* timer) {
  return oru::objptr_t<VpnClientImpl>(new VpnClientImpl(timer));
}

VpnClientImpl::VpnClientImpl(ITimer* timer) : m_timer(oru::objptr_t<ITimer>::share(timer)) {}

oru::result_t VpnClientImpl::CreateConnection(const vpn::VpnEngineParameters& parameters,
                                              vpn::IVpnClientCallback* callback, vpn::IVpnEngineConnection** out) {
  if (callback == nullptr || out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  TaskConfigurator configurator;
  {
    std::lock_guard hold(m_mutex);
    configurator = m_configurator;
  }
  // Outside the lock: the subscribers may call back into the engine.
  if (configurator) std::call_once(m_task_made, [&] { (void)MakeTaskSettings(configurator); });
  std::lock_guard hold(m_mutex);
  if (m_script.create_result < 0) return m_script.create_result;
  m_parameters.push_back(parameters);
  m_last = new VpnEngineConnectionSimulation(this, callback, parameters);
  *out = m_last;
  return oru::sOk;
}

void VpnClientImpl::SetScript(const VpnClientScript& script) {
  std::lock_guard hold(m_mutex);
  m_script = script;
}

VpnClientScript VpnClientImpl::Script() const {
  std::lock_guard hold(m_mutex);
  return m_script;
}

std::vector<vpn::VpnEngineParameters> VpnClientImpl::Parameters() const {
  std::lock_guard hold(m_mutex);
  return m_parameters;
}

oru::objptr_t<VpnEngineConnectionSimulation> VpnClientImpl::LastConnection() const {
  std::lock_guard hold(m_mutex);
  return oru::objptr_t<VpnEngineConnectionSimulation>::share(m_last);
}

void VpnClientImpl::Forget(VpnEngineConnectionSimulation* connection) {
  std::lock_guard hold(m_mutex);
  if (m_last == connection) m_last = nullptr;
}

oru::result_t VpnClientImpl::MakeTaskSettings(
    const std::function<oru::result_t(const char16_t* name, const oru::anydescrptr_holder_t<>* settings)>&
        configure) {
  vpn::VpnClientTaskSettings settings;
  const oru::anydescrptr_holder_t<> holder(&settings, &vpn::kVpnClientTaskSettingsDescriptor, nullptr);
  const oru::result_t rc = configure ? configure(vpn::kVpnClientImplTaskName, &holder) : oru::sOk;
  if (rc < 0) return rc;
  std::lock_guard hold(m_mutex);
  m_task_settings = settings;
  return oru::sOk;
}

void VpnClientImpl::SetTaskConfigurator(TaskConfigurator configurator) {
  std::lock_guard hold(m_mutex);
  m_configurator = std::move(configurator);
}

vpn::VpnClientTaskSettings VpnClientImpl::TaskSettings() const {
  std::lock_guard hold(m_mutex);
  return m_task_settings;
}

VpnEngineConnectionSimulation::VpnEngineConnectionSimulation(VpnClientImpl* client,
                                                             vpn::IVpnClientCallback* callback,
                                                             const vpn::VpnEngineParameters& parameters)
    : m_client(oru::objptr_t<VpnClientImpl>::share(client)),
      m_callback(oru::objptr_t<vpn::IVpnClientCallback>::share(callback)),
      m_parameters(parameters) {}

VpnEngineConnectionSimulation::~VpnEngineConnectionSimulation() { m_client->Forget(this); }

void VpnEngineConnectionSimulation::Deliver(std::function<void()> reports) {
  const VpnClientScript script = m_client->Script();
  ITimer* timer = m_client->timer();
  if (script.inline_reports || timer == nullptr) {
    reports();
    return;
  }
  const oru::objptr_t<DeferredReport> deferred(new DeferredReport(std::move(reports)));
  timer->Set(deferred.get(), script.delay_ms);
}

void VpnEngineConnectionSimulation::Report(vpn::VpnConnectionState state, vpn::VpnStateReason reason,
                                           const oru::string8_t& message) {
  // A tunnel that fell into blocking mode is down too: starting it again
  // is how it is restored.
  if (state == vpn::vpn_state::kDisconnected || state == vpn::vpn_state::kTrafficLeakPrevention) {
    std::lock_guard hold(m_mutex);
    m_running = false;
  }
  m_callback->OnConnectionStateChanged(state, reason, message);
}

oru::result_t VpnEngineConnectionSimulation::StartConnecting() {
  const VpnClientScript script = m_client->Script();
  uint32_t number = 0;
  {
    std::lock_guard hold(m_mutex);
    if (m_running) return vpn::kVpnAlreadyRunning;
    if (script.start_result < 0) return script.start_result;
    m_running = true;
    number = ++m_starts;
  }
  const oru::objptr_t<VpnEngineConnectionSimulation> self = oru::objptr_t<VpnEngineConnectionSimulation>::share(this);
  Deliver([self, script, number] {
    vpn::VpnConnectionAttempt attempt;
    attempt.number = number;
    attempt.region = self->m_parameters.region;
    self->m_callback->OnConnectionAttemptStarted(attempt);
    self->Report(vpn::vpn_state::kConnecting, vpn::vpn_state_reason::kClientRequest);
    self->Report(script.outcome, script.outcome_reason, script.outcome_message);
  });
  return oru::sOk;
}

oru::result_t VpnEngineConnectionSimulation::GetConnectionInfo(vpn::VpnConnectionInfo* info) {
  if (info == nullptr) return oru::eInvalidArgument;
  const VpnClientScript script = m_client->Script();
  for (size_t i = 0; i < 4; ++i) info->engineWords[i] = script.engine_words[i];
  return oru::sOk;
}

oru::result_t VpnEngineConnectionSimulation::Disconnect(vpn::VpnStateReason reason) {
  const VpnClientScript script = m_client->Script();
  {
    std::lock_guard hold(m_mutex);
    m_disconnect_reasons.push_back(reason);
  }
  if (script.disconnect_result < 0) return script.disconnect_result;
  if (script.disconnect_reports) {
    const oru::objptr_t<VpnEngineConnectionSimulation> self =
        oru::objptr_t<VpnEngineConnectionSimulation>::share(this);
    Deliver([self, reason] { self->Report(vpn::vpn_state::kDisconnected, reason); });
  }
  return oru::sOk;
}

uint32_t VpnEngineConnectionSimulation::StartCount() const {
  std::lock_guard hold(m_mutex);
  return m_starts;
}

std::vector<vpn::VpnStateReason> VpnEngineConnectionSimulation::DisconnectReasons() const {
  std::lock_guard hold(m_mutex);
  return m_disconnect_reasons;
}

bool VpnEngineConnectionSimulation::Running() const {
  std::lock_guard hold(m_mutex);
  return m_running;
}

oru::result_t RegisterVpnClientImpl(ServiceLocator& locator, oru::objptr_t<VpnClientImpl>* out) {
  oru::objptr_t<ITimer> timer;
  if (locator.GetInterface(ITimer::iid, 0, timer.put_void()) < 0) timer.reset();
  auto client = VpnClientImpl::Create(timer.get());
  oru::result_t rc = locator.Register(vpn::IVpnClient::iid, static_cast<vpn::IVpnClient*>(client.get()));
  if (rc < 0) return rc;
  rc = locator.Register(vpn::IVpnServerAvailabilityService::iid,
                        static_cast<vpn::IVpnServerAvailabilityService*>(client.get()));
  if (rc < 0) return rc;
  if (out != nullptr) *out = std::move(client);
  return oru::sOk;
}

}  // namespace oru_host
