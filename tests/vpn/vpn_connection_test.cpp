/*
 * Runs a real VpnConnection against a scripted engine, a manual clock and a thread pool that keeps
 * its jobs until the test runs them, then checks what reaches the engine, the subscribers, the
 * timer and the trace. A request goes from InitiateConnection straight into the engine, and the
 * engine answers through Report on its last connection. The logic's state follows a report at
 * once, but subscribers hear of it when Drain() runs the kept jobs, so many tests look both before
 * and after a drain. Restores of a lost tunnel also need Advance() on the clock, because they are
 * armed on the recorded timer. The fixture owns the doubles and the logic, and its construction
 * and teardown order matters.
 */
#include "vpn/vpn_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/logics/periodic_gc_controller.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/recording_timer.h"
#include "oru_host/framework/periodic_gc_components.h"
#include "oru_host/framework/timer.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "vpn/public/vpn_client_settings.h"
#include "vpn/vpn_connection_model.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

// Start of the system time, counted in 100 ns units: the retries test adds 86'400 * 10'000'000 to
// it to move one day on. Advance(), in contrast, takes milliseconds.
constexpr uint64_t kNow = 0x01DB'1234'5678'0000ull;

std::string S(const oru::string8_t& text) { return std::string(text.c_str(), text.size()); }

