#include "portal/hbx_connect.h"

#include <vector>

#include "core/public/agreements_manager.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"

namespace hbx {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAgreementsManager;

constexpr const char* kSource = kHbxConnectSource;
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr oru::result_t kCallbackNotCalled = oru::MakeResult(0x8000004B);
constexpr oru::result_t kTimeout = oru::MakeResult(0x80000221);

void TraceFailed(oru::ITracer* tracer, uint32_t line, const char* expression, const char* condition, oru::result_t rc) {
  oru::detail::TraceFailedResult(tracer, oru::detail::CheckLocation{kSource, static_cast<int32_t>(line), expression, condition},
                                 rc);
}

template <class I>
oru::objptr_t<I> Required(oru::IServiceLocator* locator, uint32_t line) {
  oru::objptr_t<I> out;
  const oru::result_t rc = locator->GetInterface(I::iid, 0, out.put_void());
  if (oru::Failed(rc) || !out) throw oru::GetInterfaceException(I::iid, kSource, line, oru::Failed(rc) ? rc : oru::eNoInterface);
  return out;
}

class SessionCallback final : public oru::ObjectImpl<ISignInSessionCallback> {
 public:
  explicit SessionCallback(oru::ITracer* tracer) : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

  oru::result_t OnSessionCreated(int32_t code, const uint8_t*, uint32_t captcha_size, ISignInSession* created) override {
    ORU_TRACE(m_tracer.get(), 700, << "SignIn session created, result: " << oru::detail::HexValue32(code)
                                   << ", captcha exists: " << (captcha_size != 0 ? 1 : 0));
    result = code;
    if (captcha_size != 0) captchaExists = true;
    session = oru::objptr_t<ISignInSession>::share(created);
    return oru::sOk;
  }

  int32_t result = kCallbackNotCalled;
  bool captchaExists = false;
  oru::objptr_t<ISignInSession> session;

 private:
  ~SessionCallback() override = default;
  oru::objptr_t<oru::ITracer> m_tracer;
};

class LoginCallback final : public oru::ObjectImpl<ILoginCallback> {
 public:
  explicit LoginCallback(oru::ITracer* tracer) : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

  oru::result_t OnLoginCompleted(const oru::string8_t& received) override {
    ORU_TRACE(m_tracer.get(), 700, << "Login completed successfully");
    result = oru::sOk;
    token = received;
    return oru::sOk;
  }
  oru::result_t OnSessionError(int32_t code) override { return Failed("Session error, result code: ", code); }
  oru::result_t OnCaptchaError(int32_t code) override { return Failed("Captcha error, result code: ", code); }
  oru::result_t OnCredentialsError(int32_t code) override { return Failed("Credentials error, result code: ", code); }
  oru::result_t OnSecretCodeRequired() override {
    ORU_TRACE(m_tracer.get(), 700, << "Secret code required");
    result = kSecretCodeRequired;
    return oru::sOk;
  }

  int32_t result = kCallbackNotCalled;
  oru::string8_t token;

 private:
  ~LoginCallback() override = default;
  oru::result_t Failed(const char* text, int32_t code) {
    ORU_TRACE(m_tracer.get(), 700, << text << oru::detail::HexValue32(code));
    result = code;
    return oru::sOk;
  }
  oru::objptr_t<oru::ITracer> m_tracer;
};

// Clears the busy flag on every exit.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<uint32_t>& flag) : m_flag(flag) {}
  ~BusyGuard() { m_flag.exchange(0); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<uint32_t>& m_flag;
};

// Ends the operation's subscriptions on every exit.
class SubscriptionsGuard {
 public:
  explicit SubscriptionsGuard(product_platform::LogicBaseImpl& logic) : m_logic(logic) {}
  ~SubscriptionsGuard() {
    for (int32_t& id : m_ids) static_cast<void>(m_logic.Unsubscribe(&id));
  }
  SubscriptionsGuard(const SubscriptionsGuard&) = delete;
  SubscriptionsGuard& operator=(const SubscriptionsGuard&) = delete;

  // After a subscription that stored its handle in `id`.
  void Add(oru::result_t result, const int32_t& id, uint32_t line) {
    oru::CheckResult(result, kSource, line);
    m_ids.push_back(id);
  }

 private:
  product_platform::LogicBaseImpl& m_logic;
  std::vector<int32_t> m_ids;
};

void CancelConnection(IHbxClient* agent) { static_cast<void>(agent->CancelConnection()); }

}  // namespace

constinit const product_platform::LogicRegistration kHbxConnectRegistration =
    product_platform::DeclareLogic<HbxConnect, product_platform::MayUse<IStartupScenarioService>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kHbxConnectClassId});

