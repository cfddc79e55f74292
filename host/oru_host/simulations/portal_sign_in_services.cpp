#include "oru_host/simulations/portal_sign_in_services.h"

#include <functional>
#include <utility>

#include "runtime/result.h"
#include "oru_host/framework/call_records.h"
#include "win32/processes/threads.h"

namespace oru_host {

namespace {

std::string Narrow(const char16_t* text, uint32_t size) {
  std::string out;
  for (uint32_t i = 0; i < size; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// Runs its callback on a thread of the process's pool; Wait waits for it.
class PendingOperation final : public oru::UncountedObjectImpl<hbx::ISignInPendingOperation> {
 public:
  PendingOperation(CallJournal& journal, oru::result_t wait_result, std::function<void()> callback)
      : m_journal(journal), m_wait_result(wait_result), m_work(std::move(callback)) {}

  oru::result_t Wait() override {
    const oru::result_t rc = m_journal.Record("Wait");
    m_work.Wait();
    if (oru::Failed(rc)) return rc;
    return m_wait_result;
  }

 private:
  ~PendingOperation() override { m_work.Wait(); }

  CallJournal& m_journal;
  oru::result_t m_wait_result;
  const win32::PooledWork m_work;
};

class SignInSession final : public oru::UncountedObjectImpl<hbx::ISignInSession> {
 public:
  SignInSession(oru::objptr_t<SignInService> service, CallJournal& journal)
      : m_service(std::move(service)), m_journal(journal) {}

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Login(const hbx::SignInCredentials& credentials, const oru::string8_t& code,
                      hbx::ILoginCallback* callback, hbx::ISignInPendingOperation** operation) override {
    std::string arguments(1, ' ');
    arguments += credentials.login.c_str();
    arguments += " code=";
    arguments += code.c_str();
    const oru::result_t rc = m_journal.Record("Login", arguments);
    if (oru::Failed(rc)) return rc;
    if (callback == nullptr || operation == nullptr) return oru::eInvalidArgument;
    const SignInScript script = m_service->Script();
    oru::objptr_t<hbx::ILoginCallback> held = oru::objptr_t<hbx::ILoginCallback>::share(callback);
    *operation = new PendingOperation(m_journal, script.wait_result, [held, script] {
      using Login = SignInScript::Login;
      switch (script.login) {
        case Login::kCompleted:
          held->OnLoginCompleted(oru::string8_t(script.token.c_str()));
          break;
        case Login::kSessionError:
          held->OnSessionError(script.login_error);
          break;
        case Login::kCaptchaError:
          held->OnCaptchaError(script.login_error);
          break;
        case Login::kCredentialsError:
          held->OnCredentialsError(script.login_error);
          break;
        case Login::kSecretCodeRequired:
          held->OnSecretCodeRequired();
          break;
        case Login::kNoCall:
          break;
      }
    });
    return oru::sOk;
  }

 private:
  ~SignInSession() override = default;

  oru::objptr_t<SignInService> m_service;
  CallJournal& m_journal;
};

}  // namespace

// --- the journal ---

std::vector<std::string> CallJournal::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void CallJournal::FailCall(const std::string& name, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  if (result == oru::sOk) {
    m_failures.erase(name);
  } else {
    m_failures[name] = result;
  }
}

oru::result_t CallJournal::Record(const std::string& name, const std::string& arguments) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(name + arguments);
  const auto it = m_failures.find(name);
  return it != m_failures.end() ? it->second : oru::sOk;
}

// --- sign-in ---

void SignInService::SetScript(const SignInScript& script) {
  std::lock_guard lock(m_mutex);
  m_script = script;
}

SignInScript SignInService::Script() const {
  std::lock_guard lock(m_mutex);
  return m_script;
}

oru::result_t SignInService::CreateSignInSession(hbx::ISignInSessionCallback* callback,
                                                 hbx::ISignInPendingOperation** operation) {
  const oru::result_t rc = m_journal.Record("CreateSignInSession");
  if (oru::Failed(rc)) return rc;
  if (callback == nullptr || operation == nullptr) return oru::eInvalidArgument;
  const SignInScript script = Script();
  oru::objptr_t<hbx::ISignInSessionCallback> held = oru::objptr_t<hbx::ISignInSessionCallback>::share(callback);
  oru::objptr_t<hbx::ISignInSession> session(new SignInSession(oru::objptr_t<SignInService>::share(this), m_journal));
  *operation = new PendingOperation(m_journal, script.wait_result, [held, session, script] {
    if (!script.session_callback) return;
    held->OnSessionCreated(script.session_result, script.captcha.data(), static_cast<uint32_t>(script.captcha.size()),
                           session.get());
  });
  return oru::sOk;
}

// --- the startup scenario ---

oru::objptr_t<StartupScenarioService> StartupScenarioService::Create(PortalAgent* agent) {
  oru::objptr_t<StartupScenarioService> service(new StartupScenarioService(agent));
  agent->status_source()->Subscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(service.get()));
  return service;
}

StartupScenarioService::StartupScenarioService(PortalAgent* agent)
    : m_agent(oru::objptr_t<PortalAgent>::share(agent)), m_source(StartupScenarioSource::Create()) {}

void StartupScenarioService::Detach() {
  oru::objptr_t<PortalAgent> agent;
  {
    std::lock_guard lock(m_mutex);
    agent = std::move(m_agent);
  }
  if (agent) agent->status_source()->Unsubscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(this));
}

