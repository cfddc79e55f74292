// Signing in and out through the host's simulations of the portal agent and
// the sign-in and startup-scenario services, on the manual clock: a call
// that waits runs on a thread of the test, which advances the clock once the
// wait is pending.
#include "portal/hbx_connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/scripted_agreements_manager.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_sign_in_services.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace hbx {
namespace {

using oru_host::PortalAgentScript;
using oru_host::SignInScript;
using product_platform::FireEvent;
using product_platform::test::LogicTestSetting;

constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }
std::string Line(const std::string& text) { return "bl\t[HbxConnect]\t" + text; }

// A sign-in service that runs a test's action and fails.
class FailingSignIn final : public oru::UncountedObjectImpl<ISignInService> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t CreateSignInSession(ISignInSessionCallback*, ISignInPendingOperation**) override {
    if (action) action();
    return oru::eUnspecified;
  }
  std::function<void()> action;

 protected:
  void DeleteThis() override {}
};

// The agent's status subscription, running a test's action first: the
// point where an operation has begun but not yet reset its events.
class StatusSubscriptionWithAction final : public oru::UncountedObjectImpl<IHbxConnectionStatusEventSubscription> {
 public:
  explicit StatusSubscriptionWithAction(IHbxConnectionStatusEventSubscription* source) : m_source(source) {}
  oru::result_t Subscribe(oru::IObject* sink) override {
    if (action) action();
    return m_source->Subscribe(sink);
  }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_source->Unsubscribe(sink); }
  std::function<void()> action;

 protected:
  void DeleteThis() override {}

 private:
  IHbxConnectionStatusEventSubscription* m_source;
};

class HbxConnectTest : public ::testing::Test {
 public:
  HbxConnectTest() {
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, agent->status_source());
    setting.locator.Provide(IHbxAccountEventSubscription::iid, agent->account_source());
    setting.locator.Provide(ISignInService::iid, sign_in.get());
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
  }
  ~HbxConnectTest() override {
    connect.reset();
    logic.reset();
    if (startup) startup->Detach();
    startup.reset();
    agent.reset();
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kHbxConnectRegistration.creator(&made, setting.context);
    logic.attach(static_cast<HbxConnect*>(made));
    logic->AcquireDependencies();
    ASSERT_EQ(logic->QueryInterface(IHbxConnect::iid, connect.put_void()), 0);
  }
  void WithStartupService(std::optional<std::pair<uint32_t, int32_t>> request) {
    startup = oru_host::StartupScenarioService::Create(agent.get());
    startup->SetScript(request);
    setting.locator.Provide(IStartupScenarioService::iid, startup->source());
  }
  // Connect on a thread of its own; `while_waiting` runs once its wait is
  // pending (null: the call is expected to finish without one).
  oru::result_t ConnectWaiting(const std::function<void()>& while_waiting) {
    oru::result_t rc = 0;
    std::thread caller([&] { rc = connect->Connect(oru::string8_t("login"), oru::string8_t("pw-secret")); });
    if (while_waiting) {
      clock.AwaitPendingWaits(1);
      while_waiting();
    }
    caller.join();
    agent->WaitEventsDelivered();
    return rc;
  }
  oru::result_t DisconnectWaiting(const std::function<void()>& while_waiting) {
    oru::result_t rc = 0;
    std::thread caller([&] { rc = connect->Disconnect(); });
    if (while_waiting) {
      clock.AwaitPendingWaits(1);
      while_waiting();
    }
    caller.join();
    return rc;
  }
  size_t AgentCount(const std::string& name) {
    size_t n = 0;
    for (const std::string& call : agent->Calls()) n += call.rfind(name, 0) == 0 ? 1 : 0;
    return n;
  }
  void Script(PortalAgentScript::Outcome outcome, int32_t failure = 0) {
    PortalAgentScript script;
    script.outcome = outcome;
    script.failure = failure;
    // Silence lies beyond the waits, so no outcome falls due while they run.
    if (outcome == PortalAgentScript::Outcome::kNothing) script.delay_ms = 400000;
    agent->SetScript(script);
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  oru::objptr_t<oru_host::PortalAgent> agent = oru_host::PortalAgent::Create();
  oru::objptr_t<oru_host::SignInService> sign_in = oru_host::SignInService::Create();
  oru::objptr_t<oru_host::StartupScenarioService> startup;
  oru::test::ScriptedAgreementsManager manager;
  oru::objptr_t<HbxConnect> logic;
  oru::objptr_t<IHbxConnect> connect;
};