// Turns each callback into one line of text, so that a test can compare a whole sequence, order
// included, with one vector. The mutex covers both writing and reading, so callbacks may come from
// another thread than the one that reads.
class RecordingStateEvents final : public oru::UncountedObjectImpl<IVpnConnectionStateEvents> {
 public:
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override {
    Add(std::string(StateName(previous)) + "->" + StateName(info.state) + " " + StateReasonName(info.stateReason));
    return oru::sOk;
  }
  oru::result_t OnConnectionInitiated(const VpnConnectRequest& request) override {
    Add("initiated " + S(request.region) + " " + ActionReasonName(request.actionReason));
    return oru::sOk;
  }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt& attempt) override {
    Add("attempt " + std::to_string(attempt.number));
    return oru::sOk;
  }
  // Returns a copy made under the lock, so callers can walk it while more notifications arrive.
  std::vector<std::string> Heard() const {
    std::lock_guard hold(m_mutex);
    return m_heard;
  }
  // Only the state changes.
  std::vector<std::string> Changes() const {
    std::vector<std::string> changes;
    for (const std::string& e : Heard()) {
      // The arrow is written by OnStateChanged and not by the other two callbacks, which makes it
      // enough to tell the lines apart. A new kind of line must not contain it.
      if (e.find("->") != std::string::npos) changes.push_back(e);
    }
    return changes;
  }
  void Clear() {
    std::lock_guard hold(m_mutex);
    m_heard.clear();
  }

 protected:
  // The object is a member of the fixture and not allocated on its own, so there is nothing to
  // delete here.
  void DeleteThis() override {}

 private:
  void Add(std::string e) {
    std::lock_guard hold(m_mutex);
    m_heard.push_back(std::move(e));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

// Supplies the machine signature from which the logic makes the installation id. The default is a
// valid GUID in braces with mixed-case digits; Set() replaces it, under the same lock as the
// reads, with other spellings or malformed text.
class ProductInformationDouble final : public oru::UncountedObjectImpl<IBaseProductInformation> {
 public:
  oru::result_t GetMachineSignature(oru::string16_t* signature) override {
    *signature = GetMachineSignatureText();
    return oru::sOk;
  }
  oru::string16_t GetMachineSignatureText() override {
    std::lock_guard hold(m_mutex);
    return oru::string16_t(m_signature.c_str());
  }
  oru::string16_t GetProductVersion() override { return oru::string16_t(); }
  oru::result_t GetHotfixVersion(oru::string16_t*) override { return oru::eNotImplemented; }
  void Set(const std::u16string& signature) {
    std::lock_guard hold(m_mutex);
    m_signature = signature;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::u16string m_signature = u"{01234567-89AB-cdef-0123-456789ABCDEF}";
};

// Answers "no" with sFalse, which is a success code and not an error. Only the enabled answer
// follows `on`; the active answer stays "no", so a test that sees the switch reach the engine
// knows that it came from the enabled one.
class SwitchDouble final : public oru::UncountedObjectImpl<ITrafficLeakPreventionSwitch> {
 public:
  oru::result_t IsTrafficLeakPreventionActive() override { return oru::sFalse; }
  oru::result_t IsTrafficLeakPreventionEnabled() override { return on ? oru::sOk : oru::sFalse; }
  bool on = false;

 protected:
  void DeleteThis() override {}
};

class VpnConnectionTest : public ::testing::Test {
 protected:
  // Everything is provided before the logic is created and acquires its dependencies, and the
  // thread pool factory before the pool that is given the locator. The defaults leave the Eula
  // accepted and the switch off; tests change these afterwards, which works because the doubles
  // are asked again on use.
  VpnConnectionTest() {
    clock.SetSystemTime(kNow);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(agreements::IAgreements::iid, &agreements);
    setting.locator.Provide(IVpnClient::iid, static_cast<IVpnClient*>(engine.get()));
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IBaseProductInformation::iid, &information);
    setting.core.Provide(ITrafficLeakPreventionSwitch::iid, &kill_switch);
    environment.SetVariable(u"Localization", u"de-DE-custom1");
    agreements.SetAnswer("Eula", oru::sOk);
    logic = oru::objptr_t<VpnConnection>(new VpnConnection(setting.context));
    logic->AcquireDependencies();
    EXPECT_EQ(logic->Subscribe(static_cast<IVpnConnectionStateEvents*>(&events)), 0);
  }
  // Pending jobs run first, while the logic and its subscriber are still whole. The logic is then
  // stopped and released before the core loses its thread pool, and jobs that are still kept at
  // the end are dropped instead of run, since they could refer to objects already gone.
  ~VpnConnectionTest() override {
    Drain();
    logic->Unsubscribe(static_cast<IVpnConnectionStateEvents*>(&events));
    logic->OnStop();
    engine.reset();
    logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // Runs the pipeline and the asynchronous jobs until none is left.
  void Drain() {
    // A job may queue another one, so a single pass is not enough. The limit of 20 rounds ends the
    // loop even when jobs keep queueing new ones.
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  // Changes just these three fields of the default request, so the remaining limits keep their
  // default values.
  VpnConnectRequest Request(const char* region, VpnActionReason reason = vpn_action_reason::kExplicitClientRequest,
                            bool should_reconnect = false) {
    VpnConnectRequest request = DefaultConnectRequest();
    request.region = region;
    request.actionReason = reason;
    request.shouldReconnect = should_reconnect;
    return request;
  }
  VpnConnectionInfo Info() {
    VpnConnectionInfo info;
    EXPECT_EQ(logic->GetConnectionInfo(&info), 0);
    return info;
  }
  // Collects the delays in the order in which they were armed, which lets a test tell the first
  // try from the second. Cancel operations are skipped.
  std::vector<uint32_t> Delays() const {
    std::vector<uint32_t> delays;
    for (const std::string& op : timer.Ops()) {
      // rfind with position 0 tests for a prefix. "Set 50" passes, and the text after its four
      // leading characters gives 50.
      if (op.rfind("Set ", 0) == 0) delays.push_back(static_cast<uint32_t>(std::stoul(op.substr(4))));
    }
    return delays;
  }
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Reads the current script, changes it and writes it back, so settings made by an earlier call
  // stay in force until a later one resets them.
  void Script(const std::function<void(oru_host::VpnClientScript&)>& change) {
    oru_host::VpnClientScript script = engine->Script();
    change(script);
    engine->SetScript(script);
  }
  // The sinks subscribed to `events_iid` through the business logic's dispatcher.
  std::vector<oru::IObject*> Sinks(oru::iid_t events_iid) {
    std::vector<oru::IObject*> sinks;
    // The result holds plain pointers and takes no references, so it is to be used while the
    // subscribed logic is alive.
    for (oru::IObject* sink : product_platform::EventsDispatcher::FromInterface(bus[events_iid])->sinks().TakeSnapshot()) {
      sinks.push_back(sink);
    }
    return sinks;
  }
  // Connected to `region`, the notifications heard and forgotten.
  void Connect(const char* region = "de") {
    ASSERT_EQ(logic->InitiateConnection(Request(region)), 0);
    Drain();
    ASSERT_EQ(Info().state, vpn_state::kConnected);
    events.Clear();
  }
  // Connected, then the tunnel lost with `reason`.
  void Lose(VpnStateReason reason = vpn_state_reason::kNetworkError) {
    Connect();
    engine->LastConnection()->Report(vpn_state::kDisconnected, reason);
    Drain();
  }

  // The declaration order counts. The clock and its override come first, so the members built
  // after them run on manual time and are destroyed before it is taken away. The recording timer,
  // the factory, the bus and the engine each take a pointer or reference to a member declared
  // above them.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::test::FakeEnvironment environment;
  LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator, {IServiceConfigurationCustomizeEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  oru::test::FakeAgreements agreements;
  ProductInformationDouble information;
  SwitchDouble kill_switch;
  oru::objptr_t<oru_host::VpnClientImpl> engine = oru_host::VpnClientImpl::Create(&timer);
  RecordingStateEvents events;
  // Empty until the constructor body has provided all services; it is created there and not in an
  // initializer.
  oru::objptr_t<VpnConnection> logic;
};

TEST_F(VpnConnectionTest, TheRegistration) {
  const auto& r = kVpnConnectionRegistration;
  EXPECT_EQ(r.clsid, 0x59C9EE48u);
  // Only the leading ids are fixed, in their order; more may follow them.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x082D2BAA}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x877F2E8E, 0xCCDE9DD5}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x5716C89F, 0x3483E482}));
  EXPECT_EQ(bus.Sinks(IServiceConfigurationCustomizeEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
  VpnConnectionInfo info = Info();
  EXPECT_EQ(info.state, vpn_state::kDisconnected);
  // Starts as "x" so that the empty result below proves that the call wrote to it.
  oru::string8_t message("x");
  EXPECT_EQ(logic->GetLastStateMessage(&message), 0);
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(logic->Unsubscribe(static_cast<IVpnConnectionStateEvents*>(&events)), 0);
  // The fixture's constructor made the one subscription, and the line before removed it, so a
  // second removal is an error. Subscribing again restores what the destructor expects to undo.
  EXPECT_EQ(logic->Unsubscribe(static_cast<IVpnConnectionStateEvents*>(&events)), static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(logic->Subscribe(static_cast<IVpnConnectionStateEvents*>(&events)), 0);
}

TEST_F(VpnConnectionTest, AConnectRequestReachesTheEngineWithTheLocaleAndTheSwitch) {
  kill_switch.on = true;
  // An arbitrary value in one engine word, looked for again in the connection info at the end.
  Script([](auto& s) { s.engine_words[2] = 7; });
  ASSERT_EQ(logic->InitiateConnection(Request("de", vpn_action_reason::kBankScenario)), 0);
  // Read before any drain: the engine is called inside InitiateConnection, while the notifications
  // wait for the pool.
  const auto parameters = engine->Parameters();
  ASSERT_EQ(parameters.size(), 1u);
  const VpnEngineParameters& p = parameters[0];
  EXPECT_EQ(S(p.region), "de");
  EXPECT_EQ(p.actionCode, 3u);
  EXPECT_EQ(p.count, 50u);
  EXPECT_EQ(p.period, 2000u);
  EXPECT_EQ(p.timeLimit, 30000u);
  // The "Localization" value "de-DE-custom1" set by the fixture arrives in two pieces, the tag
  // "de-DE" and the rest, "custom1".
  EXPECT_EQ(S(p.localeTag), "de-DE");
  EXPECT_EQ(S(p.localePart), "custom1");
  EXPECT_TRUE(p.engineOption);
  EXPECT_TRUE(p.trafficLeakPrevention);
  EXPECT_TRUE(Traced(700, "Initiate connection: \n\t\tRegion: de"));
  EXPECT_TRUE(Traced(700, "Eula is accepted, connection is available "));
  EXPECT_TRUE(events.Heard().empty()) << "subscribers hear it from the pipeline";
  Drain();
  // Two different reasons travel here. BankScenario is why the client asked and appears in the
  // announcement; the state changes carry their own reason, ClientRequest.
  EXPECT_EQ(events.Heard(), (std::vector<std::string>{"initiated de BankScenario", "attempt 1",
                                                      "Disconnected->Connecting ClientRequest",
                                                      "Connecting->Connected ClientRequest"}));
  const VpnConnectionInfo info = Info();
  EXPECT_TRUE(info.connectionCreated);
  EXPECT_TRUE(info.trafficLeakPreventionMode);
  EXPECT_FALSE(info.optimalRegion);
  EXPECT_EQ(info.engineWords[2], 7u) << "the engine's words are carried";
  EXPECT_EQ(info.actionReason, vpn_action_reason::kBankScenario);
}

TEST_F(VpnConnectionTest, ActionReasonsMapToEngineCodes) {
  // Each row is an action reason and its engine code. Reasons 4 to 10 map to the reason plus 8,
  // for example 4 to 12 and 10 to 18; the others follow no common step, so they are listed one by
  // one. The last row holds reasons that give 0.
  const uint32_t table[][2] = {{3, 1},   {4, 12}, {5, 13}, {6, 14}, {7, 15}, {8, 16},  {9, 17}, {10, 18},
                               {11, 6},  {12, 11}, {13, 3}, {14, 7}, {15, 4}, {16, 8}, {17, 9}, {19, 10},
                               {1, 0},   {2, 0},  {22, 0}, {0, 0},  {20, 0}};
  for (const auto& row : table) EXPECT_EQ(EngineActionCode(row[0]), row[1]) << row[0];
}

TEST_F(VpnConnectionTest, WithoutTheEulaNothingIsConnectedButTheRequestIsAnnounced) {
  agreements.SetAnswer("Eula", static_cast<oru::result_t>(0x80000040));
  // The answer is 1, a success code, and not the failure that the agreements gave. The
  // announcement is still made, but no attempt and no state change follow it.
  EXPECT_EQ(logic->InitiateConnection(Request("de")), 1);
  EXPECT_TRUE(Traced(700, "Eula is not accepted, connection is not available "));
  EXPECT_TRUE(engine->Parameters().empty());
  Drain();
  EXPECT_EQ(events.Heard(), (std::vector<std::string>{"initiated de ExplicitClientRequest"}));
}

// The engine can refuse at two points with different effects: a failed start comes back as the
// return value, while a failed creation of the connection is thrown as CheckResultFailedException
// with the engine's code.
TEST_F(VpnConnectionTest, EngineRefusalsReachTheCaller) {
  Script([](auto& s) { s.start_result = static_cast<oru::result_t>(0x80000040); });
  EXPECT_EQ(logic->InitiateConnection(Request("de")), static_cast<oru::result_t>(0x80000040));
  EXPECT_FALSE(Info().connectionCreated);
  EXPECT_TRUE(Traced(300, "result = "));
  Script([](auto& s) {
    // Script() keeps earlier changes, so the failed start has to be taken back before the failed
    // creation is tried.
    s.start_result = 0;
    s.create_result = static_cast<oru::result_t>(0x80000046);
  });
  try {
    logic->InitiateConnection(Request("de"));
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
  }
}

TEST_F(VpnConnectionTest, RequestsForTheSameOrAnotherRegion) {
  Connect("de");
  // The same region gives 1 even when a reconnect is allowed. Another region gives 1 without that
  // permission and 0 with it, and only the last of these touches the tunnel.
  EXPECT_EQ(logic->InitiateConnection(Request("de", vpn_action_reason::kClientRequest, true)), 1);
  EXPECT_TRUE(Traced(700, "We are already connecting/connected to this region"));
  EXPECT_EQ(logic->InitiateConnection(Request("fr", vpn_action_reason::kClientRequest, false)), 1);
  EXPECT_TRUE(Traced(700, "We are already connecting/connected to another region"));
  // Held here because LastConnection() gives the new connection once the switch to "fr" has run,
  // and the disconnect is to be checked on the old one.
  const auto first = engine->LastConnection();
  EXPECT_EQ(logic->InitiateConnection(Request("fr", vpn_action_reason::kClientRequest, true)), 0);
  EXPECT_TRUE(first->DisconnectReasons().empty()) << "the reconnect runs asynchronously";
  Drain();
  EXPECT_EQ(first->DisconnectReasons(), (std::vector<VpnStateReason>{vpn_state_reason::kClientRequest}));
  ASSERT_EQ(engine->Parameters().size(), 2u);
  EXPECT_EQ(S(engine->Parameters()[1].region), "fr");
  EXPECT_EQ(S(Info().region), "fr");
  EXPECT_EQ(Info().state, vpn_state::kConnected);
}

TEST_F(VpnConnectionTest, AReconnectThatCannotBeScheduledAnswersTheRefusal) {
  Connect("de");
  const auto first = engine->LastConnection();
  setting.core.SetThreadPool(nullptr);  // as before the core's start made one
  EXPECT_EQ(logic->InitiateConnection(Request("fr", vpn_action_reason::kClientRequest, true)),
            static_cast<oru::result_t>(0x8000006A));
  // Drains the fixture's own pool, which still exists although the core no longer has one; a job
  // queued in spite of the refusal would show up in the checks below.
  Drain();
  EXPECT_TRUE(first->DisconnectReasons().empty());
  EXPECT_EQ(engine->Parameters().size(), 1u);
  EXPECT_EQ(S(Info().region), "de");
  EXPECT_EQ(Info().state, vpn_state::kConnected);
}

// Follows one loss from the report to the restored tunnel, with a PeriodicGCController listening
// to the same logic. Its lookups of the collector in the locator are counted, which shows that it
// reacts to the loss and not to the two changes of a normal connect.
TEST_F(VpnConnectionTest, ALostTunnelIsRestoredAsReconnecting) {
  oru::objptr_t<oru_host::PeriodicGarbageCollector> collector = oru_host::PeriodicGarbageCollector::Create();
  setting.locator.Provide(IPeriodicGarbageCollector::iid, static_cast<IPeriodicGarbageCollector*>(collector.get()));
  setting.locator.Provide(IVpnConnectionStateSubscription::iid, static_cast<IVpnConnectionStateSubscription*>(logic.get()));
  oru::objptr_t<bl_lib::PeriodicGCController> controller(new bl_lib::PeriodicGCController(setting.context));
  const auto collector_requests = [&] {
    size_t n = 0;
    for (const auto& request : setting.locator.Requests()) n += request.iid == IPeriodicGarbageCollector::iid;
    return n;
  };

  // An empty region asks for the optimal one, and the restore has to ask for the same again.
  ASSERT_EQ(logic->InitiateConnection(Request("")), 0);
  Drain();
  EXPECT_EQ(collector_requests(), 0u) << "Disconnected->Connecting and Connecting->Connected make none";
  events.Clear();
  engine->LastConnection()->Report(vpn_state::kDisconnected, vpn_state_reason::kNetworkError, oru::string8_t("lost"));
  Drain();
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Connected->Reconnecting NetworkError"}));
  EXPECT_EQ(collector_requests(), 1u);
  ASSERT_EQ(Delays().size(), 1u);
  // The first delay is not fixed but lies between half of 50 ms and 50 ms. Advancing the clock by
  // 50 therefore reaches it whatever the value.
  EXPECT_GE(Delays()[0], 25u);
  EXPECT_LE(Delays()[0], 50u);
  oru::string8_t message;
  logic->GetLastStateMessage(&message);
  EXPECT_EQ(S(message), "lost");

  events.Clear();
  clock.Advance(50);
  Drain();
  ASSERT_EQ(engine->Parameters().size(), 2u);
  EXPECT_EQ(S(engine->Parameters()[1].region), "") << "the optimal region again";
  EXPECT_EQ(engine->Parameters()[1].actionCode, 0u);
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Reconnecting->Connected ClientRequest"}))
      << "Connecting during the restore notifies nothing";
  EXPECT_TRUE(Info().stateWasConnected);
  controller.reset();
}

TEST_F(VpnConnectionTest, LossesThatAreNotRestored) {
  // Lost before ever being connected.
  Script([](auto& s) {
    s.outcome = vpn_state::kDisconnected;
    s.outcome_reason = vpn_state_reason::kNetworkError;
  });
  ASSERT_EQ(logic->InitiateConnection(Request("de")), 0);
  Drain();
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Disconnected->Connecting ClientRequest",
                                                        "Connecting->Disconnected NetworkError"}));
  EXPECT_TRUE(Delays().empty());

  // Ended by the client while connected; and a repeated report.
  Script([](auto& s) { s.outcome = vpn_state::kConnected; });
  Connect("de");
  // Of these three reports the first and the last repeat the state already reached, so one change
  // is heard. A disconnect with the reason ClientRequest arms no restore.
  engine->LastConnection()->Report(vpn_state::kConnected, vpn_state_reason::kClientRequest);
  engine->LastConnection()->Report(vpn_state::kDisconnected, vpn_state_reason::kClientRequest);
  engine->LastConnection()->Report(vpn_state::kDisconnected, vpn_state_reason::kClientRequest);
  Drain();
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Connected->Disconnected ClientRequest"}));
  EXPECT_TRUE(Delays().empty());
}

TEST_F(VpnConnectionTest, AFailedRestoreTriesAgainUntilTheRetriesPeriodEnds) {
  Lose();
  Script([](auto& s) { s.start_result = static_cast<oru::result_t>(0x80000040); });
  events.Clear();
  // The try runs inside Advance() without a drain, so the next delay is already recorded on the
  // following line. It lies between 1250 and 2500 ms, again half of the upper bound to the bound
  // itself.
  clock.Advance(50);
  ASSERT_EQ(Delays().size(), 2u) << "the failed try arms the next";
  EXPECT_GE(Delays()[1], 1250u);
  EXPECT_LE(Delays()[1], 2500u);
  EXPECT_EQ(Info().state, vpn_state::kReconnecting);

  // Moves the system time one day past the start, and the next line lets the second delay run out
  // at its longest. The try then finds the retries period over and arms no third delay; the final
  // change keeps NetworkError, the reason of the original loss, and not the failed start.
  clock.SetSystemTime(kNow + 86'400ull * 10'000'000);
  clock.Advance(2500);
  Drain();
  EXPECT_EQ(Delays().size(), 2u);
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Reconnecting->Disconnected NetworkError"}));
  EXPECT_TRUE(Traced(700, "Maximum retries period reached"));
  EXPECT_EQ(logic->Disconnect(vpn_action_reason::kClientRequest), 1) << "the restore has ended";
}

TEST_F(VpnConnectionTest, TrafficLeakPreventionWithTheSwitchOffIsDisconnected) {
  Connect("de");
  const auto connection = engine->LastConnection();
  connection->Report(vpn_state::kTrafficLeakPrevention, vpn_state_reason::kNetworkError);
  EXPECT_EQ(Info().state, vpn_state::kTrafficLeakPrevention);
  // The state has already changed, but the disconnect that the logic orders itself is a queued job
  // and reaches the engine during the drain. The resulting report arms no restore.
  EXPECT_TRUE(connection->DisconnectReasons().empty());
  Drain();
  EXPECT_EQ(connection->DisconnectReasons(), (std::vector<VpnStateReason>{vpn_state_reason::kClientRequest}));
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Connected->TrafficLeakPrevention NetworkError",
                                                        "TrafficLeakPrevention->Disconnected ClientRequest"}));
  EXPECT_EQ(Info().actionReason, vpn_action_reason::kRestoreConnection);
  EXPECT_TRUE(Delays().empty());
}

TEST_F(VpnConnectionTest, DisconnectEndsARestoreOrHasNothingToDo) {
  EXPECT_EQ(logic->Disconnect(vpn_action_reason::kClientRequest), 1);
  EXPECT_TRUE(Traced(800, "No need disconnect"));

  Lose();
  events.Clear();
  EXPECT_EQ(logic->Disconnect(vpn_action_reason::kClientRequest), 0);
  EXPECT_TRUE(Traced(700, "Stop restore connection"));
  EXPECT_EQ(timer.Ops().back(), "Cancel");
  Drain();
  EXPECT_EQ(events.Changes(), (std::vector<std::string>{"Reconnecting->Disconnected ClientRequest"}));
  // Past the longest first delay of 50 ms, so a restore that was still armed would have run.
  clock.Advance(100);
  EXPECT_EQ(engine->Parameters().size(), 1u) << "no restore runs";
}

TEST_F(VpnConnectionTest, DisconnectWaitsForTheEnginesReport) {
  // A system error is restorable: the engine's report of it starts a restore.
  const struct {
    VpnActionReason reason;
    VpnStateReason reported;
    VpnConnectionState state;
  } cases[] = {{0, vpn_state_reason::kSystemError, vpn_state::kReconnecting},
               {vpn_action_reason::kClientRequest, vpn_state_reason::kClientRequest, vpn_state::kDisconnected}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // The first case leaves the logic in kReconnecting. The second connect must still succeed
    // without shouldReconnect, so that state does not count as already connected.
    Connect("de");
    EXPECT_EQ(logic->Disconnect(c.reason), 0);
    EXPECT_EQ(engine->LastConnection()->DisconnectReasons(), (std::vector<VpnStateReason>{c.reported}));
    EXPECT_EQ(Info().state, c.state) << "a report inside the call is processed at once";
    EXPECT_TRUE(Traced(700, "Disconnecting finished"));
  }
  // A failing engine call is answered unwaited.
  Connect("de");
  Script([](auto& s) { s.disconnect_result = static_cast<oru::result_t>(0x80000040); });
  EXPECT_EQ(logic->Disconnect(vpn_action_reason::kClientRequest), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(Info().state, vpn_state::kConnected);
}

// Disconnect blocks on the manual clock until the engine reports or the time limit passes, so it
// needs a thread of its own while this one moves the time. The timeout has its own result code and
// leaves the state alone.
TEST_F(VpnConnectionTest, AnEngineThatNeverReportsDoesNotHoldTheCallerForGood) {
  Connect("de");
  Script([](auto& s) { s.disconnect_reports = false; });
  std::atomic<oru::result_t> answered{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    answered = logic->Disconnect(vpn_action_reason::kClientRequest);
    done = true;
  });
  // One second of clock per poll of the waiting caller.
  // A wait just woken may still count as pending: the cap leaves room.
  const uint64_t limit = static_cast<uint64_t>(DefaultConnectTimeLimit());
  uint64_t advanced_ms = 0;
  while (!done.load() && advanced_ms < 4 * limit) {
    // Time moves only while the caller is registered as waiting. A step made before that would be
    // counted in advanced_ms without using up any of its wait.
    if (clock.PendingWaits() == 0) {
      std::this_thread::yield();
      continue;
    }
    clock.Advance(1000);
    advanced_ms += 1000;
  }
  caller.join();
  EXPECT_GE(advanced_ms, limit);
  EXPECT_EQ(answered.load(), static_cast<oru::result_t>(0x80000221));
  EXPECT_EQ(Info().state, vpn_state::kConnected);
  engine->LastConnection()->Report(vpn_state::kDisconnected, vpn_state_reason::kClientRequest);
  EXPECT_EQ(Info().state, vpn_state::kDisconnected) << "a late report still applies";
}

TEST_F(VpnConnectionTest, GoingToStopDisconnectsAndShutsTheRestoreDown) {
  Lose();
  clock.Advance(50);  // restored: the schedule stays
  Drain();
  ASSERT_EQ(Info().state, vpn_state::kConnected);
  // The engine refuses the disconnect, which must not keep the stop from shutting the timer down.
  // The last operation is CancelAndWait here, where a client's Disconnect leaves Cancel.
  Script([](auto& s) { s.disconnect_result = static_cast<oru::result_t>(0x80000040); });
  const auto connection = engine->LastConnection();
  for (oru::IObject* sink : Sinks(bl_lib::IProductGoingToStopEvents::iid)) {
    static_cast<bl_lib::IProductGoingToStopEvents*>(sink)->OnProductGoingToStop();
  }
  EXPECT_EQ(connection->DisconnectReasons(), (std::vector<VpnStateReason>{vpn_state_reason::kClientRequest}));
  EXPECT_EQ(timer.Ops().back(), "CancelAndWait");
  EXPECT_EQ(Info().actionReason, vpn_action_reason::kExplicitClientRequest);
}

TEST_F(VpnConnectionTest, TheEngineTasksSettingsGetTheInstallationIdAndTheDiscoveryUrl) {
  // Through the task-settings event, as the host's source fires it.
  const auto fire = [&](const std::u16string& name, const oru::anydescrptr_holder_t<>* holder) {
    // Starts as an error so that an event without a sink cannot pass for success. With several
    // sinks the last answer would count; the registration test expects exactly one.
    oru::result_t answer = oru::eUnexpected;
    for (oru::IObject* sink : Sinks(IServiceConfigurationCustomizeEvents::iid)) {
      answer = static_cast<IServiceConfigurationCustomizeEvents*>(sink)->OnServiceConfiguration(
          name.data(), name.data() + name.size(), holder);
    }
    return answer;
  };
  // Used when "DiscoveryUrl" is empty, as in the second case; in the first case the filled
  // "DiscoveryUrl" wins.
  environment.SetVariable(u"ProdDiscoveryUrl", u"https://discovery.example/prod");
  const struct {
    const char16_t* id;
    const char16_t* url;  // "DiscoveryUrl"
    const char* expected_url;
  } good[] = {
      {u"{01234567-89AB-cdef-0123-456789ABCDEF}", u"https://discovery.example/test", "https://discovery.example/test"},
      {u"01234567-89AB-cdef-0123-456789ABCDEF", u"", "https://discovery.example/prod"},
  };
  for (const auto& c : good) {
    information.Set(c.id);
    environment.SetVariable(u"DiscoveryUrl", c.url);
    VpnClientTaskSettings settings;
    const oru::anydescrptr_holder_t<> holder(&settings, &kVpnClientTaskSettingsDescriptor, nullptr);
    ASSERT_EQ(fire(u"VpnClientImpl", &holder), 0);
    // The bytes follow the text from left to right: "01234567" gives 01 23 45 67. A Windows GUID
    // structure in memory would hold its first group as 67 45 23 01, so the signature cannot
    // simply be copied from one. Braces and letter case make no difference.
    const uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(std::vector<uint8_t>(settings.vpnId, settings.vpnId + 16), std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(settings.field, 1u);
    EXPECT_EQ(S(settings.discoveryUrl), c.expected_url);
  }
  // One character after the closing brace, a missing closing brace, and a first group of seven
  // digits. Each is refused, and `field` stays 0 where a successful call sets it to 1.
  for (const char16_t* bad : {u"{01234567-89AB-cdef-0123-456789ABCDEF}x", u"{01234567-89AB-cdef-0123-456789ABCDEF",
                              u"0123456-89AB-cdef-0123-456789ABCDEF"}) {
    information.Set(bad);
    VpnClientTaskSettings settings;
    const oru::anydescrptr_holder_t<> holder(&settings, &kVpnClientTaskSettingsDescriptor, nullptr);
    EXPECT_LT(fire(u"VpnClientImpl", &holder), 0);
    EXPECT_EQ(settings.field, 0u);
  }
  EXPECT_TRUE(Traced(300, "Invalid GUID."));

  // Finds out which code a failed check is turned into, so that the expectation does not repeat a
  // number. ManageException is given no exception, so it has to be called while one is being
  // handled.
  oru::result_t check_code = 0;
  try {
    throw oru::CheckFailedException(kVpnConnectionSource, 1);
  } catch (...) {
    check_code = oru::ManageException(nullptr, nullptr);
  }
  VpnClientSettings other;
  // Carries the descriptor of another settings type. Under the engine's task name this fails the
  // check; under a different name the same holder gives the "not mine" answer, so the name is
  // decided on before the type.
  const oru::anydescrptr_holder_t<> wrong(&other, &kVpnClientSettingsDescriptor, nullptr);
  EXPECT_EQ(fire(u"VpnClientImpl", &wrong), check_code);
  EXPECT_EQ(fire(u"OtherTask", &wrong), static_cast<oru::result_t>(0x80027001)) << "other tasks are not this logic's";
}

TEST_F(VpnConnectionTest, TheHostsEngineTaskIsConfiguredThroughTheEvent) {
  ASSERT_EQ(engine->MakeTaskSettings([&](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
    const std::u16string_view text(name);
    // The event takes the name as a begin and end pointer, while the engine hands over a
    // zero-terminated one; the view supplies the length.
    return logic->OnServiceConfiguration(text.data(), text.data() + text.size(), settings);
  }),
            0);
  EXPECT_EQ(engine->TaskSettings().field, 1u);
  // First byte of the fixture's default signature, which begins with "01".
  EXPECT_EQ(engine->TaskSettings().vpnId[0], 0x01);
}

}  // namespace
}  // namespace vpn
