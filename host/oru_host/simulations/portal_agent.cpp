#include "oru_host/simulations/portal_agent.h"

#include <utility>

#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

// The scripted outcome of a registration or removal, run by the agent's
// timer once the delay passed.
class PortalAgentOutcome final : public oru::UncountedObjectImpl<oru::IRunnable> {
 public:
  explicit PortalAgentOutcome(PortalAgent* agent) : m_agent(agent) {}

  oru::result_t Run() override {
    PortalAgent& agent = *m_agent;
    std::unique_lock lock(agent.m_mutex);
    const bool registration = agent.m_pending_registration;
    const PortalAgentScript script = agent.m_script;
    lock.unlock();
    if (!registration) {
      agent.SetStatus(hbx::kStatusNotRegistered);
      return oru::sOk;
    }
    switch (script.outcome) {
      case PortalAgentScript::Outcome::kConnect:
        agent.SetOwnerId(script.owner_id);
        agent.SetAnonymousState(hbx::kBoundToAccount);
        agent.SetStatus(hbx::kStatusConnected);
        break;
      case PortalAgentScript::Outcome::kFail: {
        const int32_t code = script.failure;
        agent.Queue([&agent, code] { agent.m_account_source->Signal(&hbx::IHbxAccountEvents::OnRegistrationFailed, code); });
        break;
      }
      case PortalAgentScript::Outcome::kNothing:
        break;
    }
    return oru::sOk;
  }

 private:
  PortalAgent* m_agent;
};

oru::objptr_t<PortalAgent> PortalAgent::Create() { return oru::objptr_t<PortalAgent>(new PortalAgent()); }

PortalAgent::PortalAgent()
    : m_status_source(HbxConnectionStatusSource::Create()),
      m_account_source(HbxAccountEventsSource::Create()),
      m_infrastructure_source(HbxInfrastructureSource::Create()),
      m_owner_source(HbxOwnerIdSource::Create()),
      m_error_source(HbxConnectionErrorSource::Create()),
      m_outcome(new PortalAgentOutcome(this)) {
  m_thread = std::thread([this] { EventLoop(); });
}

PortalAgent::~PortalAgent() {
  if (const oru::objptr_t<Timer> timer = OutcomeTimer(false)) timer->CancelAndWait(m_outcome.get());
  {
    std::lock_guard lock(m_queue_mutex);
    m_stopping = true;
    m_queue_changed.notify_all();
  }
  m_thread.join();
}

oru::objptr_t<Timer> PortalAgent::OutcomeTimer(bool make) {
  std::lock_guard lock(m_timer_mutex);
  // Made on the first outcome, so the clock it runs on is the one installed
  // then.
  if (!m_timer && make) m_timer = Timer::Create(nullptr);
  return m_timer;
}

oru::result_t PortalAgent::Record(const std::string& name, const std::string& arguments) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(name + arguments);
  const auto it = m_failures.find(name);
  return it != m_failures.end() ? it->second : oru::sOk;
}

std::vector<std::string> PortalAgent::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void PortalAgent::FailCall(const std::string& name, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  if (result == oru::sOk) {
    m_failures.erase(name);
  } else {
    m_failures[name] = result;
  }
}

void PortalAgent::SetScript(const PortalAgentScript& script) {
  std::lock_guard lock(m_mutex);
  m_script = script;
}

