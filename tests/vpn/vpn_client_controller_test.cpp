/*
 * Checks the controller made by CreateVpnClientController: its state record, its events,
 * availability, disconnect, and the connect that waits for a result. VpnConnectionDouble plays the
 * connection, holding the current info, recording requests and firing state changes into its
 * sinks. A synchronous connect that has to wait runs on a worker thread; the test waits until it
 * is parked on the ManualClock, then fires a state, shuts down or advances the time, and joins.
 * Joining comes before the result is read. The answers that need no wait are tested on the test's
 * own thread.
 */
#include "vpn/vpn_client_controller.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/product_environment_values.h"
#include "doubles/vpn_doubles.h"
#include "runtime/module_object_count.h"
#include "vpn/vpn_synchronous_connection.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using test::Text;

// Builds a connection info. With the defaults both the action and the state have the client's own
// request as their reason, which matters for how a disconnect is judged during a wait.
VpnConnectionInfo Info(VpnConnectionState state, const char* region = "de",
                       VpnActionReason action = vpn_action_reason::kClientRequest,
                       VpnStateReason reason = vpn_state_reason::kClientRequest) {
  VpnConnectionInfo info;
  info.state = state;
  info.region = region;
  info.actionReason = action;
  info.stateReason = reason;
  return info;
}

// Writes each event as one line of text, such as "connected de 2 2" for region, state and mode, so
// a whole sequence can be compared at once. The mutex covers both the adding and the reading.
class ControllerEvents final : public oru::UncountedObjectImpl<IVpnClientControllerEvents> {
 public:
  oru::result_t OnVpnConnected(const VpnClientState& state) override {
    Add("connected " + Text(state.region) + " " + std::to_string(state.state) + " " +
        std::to_string(state.connectionMode));
    return oru::sOk;
  }
  oru::result_t OnVpnDisconnected() override {
    Add("disconnected");
    return oru::sOk;
  }
  std::vector<std::string> Heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }

 protected:
  void DeleteThis() override {}

 private:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_heard.push_back(std::move(line));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

class VpnClientControllerTest : public ::testing::Test {
 protected:
  VpnClientControllerTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IVpnConnection::iid, static_cast<IVpnConnection*>(&connection));
    locator.Provide(IVpnConnectionStateSubscription::iid, static_cast<IVpnConnectionStateSubscription*>(&connection));
    locator.Provide(IVpnAvailability::iid, &availability);
    locator.Provide(IRegionsInfo::iid, &regions);
    // Taken just before the creation, so a difference found later belongs to the controller and
    // what it made.
    objects_before = oru::GetModuleObjectCount();
    IVpnClientController* made = nullptr;
    EXPECT_EQ(CreateVpnClientController(&locator, &made), 0);
    // Takes over the reference that the creation returned without adding one, so a later reset is
    // the last release.
    controller.attach(made);
  }
  ~VpnClientControllerTest() override {
    // A failed assertion can leave a test before Join. Destroying a thread that is still joinable
    // would end the whole process.
    if (worker.joinable()) worker.join();
  }

  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // ConnectVpn on a thread of its own, parked in its wait.
  void ConnectInBackground(const char* region, bool force = false) {
    worker = std::thread([this, region, force] {
      // Written on the worker without a lock; Join reads it after the thread has ended.
      result = controller->ConnectVpn(oru::string8_t(region), force, true, vpn_action_reason::kClientRequest);
    });
  }
  // The reference from QueryInterface passes to the smart pointer, so a temporary from this helper
  // releases it at the end of the statement.
  oru::objptr_t<IVpnClientDisconnect> Disconnecter() {
    void* raw = nullptr;
    EXPECT_EQ(controller->QueryInterface(IVpnClientDisconnect::iid, &raw), 0);
    return oru::objptr_t<IVpnClientDisconnect>(static_cast<IVpnClientDisconnect*>(raw));
  }
  oru::result_t Join() {
    worker.join();
    return result;
  }

  win32::ManualClock clock;
  // Needs the clock above it, and stands before the controller so that it is still active when the
  // controller is destroyed.
  win32::ScopedClockOverride clock_override{clock};
  oru::test::ProductEnvironmentValues product_values;
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  test::VpnConnectionDouble connection;
  test::AvailabilityDouble availability;
  test::RegionsDouble regions;
  int32_t objects_before = 0;
  oru::objptr_t<IVpnClientController> controller;
  std::thread worker;
  oru::result_t result = 0;
};

