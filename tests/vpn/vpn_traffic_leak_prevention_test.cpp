/*
 * Checks that the leak prevention logic rebuilds a tunnel when the user turns the setting on, and
 * that it reports the blocked state correctly. Setting changes come in through the event sources
 * and connection changes through the connection double, which also records the Disconnect and
 * InitiateConnection calls that the logic makes. Both the rebuilding and the notices to
 * subscribers are queued, so a test must drain the fake pool before it looks at them. The logic's
 * yes-or-no queries answer 0 for yes and 1 for no, with negative values for failures.
 */
#include "vpn/vpn_traffic_leak_prevention.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/service_manager_double.h"
#include "doubles/vpn_doubles.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/exception.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {
namespace {

using product_platform::test::LogicTestSetting;
using test::Text;

// What the settings sink returns when the service name or the settings object is not the expected
// one.
constexpr oru::result_t kCheckFailed = static_cast<oru::result_t>(0x80000072);

// Keeps each notice in order, so that a test can detect repeats as well as wrong values.
class StateListener final : public oru::UncountedObjectImpl<ITrafficLeakPreventionStateEvents> {
 public:
  oru::result_t OnTrafficLeakPreventionStateChanged(bool active) override {
    std::lock_guard lock(m_mutex);
    m_heard.push_back(active);
    return oru::sOk;
  }
  std::vector<bool> Heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<bool> m_heard;
};

// Builds a connection snapshot, by default for region "de" without the mode. The connectionCreated
// flag is derived from the state: every state but disconnected counts as created, the blocked one
// included.
VpnConnectionInfo Info(VpnConnectionState state, const char* region = "de", bool mode = false,
                       bool optimal = false) {
  VpnConnectionInfo info;
  info.state = state;
  info.region = region;
  info.trafficLeakPreventionMode = mode;
  info.optimalRegion = optimal;
  info.connectionCreated = state != vpn_state::kDisconnected;
  return info;
}

class VpnTrafficLeakPreventionTest : public ::testing::Test {
 protected:
  // The connection double plays two parts: the locator offers it as the source of state events,
  // the core as the connection to be commanded. Both must be in place before the logic is built
  // and acquires its dependencies.
  VpnTrafficLeakPreventionTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ISettingsChangeSource::iid, static_cast<ISettingsChangeSource*>(sources.get()));
    setting.locator.Provide(IVpnConnectionStateSubscription::iid,
                            static_cast<IVpnConnectionStateSubscription*>(&connection));
    setting.locator.Provide(IServiceManager::iid, &manager);
    manager.PutNamed(kVpnClientLogicServiceName, &stored);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IVpnConnection::iid, static_cast<IVpnConnection*>(&connection));
    logic = oru::objptr_t<VpnTrafficLeakPrevention>(new VpnTrafficLeakPrevention(setting.context));
    logic->AcquireDependencies();
    EXPECT_EQ(logic->Subscribe(static_cast<ITrafficLeakPreventionStateEvents*>(&listener)), 0);
  }
  ~VpnTrafficLeakPreventionTest() override {
    Drain();
    // One test releases the logic itself to watch its subscriptions end, so there may be nothing
    // left to stop here.
    if (logic) {
      logic->Unsubscribe(static_cast<ITrafficLeakPreventionStateEvents*>(&listener));
      logic->OnStop();
      logic.reset();
    }
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // Tasks may queue further tasks, so it runs the pool until it is empty, for at most 20 passes.
  void Drain() {
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  // The user's change as the service manager tells of it once stored.
  void Change(bool on, const char16_t* name = kVpnClientLogicServiceName) {
    // The stored value changes before the event is fired, so the logic sees the same value whether
    // it reads the event's settings or asks the service manager.
    stored.trafficLeakPrevention = on;
    const oru::anydescrptr_holder_t<> holder(&stored, &kVpnClientSettingsDescriptor, nullptr);
    sources->FireServiceSettingsChanged(name, holder);
  }

  // The pool comes first because the factory keeps its address. The logic comes last, so it is
  // destroyed before the doubles it was built with.
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  LogicTestSetting setting;
  oru::objptr_t<oru_host::TmEventSources> sources = oru_host::TmEventSources::Create();
  oru::test::ServiceManagerDouble manager;
  VpnClientSettings stored;
  test::VpnConnectionDouble connection;
  StateListener listener;
  oru::objptr_t<VpnTrafficLeakPrevention> logic;
};

TEST_F(VpnTrafficLeakPreventionTest, TheRegistrationAndTheSubscriptions) {
  const auto& r = kVpnTrafficLeakPreventionRegistration;
  EXPECT_EQ(r.clsid, 0xBF3E2AA4u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x877F2E8E}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xEEE6EE52, 0xEC3678D7}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x585F1A7D, 0x838A16D3}));
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(sources->ServiceSettingsSinks(), 1u);
  EXPECT_EQ(connection.SinkCount(), 1u);
  EXPECT_TRUE(logic->IsSubscribed(0x838A16D3));
  EXPECT_TRUE(logic->IsSubscribed(0x585F1A7D));

  // The teardown is done by hand so that the sink counts can be read after the logic has gone; the
  // fixture's destructor then finds a null pointer and skips these steps.
  logic->OnStop();
  logic->Unsubscribe(static_cast<ITrafficLeakPreventionStateEvents*>(&listener));
  logic.reset();
  EXPECT_EQ(sources->ServiceSettingsSinks(), 0u) << "the settings subscription ends with the logic";
  EXPECT_EQ(connection.SinkCount(), 0u);
}