TEST_F(HbxConnectTest, TheRecord) {
  const auto& r = kHbxConnectRegistration;
  EXPECT_EQ(r.clsid, 0x28F4D2CFu);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.optionalInterfaces), bl_test::Ids{0x75048419}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xC4D9006A}));
  EXPECT_EQ(std::vector<uint32_t>(r.receivedEvents, r.receivedEvents + 3),
            (std::vector<uint32_t>{0xF6E2DC9B, 0x069C379E, 0x90DDB288}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x3483E482}));
  Make();
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
}

TEST_F(HbxConnectTest, ConnectOutcomes) {
  using Login = SignInScript::Login;
  struct Row {
    const char* what;
    std::function<void(HbxConnectTest&)> setup;
    std::function<void(HbxConnectTest&)> while_waiting;  // null: no wait
    oru::result_t result;
    bool cancelled;
    const char* trace;
  };
  const auto sign_in_with = [](std::function<void(SignInScript&)> change) {
    return [change](HbxConnectTest& t) {
      SignInScript script;
      change(script);
      t.sign_in->SetScript(script);
    };
  };
  const auto advance = [](HbxConnectTest& t) { t.clock.Advance(300000); };
  const Row rows[] = {
      {"agent registered", [](HbxConnectTest& t) { t.agent->SetStatus(4); t.agent->WaitEventsDelivered(); }, nullptr,
       R(0x80000040), false, "Hbx is in wrong status 4"},
      {"stopping", [](HbxConnectTest& t) { t.setting.core.SetStopping(true); }, nullptr, R(0x80000051), false,
       "IsStopping()"},
      {"session error", sign_in_with([](SignInScript& s) { s.session_result = static_cast<int32_t>(0xA2CE0011); }),
       nullptr, R(0xA2CE0011), true, nullptr},
      {"no session callback", sign_in_with([](SignInScript& s) { s.session_callback = false; }), nullptr,
       R(0x8000004B), true, nullptr},
      {"captcha", sign_in_with([](SignInScript& s) { s.captcha = {1, 2}; }), nullptr, R(0xA2CE0038), true,
       "SignIn session created, result: 0x00000000, captcha exists: 1"},
      {"credentials error", sign_in_with([](SignInScript& s) { s.login = Login::kCredentialsError; }), nullptr,
       R(0xA2CE0010), true, "Credentials error, result code: 0xa2ce0010"},
      {"login session error", sign_in_with([](SignInScript& s) { s.login = Login::kSessionError; }), nullptr,
       R(0xA2CE0010), true, "Session error, result code: 0xa2ce0010"},
      {"secret code", sign_in_with([](SignInScript& s) { s.login = Login::kSecretCodeRequired; }), nullptr,
       R(0x22CE0001), true, "Secret code required"},
      {"login without callback", sign_in_with([](SignInScript& s) { s.login = Login::kNoCall; }), nullptr,
       R(0x8000004B), true, nullptr},
      {"failed wait", sign_in_with([](SignInScript& s) { s.wait_result = R(0x80000221); }), nullptr, R(0x80000221),
       true, nullptr},
      {"registered, no scenario", [](HbxConnectTest&) {}, nullptr, 0, false, "Login completed successfully"},
      {"registered, failed scenario request",
       [](HbxConnectTest& t) { t.WithStartupService(std::pair<uint32_t, int32_t>{7, -1}); }, nullptr, R(0xA06B0001),
       false, "Request finished, type 7, result - 0xffffffff"},
      {"registration error -5",
       [](HbxConnectTest& t) { t.Script(PortalAgentScript::Outcome::kFail, -5); }, nullptr, -5, true,
       "Hbx error -5"},
      {"registration error 5", [](HbxConnectTest& t) { t.Script(PortalAgentScript::Outcome::kFail, 5); }, nullptr,
       R(0x80000221), true, "Hbx connection timeout"},
      {"nothing within the wait", [](HbxConnectTest& t) { t.Script(PortalAgentScript::Outcome::kNothing); }, advance,
       R(0x80000221), true, "Hbx connection timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    connect.reset();
    logic.reset();
    if (startup) startup->Detach();
    startup.reset();
    setting.locator.Provide(IStartupScenarioService::iid, nullptr);
    setting.core.SetStopping(false);
    agent = oru_host::PortalAgent::Create();
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, agent->status_source());
    setting.locator.Provide(IHbxAccountEventSubscription::iid, agent->account_source());
    sign_in = oru_host::SignInService::Create();
    setting.locator.Provide(ISignInService::iid, sign_in.get());
    setting.tracer.ClearRecords();
    row.setup(*this);
    Make();
    EXPECT_EQ(ConnectWaiting(row.while_waiting ? std::function<void()>([&] { row.while_waiting(*this); }) : nullptr),
              row.result);
    EXPECT_EQ(AgentCount("CancelConnection"), row.cancelled ? 1u : 0u);
    if (row.trace != nullptr) {
      EXPECT_EQ(setting.CountContaining(row.trace), 1u);
    }
    EXPECT_EQ(setting.CountContaining("pw-secret"), 0u);
    EXPECT_EQ(setting.CountContaining("token-1"), 0u);
    const bool signed_in = row.result != R(0x80000040) && row.result != R(0x80000051);
    EXPECT_EQ(sign_in->journal().Calls().empty(), !signed_in);
    // The subscriptions lived only while the call ran.
    EXPECT_EQ(agent->status_source()->sinks().TakeSnapshot().size(), startup ? 1u : 0u);
    EXPECT_EQ(agent->account_source()->sinks().TakeSnapshot().size(), 0u);
  }
}

