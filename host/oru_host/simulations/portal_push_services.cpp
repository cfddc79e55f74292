#include "oru_host/simulations/portal_push_services.h"

#include <utility>

#include "oru_host/framework/malloc_allocator.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

namespace {

std::string Text(const oru::string8_t& s) { return std::string(s.c_str(), s.size()); }

oru::IAllocator* Allocator() {
  static const oru::objptr_t<MallocAllocator> allocator = MallocAllocator::Create();
  return allocator.get();
}

// One attempt's controller: the attempt ends on the agent's thread.
class Controller final : public oru::UncountedObjectImpl<hbx::facade::IDeanonymizationController> {
 public:
  Controller(DeanonymizationSimulation* owner, oru::result_t wait_result)
      : m_owner(owner), m_wait_result(wait_result), m_done(win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr)) {}
  ~Controller() override { win32::CloseHandle(m_done); }

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t WaitForCompletion(uint32_t timeout_ms) override {
    if (m_wait_result < 0) return m_wait_result;
    const win32::DWORD waited = win32::WaitForSingleObjectEx(m_done, timeout_ms, win32::kFalse);
    return waited == win32::WAIT_OBJECT_0 ? oru::sOk : oru::sFalse;
  }
  oru::result_t Cancel() override {
    m_owner->Record("cancel");
    return oru::sOk;
  }
  void End() { win32::SetEvent(m_done); }

 private:
  DeanonymizationSimulation* m_owner;
  oru::result_t m_wait_result;
  win32::HANDLE m_done;
};

class Performer final : public oru::UncountedObjectImpl<hbx::facade::IDeanonymizationPerformer> {
 public:
  explicit Performer(DeanonymizationSimulation* owner) : m_owner(owner) {}

  oru::result_t Perform(const oru::string8_t& user_id, hbx::facade::IDeanonymizationCallback* callback,
                        hbx::facade::IDeanonymizationController** controller) override {
    if (controller == nullptr) return oru::eInvalidArgument;
    *controller = nullptr;
    const DeanonymizationAttemptScript script = m_owner->NextAttempt(Text(user_id));
    if (script.perform_result < 0) return script.perform_result;
    oru::objptr_t<Controller> made(new Controller(m_owner, script.wait_result));
    made->AddRef();
    *controller = made.get();
    if (script.outcome == DeanonymizationAttemptScript::Outcome::kNothing) return oru::sOk;
    oru::objptr_t<hbx::facade::IDeanonymizationCallback> held =
        oru::objptr_t<hbx::facade::IDeanonymizationCallback>::share(callback);
    m_owner->agent()->RunOnAgentThread([held, made, script] {
      if (script.outcome == DeanonymizationAttemptScript::Outcome::kSuccess) {
        held->OnSuccess();
      } else {
        held->OnError(script.error, script.retry ? &*script.retry : nullptr);
      }
      made->End();
    });
    return oru::sOk;
  }

 private:
  DeanonymizationSimulation* m_owner;
};

}  // namespace

// --- XmppTransportSimulation ---

oru::result_t XmppTransportSimulation::Send(const oru::anydescrptr_holder_t<>& message,
                                            const hbx::xmpp::XmppSendOptions& options, const oru::string8_t& id) {
  std::lock_guard lock(m_mutex);
  SentMessage sent{Text(id), options, {}};
  sent.message.assign(message, Allocator());
  m_sent.push_back(std::move(sent));
  return m_send_result;
}

oru::result_t XmppTransportSimulation::Cancel(const oru::string8_t& id) {
  std::lock_guard lock(m_mutex);
  m_cancelled.push_back(Text(id));
  return m_cancel_result;
}

