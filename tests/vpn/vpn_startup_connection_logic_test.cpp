/*
 * Drives the start-up connection logic through test doubles and checks when it asks for a VPN
 * connection and what the request holds. The fixture registers the doubles in a locator, makes the
 * logic, and hands it the same settings object that the tests edit. A start-up or wake-up call
 * only queues work, so a test must run the fake pool before it looks at the recorded requests.
 * Where the task waits for a named event, the pool runs on a second thread while the test moves a
 * manual clock.
 */
#include "vpn/vpn_startup_connection_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/service_manager_double.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/vpn_doubles.h"
#include "statistics/public/machine_id_service.h"
#include "statistics/public/vpn_statistics_records.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::Text;

// Writes the text only on success, so a failing call leaves the caller's string as it was.
// DeleteThis is empty because the fixture owns the object as a plain member, and the reference
// count must not free it.
class MachineIdDouble final : public oru::UncountedObjectImpl<statistics::IMachineIdService> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& text, bool) override {
    if (failure < 0) return failure;
    text = u"{8F0C3B1E-52A4-4C11-9E0D-6B2F7A9C4D13}";
    return 0;
  }
  // Only a negative value makes the call fail; zero or a positive value still yields the text and
  // returns 0.
  oru::result_t failure = 0;

 protected:
  void DeleteThis() override {}
};

// Inherits a working subscription implementation rather than a stub, so SinkCount reports the
// sinks that are really registered at that moment.
class PowerSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<bl_lib::IPowerEventsSubscription>> {
 public:
  uint32_t SinkCount() const { return sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

class VpnStartupConnectionLogicTest : public ::testing::Test {
 protected:
  // The doubles go into the locator before the logic is built and AcquireDependencies runs, since
  // that is where it gets its services from. The thread pool comes after its factory for the same
  // reason.
  VpnStartupConnectionLogicTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(IServiceManager::iid, &manager);
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid,
                            static_cast<bl_lib::IPowerEventsSubscription*>(&power));
    setting.locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(statistics::IMachineIdService::iid, &machine);
    environment.SetVariable(u"Localization", u"en-US");
    // The manager is given the address of stored, not a copy, so a test can change the settings
    // after the logic exists and still be obeyed.
    manager.PutNamed(kVpnClientLogicServiceName, &stored);
    stored.startupConnection.region = "nl";
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IVpnConnection::iid, static_cast<IVpnConnection*>(&connection));
    logic = oru::objptr_t<VpnStartupConnectionLogic>(new VpnStartupConnectionLogic(setting.context));
    logic->AcquireDependencies();
  }
  // The background thread is joined first because it runs pool tasks that use the logic, and
  // because destroying a joinable std::thread ends the process. The logic is then stopped and
  // released before the pool it queues to is taken away.
  ~VpnStartupConnectionLogicTest() override {
    if (runner.joinable()) runner.join();
    logic->OnStop();
    logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void Startup() { static_cast<bl_lib::IDelayedStartupEvents*>(logic.get())->OnDelayedStartup(); }
  // The start-up task, on a thread of its own (it may wait).
  void RunInBackground() {
    // A task that waits on the manual clock would block whoever runs it, so the test's own thread
    // has to stay free to advance the clock or set the event.
    runner = std::thread([this] { pool.RunAll(); });
  }
  // After the join the task's effects can be read without a race, and runner is no longer
  // joinable, so the destructor skips it.
  void Finish() { runner.join(); }
  // Keeps the sending order and passes over records of other types, for which the typed get yields
  // null.
  std::vector<uint32_t> SentScenarios() {
    std::vector<uint32_t> scenarios;
    for (const auto& sent : transport.Sent()) {
      if (const auto* record = sent.get<statistics::vpn::AdaptiveScenarioStatistics>()) {
        scenarios.push_back(record->scenario);
      }
    }
    return scenarios;
  }

  // Members are built in this order and destroyed in reverse: the clock override is in force
  // before the other doubles exist, and pool, environment and setting precede the members that
  // take their addresses or references.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  LogicTestSetting setting{nullptr, &environment};
  EventBus bus{setting.locator, {bl_lib::IDelayedStartupEvents::iid}};
  PowerSource power;
  oru::test::ServiceManagerDouble manager;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  MachineIdDouble machine;
  VpnClientSettings stored;
  test::VpnConnectionDouble connection;
  oru::objptr_t<VpnStartupConnectionLogic> logic;
  std::thread runner;
};