TEST_F(HbxConnectTest, TheLoginSendsAnEmptyCodeThenTheTokenGoesToTheAgent) {
  Make();
  EXPECT_EQ(ConnectWaiting(nullptr), 0);
  const std::vector<std::string> calls = sign_in->journal().Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Login login code="), calls.end());
  EXPECT_EQ(AgentCount("RegisterByToken login token-1"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Should wait registration by token")));
}

TEST_F(HbxConnectTest, ThePortalAgreementIsRecordedBeforeTheSignIn) {
  using Fact = licensing::agreements::AcceptanceFact;
  struct Row {
    const char* what;
    std::vector<Fact> facts;
    oru::result_t register_failure;
    size_t registered;
    oru::result_t result;
  };
  const Fact open{oru::string8_t("MyMorvane"), 5, false, oru::string8_t("1")};
  const Fact accepted{oru::string8_t("MyMorvane"), 5, true, oru::string8_t("1")};
  const Row rows[] = {
      {"not accepted", {open}, 0, 1, R(0x8000004B)},
      {"accepted", {accepted}, 0, 0, R(0x8000004B)},
      {"no fact", {}, 0, 0, R(0x8000004B)},
      {"registering fails", {open}, R(0x80000046), 0, R(0x80000046)},
  };
  FailingSignIn failing;
  setting.locator.Provide(ISignInService::iid, &failing);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    oru::test::ScriptedAgreementsManager scripted;
    scripted.facts = row.facts;
    if (row.register_failure != 0) {
      scripted.Fail(oru::test::ScriptedAgreementsManager::kRegister, row.register_failure);
    }
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &scripted);
    const size_t cancels = AgentCount("CancelConnection");
    connect.reset();
    logic.reset();
    Make();
    EXPECT_EQ(connect->Connect(oru::string8_t("login"), oru::string8_t("pw")), row.result);
    const std::vector<Fact> registered = scripted.Registered();
    ASSERT_EQ(registered.size(), row.registered);
    if (!registered.empty()) {
      EXPECT_STREQ(registered[0].agreementId.c_str(), "MyMorvane");
      EXPECT_EQ(registered[0].factModiticationDate, clock.SystemTimeAsFileTime());
      EXPECT_TRUE(registered[0].accepted);
      EXPECT_TRUE(registered[0].version.empty());
    }
    // A failed recording leaves the agent alone; a failed sign-in cancels.
    EXPECT_EQ(AgentCount("CancelConnection") - cancels, row.register_failure != 0 ? 0u : 1u);
  }
  setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
}

TEST_F(HbxConnectTest, ASecondCallWhileOneWaitsIsRefusedAtOnce) {
  Script(PortalAgentScript::Outcome::kNothing);
  Make();
  const oru::result_t first = ConnectWaiting([&] {
    EXPECT_EQ(connect->Connect(oru::string8_t("login"), oru::string8_t("pw")), R(0x80000063));
    EXPECT_EQ(connect->Disconnect(), R(0x80000063));
    EXPECT_EQ(setting.CountContaining("Logic is not ready;"), 2u);
    clock.Advance(300000);
  });
  EXPECT_EQ(first, R(0x80000221));
  EXPECT_EQ(AgentCount("RegisterByToken"), 1u);
}