TEST_F(VpnClientControllerTest, TheControllerAnswersItsIdsAndItsLastReleaseEndsIt) {
  for (const oru::iid_t iid : {0xE5957970u, 0x4A355A48u, 0xC24A8384u, 0x585F1A7Du, 0x0A352878u}) {
    void* raw = nullptr;
    EXPECT_EQ(controller->QueryInterface(iid, &raw), 0) << std::hex << iid;
    ASSERT_NE(raw, nullptr);
    static_cast<oru::IObject*>(raw)->Release();
  }
  void* raw = &raw;
  EXPECT_EQ(controller->QueryInterface(0xC798FCD7, &raw), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(raw, nullptr);
  // The controller has subscribed once to the connection by the time it is handed out.
  EXPECT_EQ(connection.SinkCount(), 1u);
  EXPECT_GT(oru::GetModuleObjectCount(), objects_before);
  controller.reset();
  EXPECT_EQ(connection.SinkCount(), 0u) << "the subscription ends with the last release";
  // The count is back at its earlier value, so no object made along with the controller outlives
  // it.
  EXPECT_EQ(oru::GetModuleObjectCount(), objects_before);
}

TEST_F(VpnClientControllerTest, WithoutTheVpnConnectionNoControllerIsMade) {
  locator.Provide(IVpnConnection::iid, nullptr);
  // Starts as the address of a living controller, without a reference of its own, so the null
  // afterwards shows that a failed creation clears the output.
  IVpnClientController* made = controller.get();
  EXPECT_LT(CreateVpnClientController(&locator, &made), 0);
  EXPECT_EQ(made, nullptr);
}

TEST_F(VpnClientControllerTest, TheStateRecordOfEachConnection) {
  struct Case {
    VpnConnectionState state;
    VpnActionReason action;
    uint32_t state_out;
    uint32_t mode;
  };
  // The state decides the third column and the action the fourth. Actions 1, 2, 6, 8 and 10 give
  // mode 1, and 3, 4, 5 and 22 give mode 2. The mode is 0 for a disconnected or blocked
  // connection, whatever the action.
  const Case cases[] = {
      {vpn_state::kTrafficLeakPrevention, 2, 3, 0}, {vpn_state::kDisconnected, 2, 3, 0},
      {vpn_state::kConnected, 1, 2, 1},  {vpn_state::kConnected, 2, 2, 1},  {vpn_state::kConnected, 6, 2, 1},
      {vpn_state::kConnected, 8, 2, 1},  {vpn_state::kConnected, 10, 2, 1}, {vpn_state::kConnected, 3, 2, 2},
      {vpn_state::kConnected, 4, 2, 2},  {vpn_state::kConnected, 5, 2, 2},  {vpn_state::kConnected, 22, 2, 2},
      {vpn_state::kConnecting, 2, 0, 1}, {vpn_state::kReconnecting, 22, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.action));
    connection.SetInfo(Info(c.state, "fr", c.action));
    VpnClientState state;
    ASSERT_EQ(controller->GetVpnState(&state), 0);
    EXPECT_EQ(state.state, c.state_out);
    EXPECT_EQ(state.connectionMode, c.mode);
    EXPECT_EQ(Text(state.region), "fr");
  }
  EXPECT_TRUE(Traced(700, "VpnClientController::GetVpnState"));

  connection.info_result = static_cast<oru::result_t>(0x80000046);
  VpnClientState untouched;
  // Filled with values the controller would not produce here, to show that a failure to read the
  // info leaves the caller's record as it was.
  untouched.region = "xx";
  untouched.connectionMode = 7;
  EXPECT_EQ(controller->GetVpnState(&untouched), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(Text(untouched.region), "xx");
  EXPECT_EQ(untouched.connectionMode, 7u);
}

TEST_F(VpnClientControllerTest, SubscribersHearConnectedAndDisconnected) {
  ControllerEvents events;
  oru::IObject* raw = nullptr;
  ASSERT_EQ(controller->GetVpnChangeStateSubscriptionInterface(&raw), 0);
  // Takes over the reference returned by the getter, so the subscription object is released at the
  // end of the test.
  const oru::objptr_t<IVpnClientControllerSubscription> subscription(
      static_cast<IVpnClientControllerSubscription*>(raw));
  ASSERT_EQ(subscription->Subscribe(static_cast<IVpnClientControllerEvents*>(&events)), 0);
  connection.Fire(vpn_state::kDisconnected, Info(vpn_state::kConnecting, "de", 4));
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnected, "de", 4));
  connection.Fire(vpn_state::kConnected, Info(vpn_state::kReconnecting, "de", 4));
  connection.Fire(vpn_state::kReconnecting, Info(vpn_state::kDisconnected, "de", 4));
  // Connecting and reconnecting are passed over: four changes give two lines. The mode is 2
  // because of action 4, as in the table of the state test.
  EXPECT_EQ(events.Heard(), (std::vector<std::string>{"connected de 2 2", "disconnected"}));

  connection.info_result = static_cast<oru::result_t>(0x80000046);
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnected));
  // The handler reads the state from the connection before it tells anyone. When that read fails,
  // the event is dropped and the failure traced, so no half-filled state goes out.
  EXPECT_EQ(events.Heard().size(), 2u) << "nothing without a state";
  EXPECT_TRUE(Traced(300, "GetVpnState(connectionState)"));
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IVpnClientControllerEvents*>(&events)), 0);

  EXPECT_EQ(controller->GetVpnChangeStateSubscriptionInterface(nullptr), static_cast<oru::result_t>(0x80000046));
  EXPECT_TRUE(Traced(300, "!!subscriptionInterface"));
}

