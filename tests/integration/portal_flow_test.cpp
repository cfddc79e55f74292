// The portal flow of the whole product, through both hosts as ztr-service
// composes them, on the manual clock: the user signs in with login and
// password, the product is registered in the account, and messages the
// portal pushes over the agent's XMPP connection reach the logics that act on
// them, once. The portal side is the host's agent simulation with its
// sign-in service and XMPP transport: they record what they were handed,
// which is what a portal would have got.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/bl_core.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/agreements_manager.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_push_services.h"
#include "oru_host/simulations/portal_sign_in_services.h"
#include "portal/public/hbx_connect.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "portal/public/xmpp.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace {

constexpr char kLogin[] = "user@example.invalid";
constexpr char16_t kAccount[] = u"user@example.invalid";
constexpr char kPassword[] = "Pa55-w0rd-q7";
constexpr char kToken[] = "tok-6d1e9a40";
// The server the agent's XMPP connection authenticated.
constexpr char kPushServer[] = "push.portal.invalid";

template <class T>
oru::anydescrptr_holder_t<> Borrowed(T& value) {
  return oru::anydescrptr_holder_t<>(&value, oru::SerObjDescriptorImpl<T>::GetDescriptor(), nullptr);
}

class PortalFlowTest : public ::testing::Test {
 protected:
  PortalFlowTest() {
    oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components);
    // The agreements manager on its own storage node with the built-in
    // settings, as ztr-service sets it up.
    EXPECT_EQ(oru_host::RegisterAgreementsComponents(*hosts.locator, hosts.storage.services.get()), 0);
    hosts.portal_push.transport->SetServerDomain(kPushServer);
  }
  ~PortalFlowTest() override {
    if (HasFailure()) for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    hosts.StopAsTheService(&components);
    agent.reset();
    hosts.locator->ReleaseKeptObjects();
  }

  bl_lib::BlCore& Core() { return *bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }
  template <class I>
  oru::objptr_t<I> Logic() {
    void* raw = nullptr;
    Core().GetLogicInterface(I::iid, &raw);
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  // A guard against a step that never comes: the test fails with the hosts'
  // traces instead of hanging.
  template <class Done>
  void WaitUntil(Done&& done, const std::string& what) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "never came: " << what;
        return;
      }
      std::this_thread::yield();
    }
  }
  void WaitFor(const std::string& text) {
    WaitUntil([&] { return hosts.CountContaining(text) != 0; }, text);
  }
  bool AgentWasCalled(const std::string& call) {
    for (const std::string& made : agent->Calls()) {
      if (made == call) return true;
    }
    return false;
  }

  // The start as ztr-service runs it, up to the delayed start: the push
  // channel initialized and the portal status worked out.
  void StartProduct() {
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
    void* raw = nullptr;
    ASSERT_EQ(hosts.locator->GetInterface(bl_lib::IDelayedTasksStart::iid, 0, &raw), 0);
    const oru::objptr_t<bl_lib::IDelayedTasksStart> delayed(static_cast<bl_lib::IDelayedTasksStart*>(raw));
    EXPECT_EQ(delayed->OnStartDelayedTasks(), 0);
    WaitFor("bl\t[XmppClientLogic]\tXmpp channel initialized");
    WaitFor("bl\t[HbxStatus]\tStatus ");
  }

  uint32_t StoredPortalStatus() {
    oru::objptr_t<bl::IPersistentStorage> storage;
    EXPECT_EQ(bl::OpenPersistentStorage(hosts.locator.get(), storage.put()), 0);
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("", "HbxStatus", oru::variant_t(uint32_t{0})));
    return stored->Get().get<uint32_t>();
  }
  uint32_t ReportedPortalStatus() {
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(Logic<hbx::IHbxStatus>()->GetHbxStatus(&status), 0);
    return status;
  }
  std::u16string AccountLogin() {
    oru::string16_t login;
    EXPECT_EQ(Logic<hbx::IMyAccountInfoProvider>()->GetMyAccountLogin(&login), 0);
    return std::u16string(login.c_str(), login.size());
  }
  void ExpectNoLineHolds(const std::vector<std::string>& secrets) {
    for (const std::string& line : hosts.Lines()) {
      for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru::objptr_t<oru_host::PortalAgent> agent = hosts.portal_agent;
};

TEST_F(PortalFlowTest, TheUserSignsInTheDeviceIsRegisteredAndAPushedNoticeArrivesOnce) {
  oru_host::PortalAgentScript registration;
  registration.owner_id = kAccount;
  agent->SetScript(registration);
  oru_host::SignInScript sign_in;
  sign_in.token = kToken;
  hosts.portal_sign_in.sign_in->SetScript(sign_in);
  StartProduct();
  EXPECT_EQ(ReportedPortalStatus(), hbx::kPortalStatusOff);

  // 1. The sign-in, as the user interface asks for it: the call returns once
  // the agent reports the registration.
  const auto connect = Logic<hbx::IHbxConnect>();
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->Connect(oru::string8_t(kLogin), oru::string8_t(kPassword)), 0);
  // What the portal's sign-in got: a session, then the login with the empty
  // code (the password is handed over, never written down).
  EXPECT_EQ(hosts.portal_sign_in.sign_in->journal().Calls(),
            (std::vector<std::string>{"CreateSignInSession", "Wait", "Login user@example.invalid code=", "Wait"}));
  for (const char* line : {"Start connecting", "SignIn session created, result: 0x00000000, captcha exists: 0",
                           "Session created", "Login completed successfully", "Login finished, result - 0x00000000",
                           "Should wait registration by token", "connection status changed to 4"}) {
    EXPECT_EQ(hosts.Count(std::string("bl\t[HbxConnect]\t") + line), 1u) << line;
  }

  // 2. The registration: the agent was handed the login and the sign-in's
  // token, once, and nothing was cancelled.
  EXPECT_TRUE(AgentWasCalled(std::string("RegisterByToken ") + kLogin + " " + kToken));
  size_t registrations = 0;
  for (const std::string& call : agent->Calls()) {
    registrations += call.rfind("Register", 0) == 0;
    EXPECT_NE(call, "CancelConnection");
  }
  EXPECT_EQ(registrations, 1u);
  WaitFor("bl\t[HbxStatus]\tStatus changed from 0 to 2 (HBX client connection status=4; HBX is disabled by IPM)");
  EXPECT_EQ(ReportedPortalStatus(), hbx::kPortalStatusRegistered);
  EXPECT_EQ(StoredPortalStatus(), hbx::kPortalStatusRegistered);
  WaitUntil([&] { return AccountLogin() == kAccount; }, "the account's login");
  {
    // The portal agreement is not among the built-in ones: the manager finds
    // no fact to record, and the sign-in goes on without one.
    EXPECT_EQ(hosts.CountContaining("Acceptance fact for MyMorvane requested"), 1u);
    EXPECT_EQ(hosts.CountContaining("Agreement MyMorvane() was not found"), 1u);
    void* raw = nullptr;
    ASSERT_EQ(hosts.locator->GetInterface(licensing::agreements::IAgreementsManager::iid, 0, &raw), 0);
    const oru::objptr_t<licensing::agreements::IAgreementsManager> manager(
        static_cast<licensing::agreements::IAgreementsManager*>(raw));
    licensing::agreements::AcceptanceFact fact;
    EXPECT_NE(manager->GetAcceptanceFact(oru::string8_t("MyMorvane"), &fact), 0);
  }

  // 3. The portal pushes that a device joined the account; it reaches the
  // notice's logic and the balloon queue once. The same message from any
  // other sender is dropped.
  WaitFor("bl\t[XmppClientLogic]\tConnection status changed: 1");
  hbx::xmpp::NewDeviceInAccountMessage joined;
  joined.device1 = 0x0000BEEF;
  joined.device2 = 0x00C0FFEE;
  EXPECT_EQ(hosts.portal_push.transport->FireMessage("NewDevice_1", std::string(kPushServer) + "/portal",
                                                     Borrowed(joined)),
            std::vector<oru::result_t>{0});
  EXPECT_EQ(hosts.portal_push.transport->FireMessage("NewDevice_2", "push.elsewhere.invalid", Borrowed(joined)),
            std::vector<oru::result_t>{oru::eAccessDenied});
  EXPECT_EQ(hosts.Count("bl\t[XmppClientLogic]\tMessage NewDevice_2 from unexpected sender push.elsewhere.invalid "
                        "dropped"),
            1u);
  EXPECT_EQ(hosts.Count("bl\t[NewDeviceInAccountNotificaiton]\tNew device added notification arrived"), 1u);
  // The hosts' installation defaults list no notification, so the queue
  // finds no settings for the balloon and shows nothing.
  const std::string unknown = "bl\t[NotificationSettingsService]\tNotification 262367 is unknown";
  WaitUntil([&] { return hosts.Count(unknown) != 0; }, unknown);
  EXPECT_EQ(hosts.Count(unknown), 1u);
  EXPECT_NE(hosts.Count("bl\t[BalloonQueue]\tCan't get settings for this balloon"), 0u);

  ExpectNoLineHolds({kPassword, kToken});
}