HbxConnect::HbxConnect(product_platform::LogicContext* context) : LogicImpl(context, "HbxConnect") {
  for (oru::win32::Event* event : {&m_request_event, &m_registered_event, &m_unregistered_event}) {
    oru::CheckResult(event->Create(true), kSource, 50);
  }
}

IStartupScenarioService* HbxConnect::StartupService() {
  std::call_once(m_startup_fetched, [this] {
    oru::objptr_t<IStartupScenarioService> service;
    if (oru::Succeeded(locator()->GetInterface(IStartupScenarioService::iid, 0, service.put_void()))) m_startup = service;
  });
  return m_startup.get();
}

oru::result_t HbxConnect::WaitFor(const oru::win32::Event& event) {
  const ::win32::DWORD waited = ::win32::WaitForSingleObjectEx(event.get(), kHbxConnectWaitMs, ::win32::kFalse);
  if (waited == ::win32::WAIT_OBJECT_0 || waited == ::win32::WAIT_TIMEOUT) return oru::sOk;
  const oru::result_t rc = oru::windows::ResultFromLastError();
  return oru::Failed(rc) ? rc : oru::eUnexpected;
}

oru::result_t HbxConnect::Connect(const oru::string8_t& login, const oru::string8_t& password) {
  ORU_TRACE(tracer(), 700, << "Start connecting");
  if (context()->core()->IsStopping()) {
    TraceFailed(tracer(), 60, "IsStopping()", "((false) == _result)", 1);
    return oru::MakeResult(0x80000051);
  }
  if ((m_busy.fetch_or(1) & 1) != 0) {
    ORU_TRACE(tracer(), 500, << "Logic is not ready;");
    return oru::MakeResult(0x80000063);
  }
  BusyGuard busy(m_busy);
  return ConnectBusy(login, password);
}

oru::result_t HbxConnect::ConnectBusy(const oru::string8_t& login, const oru::string8_t& password) {
  oru::objptr_t<IHbxClient> agent;
  oru::result_t rc = locator()->GetInterface(IHbxClient::iid, 0, agent.put_void());
  if (oru::Succeeded(rc) && !agent) rc = oru::eNoInterface;
  if (oru::Failed(rc)) {
    TraceFailed(tracer(), 70, "oru::GetInterface(GetServiceLocator(), hbxService.Ref())", kSucceeded, rc);
    return rc;
  }
  uint32_t status = kStatusNotRegistered;
  rc = agent->GetConnectionStatus(&status);
  if (oru::Failed(rc)) {
    TraceFailed(tracer(), 72, "hbxService->GetConnectionStatus(connectionStatus)", kSucceeded, rc);
    return rc;
  }
  if (status != kStatusNotRegistered) {
    ORU_TRACE(tracer(), 500, << "Hbx is in wrong status " << status);
    return oru::eUnexpected;
  }
  try {
    return SignInAndRegister(agent.get(), login, password);
  } catch (...) {
    // The agent is asked for again; a failure there must not leave the
    // operation without its code.
    try {
      oru::objptr_t<IHbxClient> again = Required<IHbxClient>(locator(), 80);
      CancelConnection(again.get());
    } catch (...) {
      ManageCurrentException("Connect: CancelConnection: ");
    }
    return ManageCurrentException("Connect: ");
  }
}