void StartupScenarioService::SetScript(std::optional<std::pair<uint32_t, int32_t>> request) {
  std::lock_guard lock(m_mutex);
  m_request = request;
}

oru::result_t StartupScenarioService::OnConnectionStatusChanged(const uint32_t& status) {
  if (status != hbx::kStatusConnected) return oru::sOk;
  std::optional<std::pair<uint32_t, int32_t>> request;
  {
    std::lock_guard lock(m_mutex);
    request = m_request;
  }
  if (request) m_source->Signal(&hbx::IStartupScenarioEvents::OnRequestFinished, request->first, request->second);
  return oru::sOk;
}

// --- interproduct credentials ---

oru::objptr_t<InterproductCredentialsService> InterproductCredentialsService::Create(PortalAgent* agent) {
  return oru::objptr_t<InterproductCredentialsService>(new InterproductCredentialsService(agent));
}

void InterproductCredentialsService::SetRecords(std::vector<hbx::OtherProductConnectionParameters> records) {
  std::lock_guard lock(m_mutex);
  m_records = std::move(records);
}

void InterproductCredentialsService::SetConnectFailure(int32_t failure) {
  std::lock_guard lock(m_mutex);
  m_failure = failure;
}

oru::result_t InterproductCredentialsService::GetConnectionParameters(
    hbx::OtherProductConnectionParametersList* parameters) {
  const oru::result_t rc = m_journal.Record("GetConnectionParameters");
  if (oru::Failed(rc)) return rc;
  if (parameters == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  for (const hbx::OtherProductConnectionParameters& record : m_records) parameters->push_back(record);
  return oru::sOk;
}

oru::result_t InterproductCredentialsService::ConnectWith(const hbx::OtherProductConnectionParameters& parameters) {
  std::string arguments(1, ' ');
  arguments += std::to_string(parameters.serviceId);
  arguments += ' ';
  arguments += Narrow(parameters.accountId.c_str(), parameters.accountId.size());
  const oru::result_t rc = m_journal.Record("ConnectWith", arguments);
  if (oru::Failed(rc)) return rc;
  int32_t failure = 0;
  {
    std::lock_guard lock(m_mutex);
    failure = m_failure;
  }
  if (failure != 0) {
    m_agent->ReportRegistrationFailed(failure);
  } else {
    m_agent->SetOwnerId(std::u16string(parameters.accountId.c_str(), parameters.accountId.size()));
    m_agent->SetAnonymousState(hbx::kBoundToAccount);
    m_agent->SetStatus(hbx::kStatusConnected);
  }
  return oru::sOk;
}

// --- registration ---

oru::result_t RegisterPortalSignInServices(ServiceLocator& locator, PortalAgent* agent, PortalSignInServices* out) {
  PortalSignInServices made{SignInService::Create(), InterproductCredentialsService::Create(agent)};
  oru::result_t rc = locator.Register(hbx::ISignInService::iid, made.sign_in.get());
  if (oru::Succeeded(rc)) rc = locator.Register(hbx::IInterproductCredentialsService::iid, made.interproduct.get());
  if (oru::Failed(rc)) return rc;
  if (out != nullptr) *out = std::move(made);
  return oru::sOk;
}

oru::result_t RegisterStartupScenarioService(ServiceLocator& locator, PortalAgent* agent,
                                             oru::objptr_t<StartupScenarioService>* out) {
  const oru::objptr_t<StartupScenarioService> service = StartupScenarioService::Create(agent);
  const oru::result_t rc = locator.Register(hbx::IStartupScenarioService::iid, service->source());
  if (oru::Failed(rc)) {
    service->Detach();
    return rc;
  }
  if (out != nullptr) *out = service;
  return oru::sOk;
}

}  // namespace oru_host