TEST_F(PortalFlowTest, APushedConnectMessageMovesTheAnonymousDeviceIntoTheAccount) {
  // Registered anonymously before this start.
  agent->SetStatus(hbx::kStatusConnected);
  agent->SetAnonymousState(hbx::kAnonymousRegistration);
  agent->SetOwnerId(u"anonymous-1");
  agent->WaitEventsDelivered();
  oru_host::PortalAgentScript registration;
  registration.owner_id = u"anonymous-1";
  agent->SetScript(registration);
  StartProduct();
  WaitFor("bl\t[XmppClientLogic]\tConnection status changed: 1");
  EXPECT_EQ(hosts.Count("bl\t[HbxStatus]\tStatus changed from 0 to 2 (HBX client connection status=4; HBX is disabled "
                        "by IPM)"),
            1u);

  hbx::xmpp::ConnectToAccountMessage message;
  message.userId = "uid-42";
  message.oneTimePassword = "otp-5k2w9z";
  EXPECT_EQ(hosts.portal_push.transport->FireMessage("Connect_1", kPushServer, Borrowed(message)),
            std::vector<oru::result_t>{0});
  // Out of the anonymous registration, then in by the pushed one-time
  // password; the agent learns the account's owner after the account query.
  WaitUntil([&] { return AgentWasCalled("RegisterByOneTimePassword  uid-42 otp-5k2w9z"); }, "the registration");
  WaitUntil([&] { return AgentWasCalled("QueryAccount"); }, "the account query");
  agent->SetOwnerId(kAccount);
  WaitFor("bl\t[HbxFacadeLogic]\tNotifyAboutConnectionByXmpp accountId 'user@example.invalid'");

  std::vector<std::string> steps;
  for (const std::string& call : agent->Calls()) {
    if (call == "Unregister" || call.rfind("Register", 0) == 0) steps.push_back(call);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Unregister", "RegisterByOneTimePassword  uid-42 otp-5k2w9z"}));
  EXPECT_EQ(hosts.Count("bl\t[HbxFacadeLogic]\tXmppMessageRecieved: userId uid-42"), 1u);
  EXPECT_EQ(hosts.Count("bl\t[HbxFacadeLogic]\tUnregisteringBeforeRegiserByXmppMessage: userId uid-42"), 1u);
  WaitUntil([&] { return AccountLogin() == kAccount; }, "the account's login");
  // Not registered for a moment, then registered again.
  WaitFor("bl\t[HbxStatus]\tStatus changed from 2 to 0 (HBX client connection status=0; HBX is disabled by IPM)");
  WaitUntil([&] { return ReportedPortalStatus() == hbx::kPortalStatusRegistered; }, "the registered status");
  EXPECT_EQ(StoredPortalStatus(), hbx::kPortalStatusRegistered);
  // The "connected to your account" balloon goes to the queue, which has no
  // settings for it either.
  WaitUntil([&] { return hosts.Count("bl\t[NotificationSettingsService]\tNotification 262211 is unknown") != 0; },
            "the balloon");

  // Pushed again once the device is bound to the account (and the facade's
  // task has ended), it changes nothing.
  WaitUntil(
      [&] {
        for (const std::string& line : hosts.Lines()) {
          const bool task = line.find("bl\t[HbxFacadeLogic]\tAsync execution #") != std::string::npos;
          if (task && line.ends_with(" completed")) return true;
        }
        return false;
      },
      "the facade's task");
  EXPECT_EQ(hosts.portal_push.transport->FireMessage("Connect_2", kPushServer, Borrowed(message)),
            std::vector<oru::result_t>{0});
  EXPECT_EQ(hosts.Count("bl\t[HbxFacadeLogic]\tAnonymous state on xmpp message: 1"), 1u);
  size_t unregistered = 0;
  for (const std::string& call : agent->Calls()) unregistered += call == "Unregister";
  EXPECT_EQ(unregistered, 1u);
  ExpectNoLineHolds({"otp-5k2w9z"});
}

// A sign-in the portal refuses, or a registration that fails, leaves the
// product unregistered: the call answers the portal's code after the agent's
// connection was cancelled.
struct Refusal {
  const char* name;
  oru_host::SignInScript::Login login;
  bool captcha;
  bool registration_fails;
  oru::result_t expected;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class PortalSignInRefusalTest : public PortalFlowTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalSignInRefusalTest, LeavesTheProductUnregistered) {
  const Refusal& refusal = GetParam();
  oru_host::SignInScript sign_in;
  sign_in.login = refusal.login;
  sign_in.token = kToken;
  if (refusal.captcha) sign_in.captcha = {0x89, 0x50, 0x4E, 0x47};
  hosts.portal_sign_in.sign_in->SetScript(sign_in);
  oru_host::PortalAgentScript registration;
  if (refusal.registration_fails) registration.outcome = oru_host::PortalAgentScript::Outcome::kFail;
  agent->SetScript(registration);
  StartProduct();

  const auto connect = Logic<hbx::IHbxConnect>();
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->Connect(oru::string8_t(kLogin), oru::string8_t(kPassword)), refusal.expected);
  size_t cancelled = 0;
  size_t registered = 0;
  for (const std::string& call : agent->Calls()) {
    cancelled += call == "CancelConnection";
    registered += call.rfind("RegisterByToken", 0) == 0;
  }
  EXPECT_EQ(cancelled, 1u);
  EXPECT_EQ(registered, refusal.registration_fails ? 1u : 0u);
  EXPECT_EQ(ReportedPortalStatus(), hbx::kPortalStatusOff);
  EXPECT_EQ(StoredPortalStatus(), hbx::kPortalStatusOff);
  EXPECT_EQ(hosts.CountContaining("[HbxStatus]\tStatus changed"), 0u);
  ExpectNoLineHolds({kPassword, kToken});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PortalSignInRefusalTest,
    ::testing::Values(
        Refusal{"WrongPassword", oru_host::SignInScript::Login::kCredentialsError, false, false,
                static_cast<oru::result_t>(0xA2CE0010)},
        Refusal{"SecretCodeWanted", oru_host::SignInScript::Login::kSecretCodeRequired, false, false,
                hbx::kSecretCodeRequired},
        Refusal{"CaptchaWanted", oru_host::SignInScript::Login::kCompleted, true, false, hbx::kCaptchaRequired},
        Refusal{"RegistrationFails", oru_host::SignInScript::Login::kCompleted, false, true,
                static_cast<oru::result_t>(0xA2CE0004)}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