oru::result_t PortalAgent::GetConnectionStatus(uint32_t* status) {
  const oru::result_t rc = Record("GetConnectionStatus");
  if (oru::Failed(rc)) return rc;
  if (status == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  *status = m_status;
  return oru::sOk;
}

oru::result_t PortalAgent::QueryAccount(uint32_t* first, uint32_t* second) {
  const oru::result_t rc = Record("QueryAccount");
  if (oru::Failed(rc)) return rc;
  if (first == nullptr || second == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  *first = m_status;
  *second = m_anonymous_state;
  return oru::sOk;
}

oru::result_t PortalAgent::GetHbxOwnerId(oru::string16_t* owner_id) {
  const oru::result_t rc = Record("GetHbxOwnerId");
  if (oru::Failed(rc)) return rc;
  if (owner_id == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  owner_id->assign(m_owner_id.data(), static_cast<uint32_t>(m_owner_id.size()));
  return oru::sOk;
}

oru::result_t PortalAgent::GetUserId(oru::string8_t* user_id) {
  const oru::result_t rc = Record("GetUserId");
  if (oru::Failed(rc)) return rc;
  if (user_id == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  user_id->assign(m_user_id.c_str());
  return oru::sOk;
}

oru::result_t PortalAgent::Refresh() { return Record("Refresh"); }

oru::result_t PortalAgent::GetAnonymousState(uint32_t* state) {
  const oru::result_t rc = Record("GetAnonymousState");
  if (oru::Failed(rc)) return rc;
  if (state == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  *state = m_anonymous_state;
  return oru::sOk;
}

void PortalAgent::StartOutcome(bool registration) {
  uint32_t delay = 0;
  {
    std::lock_guard lock(m_mutex);
    m_pending_registration = registration;
    delay = m_script.delay_ms;
  }
  OutcomeTimer(true)->Set(m_outcome.get(), delay);
}

oru::result_t PortalAgent::RegisterByToken(const oru::string16_t& user_name, const oru::string8_t& token) {
  std::string arguments(1, ' ');
  arguments += Narrow(std::u16string(user_name.c_str(), user_name.size()));
  arguments += ' ';
  arguments += token.c_str();
  const oru::result_t rc = Record("RegisterByToken", arguments);
  if (oru::Failed(rc)) return rc;
  StartOutcome(true);
  return oru::sOk;
}

oru::result_t PortalAgent::RegisterByOneTimePassword(const oru::string16_t& user_name, const oru::string8_t& user_id,
                                                     const oru::string8_t& password) {
  std::string arguments(1, ' ');
  arguments += Narrow(std::u16string(user_name.c_str(), user_name.size()));
  for (const char* part : {user_id.c_str(), password.c_str()}) {
    arguments += ' ';
    arguments += part;
  }
  const oru::result_t rc = Record("RegisterByOneTimePassword", arguments);
  if (oru::Failed(rc)) return rc;
  StartOutcome(true);
  return oru::sOk;
}

oru::result_t PortalAgent::Unregister() {
  const oru::result_t rc = Record("Unregister");
  if (oru::Failed(rc)) return rc;
  StartOutcome(false);
  return oru::sOk;
}

oru::result_t PortalAgent::CancelConnection() {
  const oru::result_t rc = Record("CancelConnection");
  if (oru::Failed(rc)) return rc;
  if (const oru::objptr_t<Timer> timer = OutcomeTimer(false)) timer->Cancel(m_outcome.get());
  return oru::sOk;
}

oru::result_t PortalAgent::Initialize() { return Record("Initialize"); }

oru::result_t PortalAgent::Resume() {
  const oru::result_t rc = Record("Resume");
  if (oru::Succeeded(rc)) {
    std::lock_guard lock(m_mutex);
    m_paused = false;
  }
  return rc;
}

oru::result_t PortalAgent::Pause() {
  const oru::result_t rc = Record("Pause");
  if (oru::Succeeded(rc)) {
    std::lock_guard lock(m_mutex);
    m_paused = true;
  }
  return rc;
}

void PortalAgent::SetStatus(uint32_t status) {
  {
    std::lock_guard lock(m_mutex);
    m_status = status;
  }
  Queue([this, status] { m_status_source->Signal(&hbx::IHbxConnectionStatusEvents::OnConnectionStatusChanged, status); });
}

void PortalAgent::SetOwnerId(const std::u16string& owner_id) {
  {
    std::lock_guard lock(m_mutex);
    if (m_owner_id == owner_id) return;
    m_owner_id = owner_id;
  }
  Queue([this, owner_id] {
    const oru::string16_t id(owner_id.data(), static_cast<uint32_t>(owner_id.size()));
    m_owner_source->Signal(&hbx::IHbxOwnerIdEvents::OnOwnerIdChanged, id);
  });
}

void PortalAgent::SetAnonymousState(uint32_t state) {
  std::lock_guard lock(m_mutex);
  m_anonymous_state = state;
}

void PortalAgent::SetUserId(const std::string& user_id) {
  std::lock_guard lock(m_mutex);
  m_user_id = user_id;
}

void PortalAgent::ReportInfrastructureUnavailable() {
  Queue([this] { m_infrastructure_source->Signal(&hbx::IHbxInfrastructureEvents::OnHbxInfrastructureUnavailable); });
}

void PortalAgent::ReportConnectionError(int32_t code) {
  Queue([this, code] { m_error_source->Signal(&hbx::IHbxConnectionErrorEvents::OnConnectionError, code); });
}

void PortalAgent::ReportRegistrationFailed(int32_t code) {
  Queue([this, code] { m_account_source->Signal(&hbx::IHbxAccountEvents::OnRegistrationFailed, code); });
}

void PortalAgent::Queue(std::function<void()> event) {
  std::lock_guard lock(m_queue_mutex);
  m_queue.push_back(std::move(event));
  ++m_queued;
  m_queue_changed.notify_all();
}

void PortalAgent::WaitEventsDelivered() {
  std::unique_lock lock(m_queue_mutex);
  const uint64_t target = m_queued;
  m_queue_changed.wait(lock, [&] { return m_delivered >= target || m_stopping; });
}

void PortalAgent::EventLoop() {
  std::unique_lock lock(m_queue_mutex);
  for (;;) {
    m_queue_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
    if (m_queue.empty()) return;  // stopping with nothing left
    std::function<void()> event = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    try {
      event();
    } catch (...) {
    }
    lock.lock();
    ++m_delivered;
    m_queue_changed.notify_all();
  }
}

oru::result_t RegisterPortalAgent(ServiceLocator& locator, oru::objptr_t<PortalAgent>* out) {
  const oru::objptr_t<PortalAgent> agent = PortalAgent::Create();
  const std::pair<oru::iid_t, oru::IObject*> rows[] = {
      {hbx::IHbxClient::iid, static_cast<hbx::IHbxClient*>(agent.get())},
      {hbx::IHbxControl::iid, static_cast<hbx::IHbxControl*>(agent.get())},
      {hbx::IHbxClientInfoProvider::iid, static_cast<hbx::IHbxClientInfoProvider*>(agent.get())},
      {hbx::IHbxConnectionStatusEventSubscription::iid, agent->status_source()},
      {hbx::IHbxAccountEventSubscription::iid, agent->account_source()},
      {hbx::IHbxInfrastructureEventSubscription::iid, agent->infrastructure_source()},
      {hbx::IHbxOwnerIdEventSubscription::iid, agent->owner_source()},
      {hbx::IHbxConnectionErrorEventSubscription::iid, agent->error_source()},
  };
  for (const auto& [iid, object] : rows) {
    const oru::result_t rc = locator.Register(iid, object);
    if (oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = agent;
  return oru::sOk;
}

}  // namespace oru_host