TEST_F(VpnStartupConnectionLogicTest, TheRegistrationAndTheSubscriptions) {
  const auto& r = kVpnStartupConnectionLogicRegistration;
  EXPECT_EQ(r.clsid, 0x3FA730B5u);
  // StartsWith compares a prefix, so the lists may hold further ids after these.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x877F2E8E}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xBD759B4F, 0x74E98FB3}));
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(bus.Sinks(bl_lib::IDelayedStartupEvents::iid), 1u);
  EXPECT_EQ(power.SinkCount(), 1u);
}

// The variable forces a connection for the exact text "1"; "true" and "01" do not count. With the
// setting on, an empty variable does no harm.
TEST_F(VpnStartupConnectionLogicTest, TheSettingOrTheForcingVariableAsksForTheConnection) {
  const struct {
    bool enabled;
    const char16_t* forced;
    bool connects;
  } cases[] = {
      {false, u"", false}, {false, u"1", true}, {false, u"true", false}, {false, u"01", false}, {true, u"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.enabled) + " " + std::string(c.forced, c.forced + std::char_traits<char16_t>::length(c.forced)));
    stored.startupConnection.enabled = c.enabled;
    environment.SetVariable(u"ForcedEnableVpnOnStartup", c.forced);
    // One fixture serves all rows and requests pile up, so each row is measured from its own
    // baseline. The third row, for example, starts at 1 and must still be at 1 afterwards.
    const size_t before = connection.Requests().size();
    Startup();
    pool.RunAll();
    EXPECT_EQ(connection.Requests().size(), before + (c.connects ? 1 : 0));
  }
}

TEST_F(VpnStartupConnectionLogicTest, TheRequestFollowsTheStatistics) {
  stored.startupConnection.enabled = true;
  Startup();
  // This trace is written inside the start-up call itself, before any pool task has run.
  EXPECT_TRUE(test::Traced(setting, 700, "Should try to start connection on startup"));
  EXPECT_TRUE(connection.Requests().empty()) << "the start-up task runs asynchronously";
  pool.RunAll();
  EXPECT_EQ(SentScenarios(), (std::vector<uint32_t>{1}));
  // An ASSERT rather than an EXPECT, because the next line indexes the first request.
  ASSERT_EQ(connection.Requests().size(), 1u);
  const VpnConnectRequest request = connection.Requests()[0];
  EXPECT_EQ(Text(request.region), "nl");
  EXPECT_EQ(request.actionReason, vpn_action_reason::kAtStartup);
  EXPECT_FALSE(request.shouldReconnect);
  EXPECT_EQ(request.timeLimit, 60000);
  const auto sent = transport.Sent();
  const auto* record = sent[0].get<statistics::vpn::AdaptiveScenarioStatistics>();
  EXPECT_EQ(record->exitCountry[0], 'n');
  EXPECT_EQ(record->userAction, 0u);
}

// The negative result from the machine id service keeps the record from being sent, yet the
// request still goes out and the failure shows up as a trace at level 300.
TEST_F(VpnStartupConnectionLogicTest, FailingStatisticsDoNotStopTheConnection) {
  stored.startupConnection.enabled = true;
  machine.failure = static_cast<oru::result_t>(0x80000055);
  Startup();
  pool.RunAll();
  EXPECT_TRUE(transport.Sent().empty());
  EXPECT_EQ(connection.Requests().size(), 1u);
  EXPECT_GE(setting.Lines(300).size(), 1u);
}

TEST_F(VpnStartupConnectionLogicTest, ResumeConnectsAgainAndAFailedRequestIsTraced) {
  stored.startupConnection.enabled = true;
  connection.initiate_result = static_cast<oru::result_t>(0x80000040);
  Startup();
  pool.RunAll();
  EXPECT_TRUE(test::Traced(setting, 700, "Error enabling vpn connection, rc = 0x80000040"));
  // Suspending must not add a request: the total of 2 below is one from start-up and one from
  // waking up.
  EXPECT_EQ(static_cast<bl_lib::IPowerEvents*>(logic.get())->OnSystemSuspending(), 0);
  EXPECT_EQ(static_cast<bl_lib::IPowerEvents*>(logic.get())->OnSystemWakedUp(), 0);
  pool.RunAll();
  EXPECT_TRUE(test::Traced(setting, 700, "Resume from suspended state"));
  ASSERT_EQ(connection.Requests().size(), 2u);
  EXPECT_EQ(connection.Requests()[1].actionReason, vpn_action_reason::kAtStartup);
  EXPECT_EQ(static_cast<bl_lib::IPowerEvents*>(logic.get())->OnSystemShutdown(), 0);
}

TEST_F(VpnStartupConnectionLogicTest, TheRequestWaitsForTheReadinessEvent) {
  stored.startupConnection.enabled = true;
  environment.SetVariable(u"WaitEnableVpnOnStartupEvent", u"VpnReady1");
  Startup();
  RunInBackground();
  // Blocks until the task has really entered its wait; without it the trace checks would race with
  // the background thread.
  clock.AwaitPendingWaits(1);
  EXPECT_TRUE(test::Traced(setting, 700, "Wait connection event name: Global\\VpnReady1"));
  EXPECT_TRUE(test::Traced(setting, 700, "Wait readiness before connection"));
  clock.Advance(5000);
  // A pending wait after the clock has moved 5000 shows that the task went back to waiting instead
  // of giving up.
  clock.AwaitPendingWaits(1);
  EXPECT_TRUE(connection.Requests().empty()) << "it keeps waiting";

  std::vector<uint8_t> dacl;
  ASSERT_TRUE(win32::GetNamedObjectDacl("Global\\VpnReady1", &dacl));
  // The size is the 8-byte ACL header plus three entries. An entry is 8 bytes of header and mask
  // followed by its SID, so 8 + (8 + 12) + (8 + 12) + (8 + 16) = 72.
  ASSERT_EQ(dacl.size(), 72u);
  EXPECT_EQ(dacl[0], 2) << "ACL revision 2";
  EXPECT_EQ(dacl[4], 3) << "three entries";
  // Each offset is where the previous entry ends: 8, then 8 + 20 = 28, then 28 + 20 = 48.
  const struct {
    size_t offset;
    uint32_t mask;
    std::vector<uint8_t> sid;
  } entries[] = {
      {8, 0x00100000, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {28, 0x00100002, {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
      {48, 0x00100002, {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.offset);
    EXPECT_EQ(dacl[e.offset], 0) << "allowed";
    EXPECT_EQ(dacl[e.offset + 1], 3) << "object and container inherit";
    uint32_t mask = 0;
    std::memcpy(&mask, &dacl[e.offset + 4], 4);
    EXPECT_EQ(mask, e.mask);
    EXPECT_EQ(std::vector<uint8_t>(dacl.begin() + e.offset + 8, dacl.begin() + e.offset + 8 + e.sid.size()), e.sid);
  }
  std::vector<uint8_t> sacl;
  ASSERT_TRUE(win32::GetNamedObjectSacl("Global\\VpnReady1", &sacl));
  const std::vector<uint8_t> low_label = {1, 1, 0, 0, 0, 0, 0, 16, 0, 0x10, 0, 0};
  // Guards the reads below, the last of which ends at byte 16 + 12 = 28.
  ASSERT_GE(sacl.size(), 8u + 8u + low_label.size());
  EXPECT_EQ(sacl[8], 0x11) << "a mandatory label";
  uint32_t policy = 0;
  std::memcpy(&policy, &sacl[12], 4);
  EXPECT_EQ(policy, 0u);
  EXPECT_EQ(std::vector<uint8_t>(sacl.begin() + 16, sacl.begin() + 16 + low_label.size()), low_label);

  // Another party sets it.
  std::thread([] {
    // Asks for the same mask that the second and third entries grant.
    win32::HANDLE event = win32::OpenEventW(0x00100002, win32::kFalse, u"Global\\VpnReady1");
    ASSERT_NE(event, nullptr);
    win32::SetEvent(event);
    // A named object lives until its last handle is closed, so leaving this one open would spoil
    // the final check that the logic has closed its own.
    win32::CloseHandle(event);
  }).join();
  Finish();
  ASSERT_EQ(connection.Requests().size(), 1u);
  EXPECT_FALSE(win32::GetNamedObjectDacl("Global\\VpnReady1", &dacl)) << "the handle is closed";
}

TEST_F(VpnStartupConnectionLogicTest, StoppingWhileWaitingMakesNoRequest) {
  stored.startupConnection.enabled = true;
  environment.SetVariable(u"WaitEnableVpnOnStartupEvent", u"VpnReady2");
  Startup();
  RunInBackground();
  clock.AwaitPendingWaits(1);
  // The flag goes up before the clock moves, so the task finds it set when its current wait runs
  // out. If the task did not end there, Finish would block.
  setting.core.SetStopping(true);
  clock.Advance(1000);
  Finish();
  EXPECT_TRUE(connection.Requests().empty());
}

TEST_F(VpnStartupConnectionLogicTest, ARefusedEventMakesNoRequest) {
  stored.startupConnection.enabled = true;
  environment.SetVariable(u"WaitEnableVpnOnStartupEvent", u"VpnReady3");
  // The failure is armed before the task runs. No wait is reached, so the pool can run on the
  // test's own thread.
  win32::InjectCallFailure("CreateEventW", 5);
  Startup();
  pool.RunAll();
  EXPECT_TRUE(connection.Requests().empty());
  EXPECT_FALSE(test::Traced(setting, 700, "Wait readiness before connection"));
}

}  // namespace
}  // namespace vpn