TEST_F(VpnClientControllerTest, AvailabilityFollowsTheAvailabilityLogic) {
  bool available = false;
  availability.record = {vpn_availability::kAvailable, vpn_availability::kAvailable};
  EXPECT_EQ(controller->IsVpnConnectionAvailable(&available), 0);
  EXPECT_TRUE(available);
  // The server decides: with the Internet there but the servers unavailable, the answer is false.
  availability.record = {vpn_availability::kUnavailable, vpn_availability::kAvailable};
  EXPECT_EQ(controller->IsVpnConnectionAvailable(&available), 0);
  EXPECT_FALSE(available);
  availability.record = {vpn_availability::kAvailable, vpn_availability::kAvailable};
  // The record still says available, but "not ready" takes precedence: the call succeeds and
  // answers false.
  availability.answer = kVpnAvailabilityNotReady;
  // Set to true first, so the false below must have been written by the call.
  available = true;
  EXPECT_EQ(controller->IsVpnConnectionAvailable(&available), 0);
  EXPECT_FALSE(available);
  // Any other failure is not turned into false; its code reaches the caller.
  availability.answer = static_cast<oru::result_t>(0x80000055);
  EXPECT_EQ(controller->IsVpnConnectionAvailable(&available), static_cast<oru::result_t>(0x80000055));

  EXPECT_EQ(controller->RefreshVpnConnectionAvailability(), 0);
  EXPECT_EQ(availability.checks, 1);
  // Withdrawn after the controller was made: both calls fail, so the logic is looked up at the
  // call and not kept.
  locator.Provide(IVpnAvailability::iid, nullptr);
  EXPECT_LT(controller->IsVpnConnectionAvailable(&available), 0) << "the locator's failure";
  EXPECT_LT(controller->RefreshVpnConnectionAvailability(), 0);
  EXPECT_TRUE(Traced(700, "Refresh vpn connection availability state"));
}

TEST_F(VpnClientControllerTest, DisconnectAnswersWhatHappened) {
  connection.disconnect_result = 0;
  EXPECT_EQ(Disconnecter()->Disconnect(true), 0);
  // The connection's own code is handed on, so the caller can tell a disconnect that did not
  // finish from one that did.
  connection.disconnect_result = static_cast<oru::result_t>(0x80000221);
  EXPECT_EQ(Disconnecter()->Disconnect(true), static_cast<oru::result_t>(0x80000221))
      << "a refused or unfinished disconnect is not reported as done";
  EXPECT_EQ(connection.Disconnects(), (std::vector<VpnActionReason>{1, 1}));
  EXPECT_TRUE(Traced(700, "Synchronous disconnect ends, result = 0x80000221"));

  // The asynchronous form is refused before the connection is reached; the count of disconnects
  // stays at two.
  EXPECT_EQ(Disconnecter()->Disconnect(false), static_cast<oru::result_t>(0x80000043));
  EXPECT_TRUE(Traced(700, "VpnClientController::Disconnect, syncConnect = no"));
  EXPECT_TRUE(Traced(300, "Async Disconnect not implemented yet"));
  EXPECT_EQ(connection.Disconnects().size(), 2u) << "nothing else happens";
}