oru::result_t HbxConnect::SignInAndRegister(IHbxClient* agent, const oru::string8_t& login,
                                            const oru::string8_t& password) {
  SubscriptionsGuard subscriptions(*this);
  int32_t id = -1;
  subscriptions.Add(SubscribeThrough<IHbxConnectionStatusEventSubscription>(
                        IHbxConnectionStatusEvents::iid, IHbxConnectionStatusEventSubscription::iid,
                        static_cast<IHbxConnectionStatusEvents*>(this), &id),
                    id, 90);
  subscriptions.Add(SubscribeThrough<IHbxAccountEventSubscription>(IHbxAccountEvents::iid,
                                                                   IHbxAccountEventSubscription::iid,
                                                                   static_cast<IHbxAccountEvents*>(this), &id),
                    id, 91);
  const bool with_scenario = StartupService() != nullptr;
  if (with_scenario) {
    subscriptions.Add(SubscribeThrough<IStartupScenarioService>(IStartupScenarioEvents::iid,
                                                                IStartupScenarioService::iid,
                                                                static_cast<IStartupScenarioEvents*>(this), &id),
                      id, 92);
  }
  {
    std::lock_guard lock(m_lock);
    m_request_result = 0;
    m_registration_error = 0;
  }

  {
    const oru::objptr_t<IAgreementsManager> manager = Required<IAgreementsManager>(locator(), 100);
    AcceptanceFact fact;
    if (manager->GetAcceptanceFact(oru::string8_t(kPortalAgreementId), &fact) == oru::sOk && !fact.accepted) {
      AcceptanceFact accepted;
      accepted.agreementId = kPortalAgreementId;
      accepted.factModiticationDate = ::win32::GetClock().SystemTimeAsFileTime();
      accepted.accepted = true;
      const oru::result_t rc = manager->RegisterAcceptanceFact(accepted);
      if (oru::Failed(rc)) {
        TraceFailed(tracer(), 104, "manager->RegisterAcceptanceFact(fact)", kSucceeded, rc);
        return rc;
      }
    }
  }

  const oru::objptr_t<ISignInService> sign_in = Required<ISignInService>(locator(), 110);
  const oru::objptr_t<SessionCallback> session_callback(new SessionCallback(tracer()));
  oru::objptr_t<ISignInPendingOperation> operation;
  oru::CheckResult(sign_in->CreateSignInSession(session_callback.get(), operation.put()), kSource, 112);
  oru::Check(operation != nullptr, kSource, 113);
  oru::CheckResult(operation->Wait(), kSource, 114);
  if (oru::Failed(session_callback->result)) {
    CancelConnection(agent);
    return session_callback->result;
  }
  oru::Check(session_callback->session != nullptr, kSource, 120);
  if (session_callback->captchaExists) {
    CancelConnection(agent);
    return kCaptchaRequired;
  }
  ORU_TRACE(tracer(), 700, << "Session created");

  const oru::objptr_t<LoginCallback> login_callback(new LoginCallback(tracer()));
  SignInCredentials credentials{login, password};
  oru::objptr_t<ISignInPendingOperation> login_operation;
  oru::CheckResult(session_callback->session->Login(credentials, oru::string8_t(), login_callback.get(),
                                                    login_operation.put()),
                   kSource, 130);
  oru::Check(login_operation != nullptr, kSource, 131);
  oru::CheckResult(login_operation->Wait(), kSource, 132);
  const oru::string8_t token = login_callback->token;
  const int32_t login_result = login_callback->result;
  ORU_TRACE(tracer(), 700, << "Login finished, result - " << oru::detail::HexValue32(login_result));
  if (login_result != oru::sOk) {
    CancelConnection(agent);
    return login_result;
  }

  ORU_TRACE(tracer(), 700, << "Should wait registration by token");
  {
    // A signal left from an earlier call must not end this call's waits.
    std::lock_guard lock(m_lock);
    ::win32::ResetEvent(m_registered_event.get());
    ::win32::ResetEvent(m_request_event.get());
    m_request_result = 0;
    // The going-to-stop signal this reset may have just erased still ends
    // the waits: the stopping flag is raised before that event is fired.
    if (context()->core()->IsStopping()) {
      ::win32::SetEvent(m_registered_event.get());
      ::win32::SetEvent(m_request_event.get());
    }
  }
  oru::CheckResult(agent->RegisterByToken(oru::text::MultiByteToUtf16(login), token), kSource, 140);
  oru::CheckResult(WaitFor(m_registered_event), kSource, 142);

  uint32_t status = kStatusNotRegistered;
  if (oru::Failed(agent->GetConnectionStatus(&status))) {
    ORU_TRACE(tracer(), 300, << "Can't get connection status");
    CancelConnection(agent);
  }
  if (status == kStatusConnected) {
    if (!with_scenario) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "Should wait startup scenario");
    const oru::result_t waited = WaitFor(m_request_event);
    if (oru::Failed(waited)) {
      TraceFailed(tracer(), 150, "waitResult", kSucceeded, waited);
      return waited;
    }
    std::lock_guard lock(m_lock);
    return m_request_result;
  }
  int32_t error = 0;
  {
    std::lock_guard lock(m_lock);
    error = m_registration_error;
    ORU_TRACE(tracer(), 300, << "Connection status is << " << status << ", connectionResult is " << error
                             << ", registration canceled");
  }
  CancelConnection(agent);
  if (error < 0) {
    ORU_TRACE(tracer(), 300, << "Hbx error " << error);
    return error;
  }
  ORU_TRACE(tracer(), 300, << "Hbx connection timeout");
  return kTimeout;
}