TEST_F(HbxConnectTest, GoingToStopEndsTheWaitAtOnce) {
  Script(PortalAgentScript::Outcome::kNothing);
  Make();
  EXPECT_EQ(ConnectWaiting([&] {
              FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
            }),
            R(0x80000221));
  EXPECT_EQ(clock.PendingWaits(), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel connection if need")));
  EXPECT_EQ(setting.CountContaining("Hbx connection timeout"), 1u);
}

// The product going to stop after an operation began but before it reset its
// events must still end that operation's wait at once.
TEST_F(HbxConnectTest, AStopBeforeTheWaitBeganStillEndsIt) {
  struct Row {
    const char* what;
    bool disconnect;
    oru::result_t result;
  };
  const Row rows[] = {
      {"connect", false, R(0x80000221)},
      {"disconnect", true, R(0x80000221)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    connect.reset();
    logic.reset();
    setting.core.SetStopping(false);
    agent = oru_host::PortalAgent::Create();
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    StatusSubscriptionWithAction subscription(agent->status_source());
    subscription.action = [&] {
      setting.core.SetStopping(true);
      FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
    };
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, &subscription);
    setting.locator.Provide(IHbxAccountEventSubscription::iid, agent->account_source());
    if (row.disconnect) {
      agent->SetStatus(kStatusConnected);
      agent->WaitEventsDelivered();
    }
    Script(PortalAgentScript::Outcome::kNothing);
    Make();
    std::atomic<bool> done{false};
    oru::result_t rc = 0;
    std::thread caller([&] {
      rc = row.disconnect ? connect->Disconnect() : connect->Connect(oru::string8_t("login"), oru::string8_t("pw"));
      done = true;
    });
    // Either the call ends, or it sits in a wait the stop should have ended.
    bool waited = false;
    while (!done.load()) {
      if (clock.PendingWaits() != 0) {
        waited = true;
        clock.Advance(300000);
      }
      std::this_thread::yield();
    }
    caller.join();
    agent->WaitEventsDelivered();
    EXPECT_FALSE(waited);
    EXPECT_EQ(rc, row.result);
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, agent->status_source());
  }
}

TEST_F(HbxConnectTest, ALeftoverRequestSignalDoesNotEndTheScenarioWait) {
  WithStartupService(std::nullopt);
  Make();
  logic->OnProductGoingToStop();  // leaves all three events signalled
  const oru::result_t rc = ConnectWaiting([&] {
    startup->source()->Signal(&IStartupScenarioEvents::OnRequestFinished, uint32_t{3}, int32_t{-2});
  });
  EXPECT_EQ(rc, R(0xA06B0001));
  EXPECT_TRUE(setting.HasLine(700, Line("Should wait startup scenario")));
}

TEST_F(HbxConnectTest, AThrowingAgentLookupOnTheFailurePathStillClearsTheBusyFlag) {
  FailingSignIn failing;
  failing.action = [&] { setting.locator.Provide(IHbxClient::iid, nullptr); };
  setting.locator.Provide(ISignInService::iid, &failing);
  Make();
  EXPECT_EQ(connect->Connect(oru::string8_t("login"), oru::string8_t("pw")), R(0x8000004B));
  EXPECT_EQ(agent->status_source()->sinks().TakeSnapshot().size(), 0u);
  EXPECT_EQ(agent->account_source()->sinks().TakeSnapshot().size(), 0u);
  setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
  setting.locator.Provide(ISignInService::iid, sign_in.get());
  EXPECT_EQ(ConnectWaiting(nullptr), 0);
}

TEST_F(HbxConnectTest, DisconnectOutcomes) {
  struct Row {
    const char* what;
    uint32_t status;
    PortalAgentScript::Outcome outcome;
    bool waits;
    oru::result_t result;
    size_t unregisters;
    const char* trace;
  };
  const Row rows[] = {
      {"unregistered", 0, PortalAgentScript::Outcome::kConnect, false, 0, 0, "Product already disconnected"},
      {"status 3", 3, PortalAgentScript::Outcome::kConnect, false, R(0x8000004B), 0,
       "Can't disconnect. Product in status 3"},
      {"status 4, then 0", 4, PortalAgentScript::Outcome::kConnect, false, 0, 1, nullptr},
      {"no event", 4, PortalAgentScript::Outcome::kNothing, true, R(0x80000221), 1, "Disconnect timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    connect.reset();
    logic.reset();
    agent = oru_host::PortalAgent::Create();
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, agent->status_source());
    agent->SetStatus(row.status);
    agent->WaitEventsDelivered();
    PortalAgentScript script;
    script.outcome = row.outcome;
    script.delay_ms = row.outcome == PortalAgentScript::Outcome::kNothing ? 400000 : 0;
    agent->SetScript(script);
    Make();
    EXPECT_EQ(DisconnectWaiting(row.waits ? std::function<void()>([&] { clock.Advance(300000); }) : nullptr),
              row.result);
    EXPECT_EQ(AgentCount("Unregister"), row.unregisters);
    EXPECT_EQ(AgentCount("CancelConnection"), 0u);
    if (row.trace != nullptr) {
      EXPECT_EQ(setting.CountContaining(row.trace), 1u);
    }
    EXPECT_EQ(agent->status_source()->sinks().TakeSnapshot().size(), 0u);
  }
}

}  // namespace
}  // namespace hbx