// --- the synchronous connect ---

TEST_F(VpnClientControllerTest, AlreadyConnectedToThatRegionAnswersAtOnce) {
  connection.SetInfo(Info(vpn_state::kConnected, "de"));
  connection.initiate_result = oru::sFalse;
  // Called on the test's own thread. With the clock standing still a wait would not end, so
  // returning at all shows that there was none.
  EXPECT_EQ(controller->ConnectVpn(oru::string8_t("de"), false, true, 2), 0);
  EXPECT_EQ(clock.PendingWaits(), 0u);
  // The closing line belongs to a connect that waited, so it is absent here.
  EXPECT_FALSE(Traced(700, "Synchronous connection ends"));
  EXPECT_TRUE(Traced(700, "Synchronous connection begins to region: [de], force: no scenario: 2"));
}

TEST_F(VpnClientControllerTest, AnswersThatNeedNoWait) {
  const struct {
    const char* what;
    oru::result_t initiate;
    VpnConnectionInfo info;
    const char* region;
    oru::result_t expected;
  } cases[] = {
      {"running to another region", 1, Info(vpn_state::kConnected, "de"), "fr", 1},
      {"connecting elsewhere", 0, Info(vpn_state::kConnecting, "de"), "fr", 1},
      {"traffic blocked", 0, Info(vpn_state::kTrafficLeakPrevention, "fr"), "fr", 0},
      {"refused", static_cast<oru::result_t>(0x80000040), Info(vpn_state::kDisconnected, ""), "fr",
       static_cast<oru::result_t>(0x80000040)},
  };
  // The info is what the connect finds once its request is made. Another region in use gives 1,
  // blocked traffic to the same region gives 0, and a refusal keeps its own code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connection.SetInfo(c.info);
    connection.initiate_result = c.initiate;
    EXPECT_EQ(controller->ConnectVpn(oru::string8_t(c.region), false, true, 2), c.expected);
    EXPECT_EQ(clock.PendingWaits(), 0u);
  }
  // The one sink left is the controller's own; a connect that forgot to unsubscribe would add one
  // for each case.
  EXPECT_EQ(connection.SinkCount(), 1u) << "each synchronous connection is closed";
}

TEST_F(VpnClientControllerTest, ADisconnectBeforeConnectedEndsTheWaitEarly) {
  // Makes the connection look busy with the wanted region as soon as it is asked, so the connect
  // goes on to wait.
  connection.on_initiate = [this](const VpnConnectRequest&) { connection.SetInfo(Info(vpn_state::kConnecting, "de")); };
  ConnectInBackground("de");
  // The event must come after the worker is parked; fired earlier, it could be over before the
  // wait began.
  clock.AwaitPendingWaits(1);
  // The reason is a network error and not the client's request, which is what lets this disconnect
  // end the wait.
  connection.Fire(vpn_state::kConnecting,
                  Info(vpn_state::kDisconnected, "de", vpn_action_reason::kClientRequest, vpn_state_reason::kNetworkError));
  // Ended by the event and not by the time limit, which would have answered 0x80000221.
  EXPECT_EQ(Join(), static_cast<oru::result_t>(0x8000004B));
  EXPECT_TRUE(Traced(700, "Disconnected event set"));
  EXPECT_TRUE(Traced(700, "Synchronous connection ends, result = 0x8000004b"));
}

TEST_F(VpnClientControllerTest, ReachingConnectedAnswersZero) {
  connection.on_initiate = [this](const VpnConnectRequest&) { connection.SetInfo(Info(vpn_state::kConnecting, "de")); };
  ConnectInBackground("de", true);
  clock.AwaitPendingWaits(1);
  // The user's own disconnect of another attempt does not end this wait.
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kDisconnected, "de"));
  // Same state as in the test before, but the reason is the client's request, so the worker stays
  // parked.
  EXPECT_EQ(clock.PendingWaits(), 1u);
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnected, "de"));
  EXPECT_EQ(Join(), 0);
  EXPECT_TRUE(Traced(700, "Connected event set"));
  ASSERT_EQ(connection.Requests().size(), 1u);
  // The force argument travels to the connection as the wish to reconnect.
  EXPECT_TRUE(connection.Requests()[0].shouldReconnect);
}

