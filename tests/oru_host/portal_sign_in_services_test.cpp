#include "oru_host/simulations/portal_sign_in_services.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

// Records what the services call back, and on which thread.
class Callbacks final : public oru::UncountedObjectImpl<hbx::ISignInSessionCallback, hbx::ILoginCallback,
                                                        hbx::IStartupScenarioEvents, hbx::IHbxAccountEvents,
                                                        hbx::IHbxConnectionStatusEvents> {
 public:
  oru::result_t OnSessionCreated(int32_t result, const uint8_t*, uint32_t captcha_size,
                                 hbx::ISignInSession* created) override {
    Note("session " + std::to_string(result) + " captcha " + std::to_string(captcha_size));
    session = oru::objptr_t<hbx::ISignInSession>::share(created);
    return oru::sOk;
  }
  oru::result_t OnLoginCompleted(const oru::string8_t& token) override { return Note(std::string("token ") + token.c_str()); }
  oru::result_t OnSessionError(int32_t code) override { return Note("session error " + std::to_string(code)); }
  oru::result_t OnCaptchaError(int32_t code) override { return Note("captcha error " + std::to_string(code)); }
  oru::result_t OnCredentialsError(int32_t code) override { return Note("credentials error " + std::to_string(code)); }
  oru::result_t OnSecretCodeRequired() override { return Note("secret code"); }
  oru::result_t OnRequestFinished(uint32_t type, int32_t result) override {
    return Note("request " + std::to_string(type) + " " + std::to_string(result));
  }
  oru::result_t OnAccountNotification3() override { return oru::sOk; }
  oru::result_t OnAccountNotification4() override { return oru::sOk; }
  oru::result_t OnRegistrationFailed(int32_t code) override { return Note("failed " + std::to_string(code)); }
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override {
    return Note("status " + std::to_string(status));
  }

  std::vector<std::string> Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  bool OnOtherThread() {
    std::lock_guard lock(m_mutex);
    return !m_threads.empty() && m_threads.back() != std::this_thread::get_id();
  }
  oru::objptr_t<hbx::ISignInSession> session;

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Note(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(text);
    m_threads.push_back(std::this_thread::get_id());
    return oru::sOk;
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  std::vector<std::thread::id> m_threads;
};

class PortalSignInServicesTest : public ::testing::Test {
 protected:
  ~PortalSignInServicesTest() override {
    callbacks.session.reset();
    sign_in.reset();
    interproduct.reset();
    agent.reset();
  }

  // A session through the scripted creation; the operation's Wait answer.
  oru::result_t CreateSession() {
    oru::objptr_t<hbx::ISignInPendingOperation> operation;
    EXPECT_EQ(sign_in->CreateSignInSession(&callbacks, operation.put()), 0);
    return operation->Wait();
  }
  oru::result_t SignIn() {
    oru::objptr_t<hbx::ISignInPendingOperation> operation;
    const hbx::SignInCredentials credentials{oru::string8_t("me"), oru::string8_t("pw-secret")};
    EXPECT_EQ(callbacks.session->Login(credentials, oru::string8_t(""), &callbacks, operation.put()), 0);
    return operation->Wait();
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride use_clock{clock};
  Callbacks callbacks;
  oru::objptr_t<PortalAgent> agent = PortalAgent::Create();
  oru::objptr_t<SignInService> sign_in = SignInService::Create();
  oru::objptr_t<InterproductCredentialsService> interproduct = InterproductCredentialsService::Create(agent.get());
};

TEST_F(PortalSignInServicesTest, TheSignInRunsItsCallbacksOnTheirOwnThreads) {
  using Login = SignInScript::Login;
  struct Row {
    Login login;
    std::string seen;
  };
  const Row rows[] = {
      {Login::kCompleted, "token token-1"},
      {Login::kSessionError, "session error " + std::to_string(static_cast<int32_t>(0xA2CE0010))},
      {Login::kCaptchaError, "captcha error " + std::to_string(static_cast<int32_t>(0xA2CE0010))},
      {Login::kCredentialsError, "credentials error " + std::to_string(static_cast<int32_t>(0xA2CE0010))},
      {Login::kSecretCodeRequired, "secret code"},
      {Login::kNoCall, "session 0 captcha 2"},
  };
  for (const Row& row : rows) {
    SignInScript script;
    script.captcha = {7, 8};
    script.login = row.login;
    sign_in->SetScript(script);
    EXPECT_EQ(CreateSession(), 0);
    EXPECT_EQ(callbacks.Seen().back(), "session 0 captcha 2");
    EXPECT_TRUE(callbacks.OnOtherThread());
    EXPECT_EQ(SignIn(), 0);
    EXPECT_EQ(callbacks.Seen().back(), row.seen);
  }
  const std::vector<std::string> calls = sign_in->journal().Calls();
  EXPECT_EQ(calls.at(0), "CreateSignInSession");
  EXPECT_EQ(calls.at(1), "Wait");
  EXPECT_EQ(calls.at(2), "Login me code=");
  for (const std::string& call : calls) EXPECT_EQ(call.find("pw-secret"), std::string::npos);
}

TEST_F(PortalSignInServicesTest, FailuresOnDemand) {
  SignInScript script;
  script.session_callback = false;
  script.wait_result = R(0x80000221);
  sign_in->SetScript(script);
  EXPECT_EQ(CreateSession(), R(0x80000221));
  EXPECT_TRUE(callbacks.Seen().empty());
  sign_in->journal().FailCall("CreateSignInSession", R(0x8000004B));
  oru::objptr_t<hbx::ISignInPendingOperation> operation;
  EXPECT_EQ(sign_in->CreateSignInSession(&callbacks, operation.put()), R(0x8000004B));
  EXPECT_FALSE(operation);
}

TEST_F(PortalSignInServicesTest, ConnectWithReachesStatusFourWithTheAccountOrReportsTheFailure) {
  agent->status_source()->Subscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(&callbacks));
  agent->account_source()->Subscribe(static_cast<hbx::IHbxAccountEvents*>(&callbacks));
  hbx::OtherProductConnectionParameters record;
  record.serviceId = 2;
  record.accountId = u"a@x";
  record.credentials1 = "hidden";
  interproduct->SetRecords({record});
  hbx::OtherProductConnectionParametersList listed;
  EXPECT_EQ(interproduct->GetConnectionParameters(&listed), 0);
  ASSERT_EQ(listed.size(), 1u);

  interproduct->SetConnectFailure(-5);
  EXPECT_EQ(interproduct->ConnectWith(record), 0);
  agent->WaitEventsDelivered();
  EXPECT_EQ(callbacks.Seen(), std::vector<std::string>{"failed -5"});

  interproduct->SetConnectFailure(0);
  EXPECT_EQ(interproduct->ConnectWith(record), 0);
  agent->WaitEventsDelivered();
  EXPECT_EQ(callbacks.Seen().back(), "status 4");
  oru::string16_t owner;
  EXPECT_EQ(agent->GetHbxOwnerId(&owner), 0);
  EXPECT_EQ(std::u16string(owner.c_str()), u"a@x");
  EXPECT_EQ(interproduct->journal().Calls(),
            (std::vector<std::string>{"GetConnectionParameters", "ConnectWith 2 a@x", "ConnectWith 2 a@x"}));
  interproduct->journal().FailCall("ConnectWith", R(0x8000004B));
  EXPECT_EQ(interproduct->ConnectWith(record), R(0x8000004B));
  agent->status_source()->Unsubscribe(static_cast<hbx::IHbxConnectionStatusEvents*>(&callbacks));
  agent->account_source()->Unsubscribe(static_cast<hbx::IHbxAccountEvents*>(&callbacks));
}

TEST_F(PortalSignInServicesTest, TheStartupScenarioReportsItsRequestOnceTheAgentIsConnected) {
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator(300, [](uint32_t, std::string_view) {});
  oru::objptr_t<StartupScenarioService> startup;
  ASSERT_EQ(RegisterStartupScenarioService(*locator, agent.get(), &startup), 0);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(hbx::IStartupScenarioService::iid, 0, &raw), 0);
  const oru::objptr_t<hbx::IStartupScenarioService> service(static_cast<hbx::IStartupScenarioService*>(raw));
  ASSERT_EQ(service->Subscribe(static_cast<hbx::IStartupScenarioEvents*>(&callbacks)), 0);
  startup->SetScript(std::pair<uint32_t, int32_t>{7, -1});
  agent->SetStatus(3);
  agent->SetStatus(4);
  agent->WaitEventsDelivered();
  EXPECT_EQ(callbacks.Seen(), std::vector<std::string>{"request 7 -1"});
  service->Unsubscribe(static_cast<hbx::IStartupScenarioEvents*>(&callbacks));
  startup->Detach();
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