oru::result_t XmppTransportSimulation::GetServerDomain(oru::string8_t* domain) {
  if (domain == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  *domain = m_domain.c_str();
  return oru::sOk;
}

void XmppTransportSimulation::SetSendResult(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_send_result = result;
}

void XmppTransportSimulation::SetCancelResult(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_cancel_result = result;
}

void XmppTransportSimulation::SetServerDomain(const std::string& domain) {
  std::lock_guard lock(m_mutex);
  m_domain = domain;
}

std::vector<XmppTransportSimulation::SentMessage> XmppTransportSimulation::Sent() const {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

std::vector<std::string> XmppTransportSimulation::Cancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

std::vector<oru::result_t> XmppTransportSimulation::FireMessage(const std::string& id, const std::string& from_jid,
                                                                const oru::anydescrptr_holder_t<>& message) {
  std::vector<oru::result_t> results;
  const oru::string8_t id8(id.c_str());
  const oru::string8_t from8(from_jid.c_str());
  for (oru::IObject* sink : sinks().TakeSnapshot()) {
    results.push_back(static_cast<hbx::xmpp::IXmppMessageEvents*>(sink)->OnMessage(id8, from8, message));
  }
  return results;
}

std::vector<oru::result_t> XmppTransportSimulation::FireAck(const std::string& id) {
  std::vector<oru::result_t> results;
  const oru::string8_t id8(id.c_str());
  for (oru::IObject* sink : sinks().TakeSnapshot()) {
    results.push_back(static_cast<hbx::xmpp::IXmppMessageEvents*>(sink)->OnAck(id8));
  }
  return results;
}

std::vector<oru::result_t> XmppTransportSimulation::FireResult(const std::string& id, int32_t result) {
  std::vector<oru::result_t> results;
  const oru::string8_t id8(id.c_str());
  for (oru::IObject* sink : sinks().TakeSnapshot()) {
    results.push_back(static_cast<hbx::xmpp::IXmppMessageEvents*>(sink)->OnResult(id8, result));
  }
  return results;
}

// --- QrProviderSimulation ---

oru::result_t QrProviderSimulation::RequestDynamicQrCode(hbx::IHbxClient*, const bool&,
                                                         hbx::IQrCodeCallbackControl* control, uint32_t parameter) {
  if (control == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  m_parameters.push_back(parameter);
  if (m_result < 0 || m_outcome == Outcome::kNothing) return m_result;
  oru::objptr_t<hbx::IQrCodeCallbackControl> held = oru::objptr_t<hbx::IQrCodeCallbackControl>::share(control);
  const Outcome outcome = m_outcome;
  const hbx::QrCode code = m_code;
  m_agent->RunOnAgentThread([held, outcome, code] {
    if (outcome == Outcome::kCode) {
      held->OnQrCode(code);
    } else {
      held->OnFailed();
    }
  });
  return m_result;
}

void QrProviderSimulation::SetScript(oru::result_t result, Outcome outcome, const hbx::QrCode& code) {
  std::lock_guard lock(m_mutex);
  m_result = result;
  m_outcome = outcome;
  m_code = code;
}

std::vector<uint32_t> QrProviderSimulation::Parameters() const {
  std::lock_guard lock(m_mutex);
  return m_parameters;
}

// --- DeanonymizationSimulation ---

oru::result_t DeanonymizationSimulation::CreatePerformer(hbx::IHbxClient* agent, const oru::string8_t&,
                                                         hbx::facade::IDeanonymizationPerformer** performer) {
  if (agent == nullptr || performer == nullptr) return oru::eInvalidArgument;
  Record("token");
  *performer = new Performer(this);
  return oru::sOk;
}

oru::result_t DeanonymizationSimulation::CreatePerformer(hbx::IHbxClient* agent,
                                                         hbx::facade::IDeanonymizationPerformer** performer) {
  if (agent == nullptr || performer == nullptr) return oru::eInvalidArgument;
  Record("id");
  *performer = new Performer(this);
  return oru::sOk;
}

void DeanonymizationSimulation::SetAttempts(std::vector<DeanonymizationAttemptScript> attempts) {
  std::lock_guard lock(m_mutex);
  m_attempts = std::move(attempts);
  m_next = 0;
}

std::vector<std::string> DeanonymizationSimulation::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

DeanonymizationAttemptScript DeanonymizationSimulation::NextAttempt(const std::string& user_id) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back("attempt " + user_id);
  if (m_attempts.empty()) return DeanonymizationAttemptScript();
  const DeanonymizationAttemptScript script = m_attempts[std::min(m_next, m_attempts.size() - 1)];
  ++m_next;
  return script;
}

void DeanonymizationSimulation::Record(const std::string& call) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(call);
}

oru::result_t RegisterPortalPushServices(ServiceLocator& locator, PortalAgent* agent, PortalPushServices* out) {
  PortalPushServices made;
  made.transport.attach(new XmppTransportSimulation());
  made.qr.attach(new QrProviderSimulation(agent));
  made.deanonymization.attach(new DeanonymizationSimulation(agent));
  const std::pair<oru::iid_t, oru::IObject*> rows[] = {
      {hbx::xmpp::IXmppTransport::iid, static_cast<hbx::xmpp::IXmppTransport*>(made.transport.get())},
      {hbx::xmpp::IXmppServerIdentity::iid, static_cast<hbx::xmpp::IXmppServerIdentity*>(made.transport.get())},
      {hbx::xmpp::IXmppMessageEventsSubscription::iid,
       static_cast<hbx::xmpp::IXmppMessageEventsSubscription*>(made.transport.get())},
      {hbx::IHbxQrCodeProvider::iid, made.qr.get()},
      {hbx::facade::IDeanonymizationByTokenFactory::iid,
       static_cast<hbx::facade::IDeanonymizationByTokenFactory*>(made.deanonymization.get())},
      {hbx::facade::IDeanonymizationByIdFactory::iid,
       static_cast<hbx::facade::IDeanonymizationByIdFactory*>(made.deanonymization.get())},
  };
  for (const auto& [iid, object] : rows) {
    const oru::result_t rc = locator.Register(iid, object);
    if (oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = made;
  return oru::sOk;
}

}  // namespace oru_host