// A stopping product never waits for a tunnel: the shutdown releases the
// wait in progress with the clock standing still, and a later request
// answers at once.
TEST_F(VpnClientControllerTest, ShutdownReleasesTheWaitInProgressAndAnswersLaterRequestsAtOnce) {
  connection.on_initiate = [this](const VpnConnectRequest&) { connection.SetInfo(Info(vpn_state::kConnecting, "de")); };
  ConnectInBackground("de");
  clock.AwaitPendingWaits(1);
  const uint64_t start = clock.TickCount64();
  oru::objptr_t<oru::IShutdown> shutdown;
  // The shutdown interface is reached through the controller itself, as a stopping product would
  // reach it.
  ASSERT_EQ(controller->QueryInterface(oru::IShutdown::iid, shutdown.put_void()), 0);
  EXPECT_EQ(shutdown->Shutdown(), 0);
  // The wait in progress ends with the same code as a disconnect, while requests made after the
  // shutdown get 0x80000221.
  EXPECT_EQ(Join(), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(controller->ConnectVpn(oru::string8_t("de"), false, true, 2), static_cast<oru::result_t>(0x80000221));
  EXPECT_EQ(Disconnecter()->Disconnect(true), static_cast<oru::result_t>(0x80000221));
  // No advance was made, so the worker was freed by the shutdown and not by its time limit.
  EXPECT_EQ(clock.TickCount64(), start);
  EXPECT_EQ(connection.Requests().size(), 1u) << "nothing asked of the connection after the shutdown";
}

TEST_F(VpnClientControllerTest, NoChangeTimesOutAfterTheEnvironmentsWaitTime) {
  // The environment value picks the limit: 30 seconds for the empty mask, 90 for "1". It is set
  // before the connect begins, as the limit is needed when the wait starts.
  for (const auto& [mask, wait] : {std::pair<const char16_t*, uint64_t>{u"", 30000}, {u"1", 90000}}) {
    SCOPED_TRACE(wait);
    product_values.Set(u"SkipRemoteConnectionCheckMask", mask);
    connection.SetInfo(Info(vpn_state::kDisconnected, ""));
    ConnectInBackground("de");
    clock.AwaitPendingWaits(1);
    // One millisecond short of the limit the worker must still be parked; the next one ends the
    // wait. For the empty mask that is 29999 and then 30000.
    clock.Advance(wait - 1);
    EXPECT_EQ(clock.PendingWaits(), 1u);
    clock.Advance(1);
    // Joins the worker before the next turn starts another; assigning to a thread that is still
    // joinable would end the process.
    EXPECT_EQ(Join(), static_cast<oru::result_t>(0x80000221));
  }
  product_values.Set(u"SkipRemoteConnectionCheckMask", u"");
}

TEST_F(VpnClientControllerTest, TheAsynchronousConnectAndTheDefaultRegion) {
  regions.selected = "nl";
  // An empty region stands for the default, which is taken from the settings. The connect does not
  // wait, so the test's own thread can call it.
  EXPECT_EQ(controller->ConnectVpn(oru::string8_t(), true, false, 6), 0);
  ASSERT_EQ(connection.Requests().size(), 1u);
  const VpnConnectRequest request = connection.Requests()[0];
  EXPECT_EQ(Text(request.region), "nl");
  EXPECT_EQ(request.actionReason, 6u);
  EXPECT_TRUE(request.shouldReconnect);
  EXPECT_EQ(request.timeLimit, 30000);
  EXPECT_TRUE(Traced(700, "Region is default - use value (nl) from settings"));
  // The opening line shows the region as the caller gave it, hence empty; the chosen "nl" appears
  // in the line about the default.
  EXPECT_TRUE(Traced(700, "VpnClientController::ConnectVpn, region = , force = yes, syncConnect = no, scenario = 6"));
  EXPECT_TRUE(Traced(700, "VpnClientController::ConnectVpn connection result = 0x00000000"));

  regions.answer = static_cast<oru::result_t>(0x80000055);
  EXPECT_EQ(controller->ConnectVpn(oru::string8_t(), true, false, 6), static_cast<oru::result_t>(0x80000055));
  // Without a region from the settings the connect stops before asking the connection, so the
  // earlier request remains the single one.
  EXPECT_EQ(connection.Requests().size(), 1u);
}

}  // namespace
}  // namespace vpn