TEST_F(VpnTrafficLeakPreventionTest, TheSwitchReadsTheStoredSetting) {
  // 1 means switched off and is still a success; a failure of the service manager is handed on
  // unchanged, as the third check shows.
  EXPECT_EQ(logic->IsTrafficLeakPreventionEnabled(), 1);
  stored.trafficLeakPrevention = true;
  EXPECT_EQ(logic->IsTrafficLeakPreventionEnabled(), 0);
  manager.failure = static_cast<oru::result_t>(0x80000055);
  EXPECT_EQ(logic->IsTrafficLeakPreventionEnabled(), static_cast<oru::result_t>(0x80000055));
  // Being active depends on the state of the connection, not on the setting, so it stays 1
  // although the setting was turned on above.
  EXPECT_EQ(logic->IsTrafficLeakPreventionActive(), 1);
}

// Covers connected, connecting and reconnecting tunnels made without the mode. Each must be torn
// down and requested again, in that order.
TEST_F(VpnTrafficLeakPreventionTest, TurningTheSettingOnRecreatesATunnelMadeWithoutIt) {
  const struct {
    VpnConnectionState state;
    bool optimal;
    const char* region;
  } cases[] = {
      {vpn_state::kConnected, false, "de"},
      {vpn_state::kConnected, true, ""},
      {vpn_state::kConnecting, false, "fr"},
      {vpn_state::kReconnecting, false, "nl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    test::VpnConnectionDouble fresh;
    // For an optimal-region tunnel the current region is "us" while the row expects an empty
    // region in the request. The new request must therefore leave the choice open again and not
    // pin the region that happened to be chosen.
    connection.SetInfo(Info(c.state, c.optimal ? "us" : c.region, false, c.optimal));
    // The double keeps its history across rows, so calls and requests are counted from here.
    const size_t before_requests = connection.Requests().size();
    const size_t before_calls = connection.Calls().size();
    Change(true);
    EXPECT_EQ(connection.Calls().size(), before_calls) << "the recreation runs asynchronously";
    Drain();
    const std::vector<std::string> calls = connection.Calls();
    // Exactly two new calls, asserted first because the lines below index both of them.
    ASSERT_EQ(calls.size(), before_calls + 2);
    EXPECT_EQ(calls[before_calls], "Disconnect");
    EXPECT_EQ(calls[before_calls + 1], "InitiateConnection");
    EXPECT_EQ(connection.Disconnects().back(), vpn_action_reason::kExplicitClientRequest);
    ASSERT_EQ(connection.Requests().size(), before_requests + 1);
    const VpnConnectRequest request = connection.Requests().back();
    EXPECT_EQ(Text(request.region), c.region);
    EXPECT_EQ(request.actionReason, vpn_action_reason::kRestoreConnection);
    EXPECT_TRUE(request.shouldReconnect);
    EXPECT_EQ(request.timeLimit, 30000);
  }
  EXPECT_TRUE(test::Traced(setting, 700, "User changed traffic leak prevention setting - recreate the vpn tunnel"));
  EXPECT_TRUE(test::Traced(setting, 700, "Cancel vpn connection result = 0x00000000"));
  EXPECT_TRUE(test::Traced(setting, 700, "Create vpn connection rc = 0x00000000"));
}

// The disconnect result is traced but does not decide whether the new tunnel is requested. The
// failed request, in turn, is traced and not retried: the list holds exactly one call of each
// kind.
TEST_F(VpnTrafficLeakPreventionTest, AFailedDisconnectStillAsksForTheNewTunnelAndAFailedRequestIsTraced) {
  connection.SetInfo(Info(vpn_state::kConnected));
  connection.disconnect_result = static_cast<oru::result_t>(0x80000221);
  connection.initiate_result = static_cast<oru::result_t>(0x80000040);
  Change(true);
  Drain();
  EXPECT_EQ(connection.Calls(), (std::vector<std::string>{"Disconnect", "InitiateConnection"}));
  EXPECT_TRUE(test::Traced(setting, 700, "Cancel vpn connection result = 0x80000221"));
  EXPECT_TRUE(test::Traced(setting, 700, "Create vpn connection rc = 0x80000040"));
  EXPECT_GE(setting.CountContaining("m_vpnConnection->InitiateConnection(request)"), 1u);
}

// Each row breaks one condition for rebuilding: no tunnel, a tunnel already in the mode, the
// blocked state, or the setting turned off.
TEST_F(VpnTrafficLeakPreventionTest, NothingIsRecreatedWithoutATunnelWithoutTheMode) {
  const struct {
    const char* what;
    VpnConnectionInfo info;
    bool on;
  } cases[] = {
      {"disconnected", Info(vpn_state::kDisconnected), true},
      {"already in the mode", Info(vpn_state::kConnected, "de", true), true},
      {"blocked", Info(vpn_state::kTrafficLeakPrevention), true},
      {"turned off", Info(vpn_state::kConnected), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connection.SetInfo(c.info);
    Change(c.on);
    Drain();
    // No baseline is needed, since a call made in any earlier row would be a failure too.
    EXPECT_TRUE(connection.Calls().empty());
  }
}

TEST_F(VpnTrafficLeakPreventionTest, AnotherServiceOrOtherSettingsRaiseTheCheck) {
  connection.SetInfo(Info(vpn_state::kConnected));
  stored.trafficLeakPrevention = true;
  // The sink is called directly, because firing through the sources, as Change does, gives the
  // test no result code to check.
  ISettingsChangeSink* sink = logic.get();
  const oru::anydescrptr_holder_t<> settings(&stored, &kVpnClientSettingsDescriptor, nullptr);
  // The service name must match in full and in case: one extra letter or a different capital is
  // refused.
  EXPECT_EQ(sink->OnServiceSettingsChanged(u"bl.VpnClientLogicX", &settings), kCheckFailed);
  EXPECT_EQ(sink->OnServiceSettingsChanged(u"BL.VpnClientLogic", &settings), kCheckFailed);
  VpnActionSettings other;
  // The right service name with a settings object of another type is refused as well, as is a null
  // one.
  const oru::anydescrptr_holder_t<> wrong(&other, &kVpnActionSettingsDescriptor, nullptr);
  EXPECT_EQ(sink->OnServiceSettingsChanged(kVpnClientLogicServiceName, &wrong), kCheckFailed);
  EXPECT_EQ(sink->OnServiceSettingsChanged(kVpnClientLogicServiceName, nullptr), kCheckFailed);
  // Now the name and the settings are valid, so the call gets as far as reading the connection
  // info and returns that failure as it is.
  connection.info_result = static_cast<oru::result_t>(0x80000046);
  EXPECT_EQ(sink->OnServiceSettingsChanged(kVpnClientLogicServiceName, &settings),
            static_cast<oru::result_t>(0x80000046));
  Drain();
  EXPECT_TRUE(connection.Calls().empty());
}

// The logic counts as active when it is reconnecting with the mode on. Through the steps the
// answer goes no, yes, yes, no, no, which makes two changes and so two notices, true and then
// false.
TEST_F(VpnTrafficLeakPreventionTest, EachChangeOfTheBlockedStateIsPublishedOnce) {
  struct Step {
    VpnConnectionInfo info;
    oru::result_t active_after;
  };
  const Step steps[] = {
      {Info(vpn_state::kConnected, "de", true), 1},
      {Info(vpn_state::kReconnecting, "de", true), 0},
      {Info(vpn_state::kReconnecting, "de", true), 0},
      {Info(vpn_state::kConnected, "de", true), 1},
      {Info(vpn_state::kReconnecting, "de", false), 1},
  };
  VpnConnectionState previous = vpn_state::kDisconnected;
  for (const Step& step : steps) {
    // The previous state is tracked by hand so that each event describes a transition that follows
    // from the one before.
    connection.Fire(previous, step.info);
    EXPECT_EQ(logic->IsTrafficLeakPreventionActive(), step.active_after);
    previous = step.info.state;
  }
  EXPECT_TRUE(listener.Heard().empty()) << "subscribers hear it from the pipeline";
  Drain();
  // The repeated reconnecting step adds no notice, nor does the last step, which reconnects
  // without the mode and stays inactive.
  EXPECT_EQ(listener.Heard(), (std::vector<bool>{true, false}));
  EXPECT_EQ(setting.CountContaining("Traffic leak prevention state enabled"), 1u);
  EXPECT_EQ(setting.CountContaining("Traffic leak prevention state disabled"), 1u);
  EXPECT_TRUE(test::Traced(setting, 800, "Connection state changed to Reconnecting"));
}

TEST(VpnTrafficLeakPreventionConstructionTest, WithoutTheSourceOrASubscriptionTheLogicIsNotMade) {
  LogicTestSetting setting;
  test::VpnConnectionDouble connection;
  // With no settings source registered the constructor throws, and the new expression frees the
  // memory itself, so there is nothing to delete.
  EXPECT_THROW(new VpnTrafficLeakPrevention(setting.context), oru::GetInterfaceException);

  // Now the source exists but the VPN state subscription does not, so construction fails at a
  // later point, after something has to be undone.
  auto sources = oru_host::TmEventSources::Create();
  setting.locator.Provide(ISettingsChangeSource::iid, static_cast<ISettingsChangeSource*>(sources.get()));
  try {
    new VpnTrafficLeakPrevention(setting.context);
    ADD_FAILURE() << "no exception";
  } catch (const oru::ResultCodeException& e) {
    EXPECT_LT(e.result(), 0) << "no VPN state subscription";
  }
  // A sink left behind would point to an object that was never finished, and the next settings
  // event would call into it.
  EXPECT_EQ(sources->ServiceSettingsSinks(), 0u) << "the settings subscription is undone";
}

}  // namespace
}  // namespace vpn
