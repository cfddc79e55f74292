/*
 * Checks VpnAvailability, which turns server checks, the Internet state, the tunnel state and the
 * user's consent into a record of connection and internet, and announces its changes. Source
 * doubles fire events straight into the logic, while its checks go to a VpnClientImpl scripted to
 * answer inside the call, later through the timer, or on cancel. A script has to be set before
 * whatever starts the check, which may be an event and not a call. Announcements pass through the
 * fake thread pool, so the tests drain it before they read what was heard. In a record 0 stands
 * for undefined, 1 for available and 2 for unavailable.
 */
#include "vpn/vpn_availability.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/recording_timer.h"
#include "doubles/vpn_doubles.h"
#include "oru_host/framework/timer.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "runtime/object_impl.h"
#include "vpn/vpn_client_sources.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::SourceDouble;
using Delivery = oru_host::ServiceScript::Delivery;
using Record = std::pair<uint32_t, uint32_t>;

using InternetSource = SourceDouble<network_state_provider::IInternetStateEventsSubscription,
                                    network_state_provider::IInternetStateEvents>;
using VpnStateSource = SourceDouble<IVpnConnectionStateSubscription, IVpnConnectionStateEvents>;

constexpr oru::result_t kFailure = static_cast<oru::result_t>(0x80000005);

// Stands in for the source of agreement changes, and lets a test count the sinks and fire a fact
// at them.
class AgreementsSource final : public oru::UncountedObjectImpl<licensing::agreements::IAgreementChangedEventsSubscription> {
 public:
  oru::result_t Subscribe(IAcceptanceFactChangedEvent* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override { return m_sinks.Unsubscribe(sink); }
  // Does not wait, as the tests call Fire on their own thread and no delivery can be running
  // beside this call.
  oru::result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override { return m_sinks.Unsubscribe(sink); }
  void Fire(const AcceptanceFact& fact) {
    for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
      // The cast holds because Subscribe, the one way into the list, takes sinks of this type.
      static_cast<IAcceptanceFactChangedEvent*>(sink)->OnAcceptanceFactChanged(fact);
    }
  }
  size_t Sinks() const { return m_sinks.TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}

 private:
  product_platform::EventSinkList m_sinks;
};