oru::result_t HbxConnect::Disconnect() {
  ORU_TRACE(tracer(), 700, << "Should wait unregister from hbx");
  if (context()->core()->IsStopping()) {
    oru::detail::TraceFailedResult(tracer(), oru::detail::CheckLocation{kSource, 200, "IsStopping()", "((false) == _result)"}, 1);
    ORU_TRACE(tracer(), 300, << "Product is stopping");
    return oru::MakeResult(0x80000051);
  }
  if ((m_busy.fetch_or(1) & 1) != 0) {
    ORU_TRACE(tracer(), 500, << "Logic is not ready;");
    return oru::MakeResult(0x80000063);
  }
  BusyGuard busy(m_busy);
  try {
    return DisconnectBusy();
  } catch (...) {
    return ManageCurrentException("Disconnect: ");
  }
}

oru::result_t HbxConnect::DisconnectBusy() {
  SubscriptionsGuard subscriptions(*this);
  int32_t id = -1;
  subscriptions.Add(SubscribeThrough<IHbxConnectionStatusEventSubscription>(
                        IHbxConnectionStatusEvents::iid, IHbxConnectionStatusEventSubscription::iid,
                        static_cast<IHbxConnectionStatusEvents*>(this), &id),
                    id, 210);
  {
    std::lock_guard lock(m_lock);
    m_registration_error = 0;
  }
  const oru::objptr_t<IHbxClient> agent = Required<IHbxClient>(locator(), 212);
  uint32_t status = kStatusNotRegistered;
  oru::CheckResult(agent->GetConnectionStatus(&status), kSource, 214);
  if (status == kStatusNotRegistered) {
    ORU_TRACE(tracer(), 700, << "Product already disconnected");
    return oru::sOk;
  }
  if (status != kStatusConnected) {
    ORU_TRACE(tracer(), 700, << "Can't disconnect. Product in status " << status);
    return oru::MakeResult(0x8000004B);
  }
  {
    std::lock_guard lock(m_lock);
    ::win32::ResetEvent(m_unregistered_event.get());
    if (context()->core()->IsStopping()) ::win32::SetEvent(m_unregistered_event.get());
  }
  oru::CheckResult(agent->Unregister(), kSource, 220);
  const oru::result_t waited = WaitFor(m_unregistered_event);
  if (oru::Failed(waited)) {
    TraceFailed(tracer(), 222, "waitResult", kSucceeded, waited);
    return waited;
  }
  status = kStatusConnected;
  const oru::result_t rc = agent->GetConnectionStatus(&status);
  if (oru::Failed(rc)) {
    TraceFailed(tracer(), 226, "hbxService->GetConnectionStatus(connectionStatus)", kSucceeded, rc);
    return rc;
  }
  if (status == kStatusNotRegistered) return oru::sOk;
  std::lock_guard lock(m_lock);
  if (m_registration_error < 0) {
    ORU_TRACE(tracer(), 300, << "Error while disconnect " << m_registration_error);
    return m_registration_error;
  }
  ORU_TRACE(tracer(), 300, << "Disconnect timeout");
  return kTimeout;
}

// --- sinks ---

oru::result_t HbxConnect::OnRequestFinished(uint32_t type, int32_t result) {
  try {
    ORU_TRACE(tracer(), 700, << "Request finished, type " << type << ", result - " << oru::detail::HexValue32(result));
    std::lock_guard lock(m_lock);
    if (result < 0) m_request_result = kStartupRequestFailed;
    ::win32::SetEvent(m_request_event.get());
  } catch (...) {
    ManageCurrentException("OnRequestFinished: ");
  }
  return oru::sOk;
}

oru::result_t HbxConnect::OnConnectionStatusChanged(const uint32_t& status) {
  try {
    ORU_TRACE(tracer(), 700, << "connection status changed to " << status);
    std::lock_guard lock(m_lock);
    if (status == kStatusConnected) ::win32::SetEvent(m_registered_event.get());
    if (status == kStatusNotRegistered) ::win32::SetEvent(m_unregistered_event.get());
  } catch (...) {
    ManageCurrentException("OnConnectionStatusChanged: ");
  }
  return oru::sOk;
}

oru::result_t HbxConnect::OnRegistrationFailed(int32_t code) {
  try {
    ORU_TRACE(tracer(), 700, << "Registration error");
    std::lock_guard lock(m_lock);
    ::win32::SetEvent(m_registered_event.get());
    ::win32::SetEvent(m_unregistered_event.get());
    m_registration_error = code;
  } catch (...) {
    ManageCurrentException("OnRegistrationFailed: ");
  }
  return oru::sOk;
}

void HbxConnect::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "Cancel connection if need");
  ::win32::SetEvent(m_registered_event.get());
  ::win32::SetEvent(m_request_event.get());
  ::win32::SetEvent(m_unregistered_event.get());
}

}  // namespace hbx