// Keeps the announced records in the order they arrive. Both sides take the mutex, and Heard
// returns a copy that later announcements cannot change.
class AvailabilityEvents final : public oru::UncountedObjectImpl<IVpnAvailabilityEvents> {
 public:
  oru::result_t OnAvailabilityChanged(VpnAvailabilityRecord record) override {
    std::lock_guard hold(m_mutex);
    m_heard.emplace_back(record.connection, record.internet);
    return oru::sOk;
  }
  std::vector<Record> Heard() {
    std::lock_guard hold(m_mutex);
    return m_heard;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<Record> m_heard;
};

class VpnAvailabilityTest : public ::testing::Test {
 protected:
  VpnAvailabilityTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IVpnConnectionStateSubscription::iid, &vpn_state);
    setting.locator.Provide(network_state_provider::IInternetStateEventsSubscription::iid, &internet);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &agreements);
    setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, &policy);
    setting.locator.Provide(IVpnServerAvailabilityService::iid,
                            static_cast<IVpnServerAvailabilityService*>(service.get()));
    // Comes after the factory is registered, since the pool is created from the locator.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IRegionsInfo::iid, &regions);
    // Chosen before the logic starts, so the start already finds "de" and the checks carry that
    // region.
    regions.selected = "de";
    logic = oru::objptr_t<VpnAvailability>(new VpnAvailability(setting.context));
    // The dependencies come first, then the start, then the test's own subscription. The
    // destructor undoes these steps in the opposite direction.
    logic->AcquireDependencies();
    logic->OnProductStarted(true);
    EXPECT_EQ(logic->Subscribe(static_cast<IVpnAvailabilityEvents*>(&events)), 0);
  }
  ~VpnAvailabilityTest() override {
    // Kept tasks run while the logic and the subscriber are still whole; dropping them here would
    // hide announcements that cannot be delivered.
    Drain();
    logic->Unsubscribe(static_cast<IVpnAvailabilityEvents*>(&events));
    // A test that stopped the logic itself gets here with a second stop, so stopping twice has to
    // work.
    logic->OnProductGoingToStop();
    // The logic goes before the service it uses, and the pool is taken from the core after both.
    logic.reset();
    service.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Drain() {
    // A task may post another, so one run may not empty the pool. The limit of 20 rounds keeps
    // tasks that post each other from hanging the test.
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  // Sets how later checks are answered. Inline delivery is the default, so the answer comes before
  // the check call has returned.
  void Script(oru::result_t outcome, Delivery delivery = Delivery::kInline) {
    oru_host::ServiceScript script;
    script.outcome = outcome;
    script.delivery = delivery;
    service->SetCheckScript(script);
  }
  // {connection, internet}, or {rc, rc} when not ready.
  Record Availability() {
    // 7 is none of the three states, so a record left unwritten after a success would stand out.
    VpnAvailabilityRecord record{7, 7};
    const oru::result_t rc = logic->GetAvailability(&record);
    // The error code fills both fields, which lets one comparison cover success and failure.
    if (rc != 0) return {static_cast<uint32_t>(rc), static_cast<uint32_t>(rc)};
    return {record.connection, record.internet};
  }
  void Internet(uint32_t state) {
    internet.Fire([&](network_state_provider::IInternetStateEvents* sink) { sink->OnStateChanged(state); });
  }
  std::vector<uint32_t> Delays() const {
    std::vector<uint32_t> delays;
    for (const std::string& op : timer.Ops()) {
      // Keeps the operations that begin with "Set " and reads the number after those four
      // characters: "Set 5000" gives 5000.
      if (op.rfind("Set ", 0) == 0) delays.push_back(static_cast<uint32_t>(std::stoul(op.substr(4))));
    }
    return delays;
  }

  static constexpr uint32_t kNotReady = 0x80000063;

  win32::ManualClock clock;
  // In place before the timers below are built, and removed only after they are destroyed, as
  // members are built in order and destroyed in reverse.
  win32::ScopedClockOverride clock_override{clock};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  // Wraps the host timer and records its operations, which is where Delays gets its numbers.
  oru::test::RecordingTimer timer{host_timer.get()};
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  VpnStateSource vpn_state;
  InternetSource internet;
  AgreementsSource agreements;
  test::PolicyDouble policy;
  test::RegionsDouble regions;
  // Shares the recording timer, so delayed answers of the service follow the manual clock too.
  oru::objptr_t<oru_host::VpnClientImpl> service = oru_host::VpnClientImpl::Create(&timer);
  AvailabilityEvents events;
  oru::objptr_t<VpnAvailability> logic;
};

TEST_F(VpnAvailabilityTest, ANewLogicKnowsNeitherServersNorInternet) {
  const auto& r = kVpnAvailabilityRegistration;
  EXPECT_EQ(r.clsid, 0x80959F11u);
  // Only the leading ids are compared, so ids added at the end of a list do not break these
  // checks.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x8677CBC2}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xEAAB59DB}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x691E77C5, 0x64B52061}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100, 0x3483E482}));
  // Before the first check both values are unavailable, not undefined: undefined belongs to a
  // check that is running or will be retried.
  EXPECT_EQ(Availability(), Record(2, 2));
  EXPECT_EQ(internet.Sinks(), 1u);
  EXPECT_EQ(vpn_state.Sinks(), 1u);
  EXPECT_EQ(agreements.Sinks(), 1u);
  EXPECT_TRUE(Traced(700, "User selected region set to {de}"));
}

TEST_F(VpnAvailabilityTest, ACheckIsNotReadyWhileItRunsAndASecondWaitsForIt) {
  // An answer that comes only on cancel keeps the check pending for the rest of the test.
  Script(oru::sOk, Delivery::kOnCancel);
  EXPECT_EQ(logic->CheckAvailability(), 0);
  EXPECT_EQ(Availability(), Record(kNotReady, kNotReady));
  // The second request also answers 0, but it joins the pending one: the service sees a single
  // check.
  EXPECT_EQ(logic->CheckAvailability(), 0);
  EXPECT_TRUE(Traced(500, "Another check request in progress"));
  const auto checks = service->Checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(std::string(checks[0].region.c_str()), "de");
  EXPECT_EQ(checks[0].attempts, 3u);
  EXPECT_EQ(checks[0].timeoutMs, 5000u);
  EXPECT_TRUE(checks[0].reserved.empty());
  // Consent is asked for at both requests, even though the second sends nothing.
  EXPECT_EQ(policy.Asked(), (std::vector<uint32_t>{0x440393A6, 0x440393A6}));
}

TEST_F(VpnAvailabilityTest, AnAnsweringServerProvesTheInternetAndIsAnnouncedOnce) {
  Script(oru::sOk, Delivery::kDelayed);
  EXPECT_EQ(logic->CheckAvailability(), 0);
  // An advance of 0 moves no time but lets the delayed answer, already due, be delivered.
  clock.Advance(0);
  EXPECT_EQ(Availability(), Record(1, 1));
  Drain();
  // {0, 2} is the running check with the Internet still unknown. The server's answer then sets
  // both values in one announcement, {1, 1}, as a server cannot be reached without the Internet.
  EXPECT_EQ(events.Heard(), (std::vector<Record>{{0, 2}, {1, 1}}));
  EXPECT_TRUE(Traced(700, "CheckVpnServerAvailability operation completed"));
  EXPECT_TRUE(Traced(700, "Internet availability changed to [available]"));
  EXPECT_TRUE(Traced(700, "Connection availability changed to [available]"));
}

TEST_F(VpnAvailabilityTest, LosingTheInternetEndsAvailabilityAndFindingItChecksAgain) {
  Script(oru::sOk);
  logic->CheckAvailability();
  Internet(network_state_provider::kStateLost);
  EXPECT_EQ(Availability(), Record(2, 2));
  // Set before the event below, because finding the Internet starts the check by itself. Left
  // pending, that check keeps the connection undefined.
  Script(oru::sOk, Delivery::kOnCancel);
  Internet(network_state_provider::kStateDetected);
  EXPECT_EQ(service->Checks().size(), 2u);
  Drain();
  // Four changes are drained together, yet each arrives with the values of its own moment. The
  // last, {0, 1}, is the new check running with the Internet known.
  EXPECT_EQ(events.Heard(), (std::vector<Record>{{0, 2}, {1, 1}, {2, 2}, {0, 1}}));
  Internet(network_state_provider::kStateDetected);
  EXPECT_EQ(service->Checks().size(), 2u) << "no change, no check";
  EXPECT_TRUE(Traced(700, "No internet"));
  EXPECT_TRUE(Traced(700, "Found internet"));
}

TEST_F(VpnAvailabilityTest, FailuresKeepItUndefinedForTheRetriesPeriodThenUnavailable) {
  Script(kFailure);
  logic->CheckAvailability();
  // A first failure is not yet reported as unavailable: the value stays undefined while a retry is
  // planned.
  EXPECT_EQ(Availability(), Record(kNotReady, kNotReady));
  ASSERT_EQ(Delays().size(), 1u);
  EXPECT_TRUE(Traced(700, "CheckVpnServerAvailability operation failed, err = 0x80000005"));
  // Steps a second at a time until the logic gives up. The limit of 1000 steps ends the loop even
  // if it does not.
  for (int i = 0; i < 1000 && Availability().first == kNotReady; ++i) clock.Advance(1000);
  EXPECT_EQ(Availability(), Record(2, 2));
  // The retries must last at least 180 seconds before the servers are called unavailable.
  EXPECT_GE(clock.TickCount64(), 180'000u);
  EXPECT_GT(service->Checks().size(), 2u);
  EXPECT_TRUE(Traced(300, "CheckVpnServerAvailability operation failed. No more attempts, err = 0x80000005"));
}

TEST_F(VpnAvailabilityTest, ATunnelBeingMadeIsProofWithoutAskingTheService) {
  struct Case {
    VpnConnectionState state;
    uint32_t connection;
  };
  // The cases share one logic, so the order matters: the first two leave it unavailable, and
  // kConnecting is the first to raise it to 1.
  const Case cases[] = {{vpn_state::kDisconnected, 2}, {vpn_state::kReconnecting, 2}, {vpn_state::kConnecting, 1},
                        {vpn_state::kConnected, 1}};
  for (const Case& c : cases) {
    VpnConnectionInfo info;
    info.state = c.state;
    // The new state travels in info; the first argument, the state before, is the same in all
    // cases.
    vpn_state.Fire([&](IVpnConnectionStateEvents* sink) { sink->OnStateChanged(vpn_state::kDisconnected, info); });
    EXPECT_EQ(Availability().first, c.connection) << c.state;
  }
  EXPECT_TRUE(service->Checks().empty());
  EXPECT_TRUE(Traced(700, "Found connected vpn"));
}

TEST_F(VpnAvailabilityTest, WithoutConsentNothingIsSent) {
  // A refused consent is not an error for the caller: the check answers 0, with nothing sent.
  policy.answer = 1;
  EXPECT_EQ(logic->CheckAvailability(), 0);
  Internet(network_state_provider::kStateDetected);
  EXPECT_TRUE(service->Checks().empty());
  EXPECT_TRUE(Traced(700, "GDPR: sending data to VpnService is not allowed"));
  // The event still updates the Internet to 1, while the connection stays at 2 because no server
  // was asked.
  EXPECT_EQ(Availability(), Record(2, 1));
}

TEST_F(VpnAvailabilityTest, AnAgreementChangeChecksOnlyWhenTheInternetIsThereAndTheServersAreNot) {
  AcceptanceFact fact;
  fact.agreementId = "Eula";
  fact.accepted = true;
  agreements.Fire(fact);
  EXPECT_TRUE(service->Checks().empty()) << "no Internet";
  // Finding the Internet starts the first check, which fails and leaves the servers not available.
  // That sets up the next agreement change.
  Script(kFailure);
  Internet(network_state_provider::kStateDetected);
  Script(oru::sOk);
  agreements.Fire(fact);
  // One check from the Internet event and one from the agreement; the fact fired earlier, without
  // Internet, added none.
  EXPECT_EQ(service->Checks().size(), 2u);
  EXPECT_EQ(Availability(), Record(1, 1));
  agreements.Fire(fact);
  EXPECT_EQ(service->Checks().size(), 2u) << "available already";
  EXPECT_TRUE(Traced(800, "OnAcceptanceFactChanged agreementId: Eula, accepted: true"));
}

TEST_F(VpnAvailabilityTest, AnAnswerFromInsideTheCallLeavesNothingPending) {
  for (const oru::result_t outcome : {oru::sOk, kFailure}) {
    Script(outcome);
    const size_t before = service->Checks().size();
    logic->CheckAvailability();
    logic->CheckAvailability();
    // The answer arrives before the service's call returns. If the logic marked the check as
    // pending after that, the second request would be turned away and the count would grow by 1
    // instead of 2.
    EXPECT_EQ(service->Checks().size(), before + 2) << outcome;
  }
  EXPECT_FALSE(Traced(500, "Another check request in progress"));
}

TEST_F(VpnAvailabilityTest, GoingToStopCancelsThePendingCheckAndIgnoresItsAnswer) {
  Script(oru::sOk, Delivery::kOnCancel);
  logic->CheckAvailability();
  ASSERT_EQ(service->PendingOperations(), 1u);
  logic->OnProductGoingToStop();
  // The cancel makes the service deliver its held answer, which the stopping logic must drop: it
  // is not traced as a failed check.
  EXPECT_EQ(service->PendingOperations(), 0u);
  EXPECT_TRUE(Traced(700, "Cancel vpn availability check operation: rc = 0x00000000"));
  EXPECT_FALSE(Traced(700, "CheckVpnServerAvailability operation failed"));
  // A request after the stop starts nothing, so the count stays at the one check made before.
  logic->CheckAvailability();
  EXPECT_EQ(service->Checks().size(), 1u);
}

TEST_F(VpnAvailabilityTest, AStopDuringTheRetrysTimerCallReturns) {
  Script(kFailure);
  logic->CheckAvailability();
  ASSERT_EQ(Delays().size(), 1u);
  // Moves the clock exactly to the retry while the main thread stops the logic, so the timer's
  // callback and the stop may overlap. A deadlock between them would keep the test from ending.
  std::thread advance([&] { clock.Advance(Delays()[0]); });
  logic->OnProductGoingToStop();
  advance.join();
  clock.Advance(200'000);
  // Either side may win: the first check alone, or one retry beside it. The long advance before
  // this would bring out a retry that survived the stop.
  EXPECT_LE(service->Checks().size(), 2u);
}

}  // namespace
}  // namespace vpn
