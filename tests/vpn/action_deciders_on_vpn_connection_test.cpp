/*
 * Follows what happens when a VPN connection starts or changes state. The connection double calls
 * the logic as its subscriber, and the logic passes the news on to deciders, the reboot manager,
 * the proxy cache, the main window and two kinds of usage reports. Each receiver is a double that
 * records what reached it, and tests compare only what a step added. Services are swapped or made
 * to fail between steps, so one logic object sees both the good and the bad case.
 */
#include "vpn/action_deciders_on_vpn_connection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/reboot_manager_double.h"
#include "doubles/record_ids.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/vpn_doubles.h"
#include "runtime/object_impl.h"
#include "statistics/public/feature_usage.h"
#include "statistics/public/machine_id_service.h"
#include "statistics/public/vpn_statistics_records.h"
#include "vpn/vpn_connection_model.h"

namespace vpn {
namespace {

using product_platform::test::LogicTestSetting;
using statistics::feature_usage::IFeatureUsageControl;
using statistics::feature_usage::IFeatureUsageStatistics;

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII texts compared here.
std::string U8(const oru::string16_t& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) out += static_cast<char>(text[i]);
  return out;
}

class DeciderDouble final : public oru::UncountedObjectImpl<IVpnActionDecider> {
 public:
  // Keeps the flag of each call in order, so a test sees both how often a decider was called and
  // with what.
  oru::result_t OnVpnConnectionChanged(bool disconnected) override {
    heard.push_back(disconnected);
    return oru::sOk;
  }
  std::vector<bool> heard;

 protected:
  void DeleteThis() override {}
};

class ProxyControlDouble final : public oru::UncountedObjectImpl<network::IProxySettingsControl> {
 public:
  oru::result_t SetProxyCredentials(const oru::string16_t&, const oru::string16_t&) override {
    return oru::eNotImplemented;
  }
  // Counts calls only; tests compare the count before and after a change.
  oru::result_t InvalidateProxyDetectorCache() override {
    ++invalidations;
    return oru::sOk;
  }
  uint32_t invalidations = 0;

 protected:
  void DeleteThis() override {}
};

class UiControlDouble final : public oru::UncountedObjectImpl<vant::IVantUiControl> {
 public:
  oru::result_t Navigate(uint32_t control_id) override {
    // Recorded before the answer is given, so an attempt that fails still shows up in the list.
    navigated.push_back(control_id);
    return answer;
  }
  std::vector<uint32_t> navigated;
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

// The feature-usage statistics and the one control they make: "feature:
// key=value" per event, "finish" per Finish.
class FeatureUsageDouble final
    : public oru::UncountedObjectImpl<IFeatureUsageStatistics, IFeatureUsageControl> {
 public:
  oru::result_t CreateControl(const oru::string16_t& feature, IFeatureUsageControl** control) override {
    // The object hands itself out as the control and keeps the feature name as the prefix for
    // later events. There is one name at a time: a further CreateControl replaces it.
    m_feature = U8(feature);
    *control = this;
    return oru::sOk;
  }
  oru::result_t CreateProtectionUsageControl(statistics::feature_usage::IUiStatisticsControl**) override {
    return oru::eNotImplemented;
  }
  oru::result_t CreateStructuredFeatureUsageControl(const std::u16string&,
                                                    statistics::feature_usage::IStructuredFeatureUsageControl**) override {
    return oru::eNotImplemented;
  }
  oru::result_t AddEvent(const oru::string16_t& key, const oru::string16_t& value) override {
    journal.push_back(m_feature + ": " + U8(key) + "=" + U8(value));
    return oru::sOk;
  }
  oru::result_t Finish() override {
    journal.push_back("finish");
    return oru::sOk;
  }
  std::vector<std::string> journal;

 protected:
  void DeleteThis() override {}

 private:
  std::string m_feature;
};

class MachineIdDouble final : public oru::UncountedObjectImpl<statistics::IMachineIdService> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& text, bool) override {
    text = u"{8F0C3B1E-52A4-4C11-9E0D-6B2F7A9C4D13}";
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// The logic is declared last, so it would be destroyed before the doubles it points to even
// without the explicit reset. The transport stands before the checker, which is built on it.
class ActionDecidersTest : public ::testing::Test {
 protected:
  ActionDecidersTest() : checker(&transport) {
    // One double plays two roles: the locator offers it as the source of state events, the core as
    // the connection itself. The casts pick the matching base, since the registered pointer must
    // be that of the interface.
    setting.locator.Provide(IVpnConnectionStateSubscription::iid,
                            static_cast<IVpnConnectionStateSubscription*>(&connection));
    setting.locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(statistics::IMachineIdService::iid, &machine);
    setting.locator.Provide(vant::IVantUiControl::iid, &ui);
    setting.locator.Provide(IFeatureUsageStatistics::iid, static_cast<IFeatureUsageStatistics*>(&usage));
    environment.SetVariable(u"Localization", u"en-US");
    setting.core.Provide(::IRebootManager::iid, &reboot);
    setting.core.Provide(IVpnConnection::iid, static_cast<IVpnConnection*>(&connection));
    setting.core.Provide(network::IProxySettingsControl::iid, &proxy);
    // Built after the services are registered, and subscribed to the connection by the time the
    // constructor ends; TheRegistration relies on that when it counts one sink.
    logic = oru::objptr_t<ActionDecidersOnVpnConnection>(new ActionDecidersOnVpnConnection(setting.context));
    logic->AcquireDependencies();
    EXPECT_EQ(logic->Subscribe(static_cast<IVpnActionDecider*>(&decider)), 0);
  }
  ~ActionDecidersTest() override {
    // The decider is taken off first, while the logic still exists; then the logic goes while its
    // services are still there.
    logic->Unsubscribe(static_cast<IVpnActionDecider*>(&decider));
    logic.reset();
  }

  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Fires one state change. The default reason is the client's own request, which does not open
  // the main window, so tests about other effects need not care about it.
  void Change(VpnConnectionState previous, VpnConnectionState state,
              VpnStateReason reason = vpn_state_reason::kClientRequest) {
    VpnConnectionInfo info;
    info.state = state;
    info.stateReason = reason;
    connection.Fire(previous, info);
  }
  void Initiate(VpnActionReason reason, const char* region) {
    VpnConnectRequest request = DefaultConnectRequest();
    request.actionReason = reason;
    request.region = region;
    // Calls the subscribers directly with the start of a connection, going through a snapshot of
    // the sink list.
    for (oru::IObject* sink : connection.sinks().TakeSnapshot()) {
      static_cast<IVpnConnectionStateEvents*>(sink)->OnConnectionInitiated(request);
    }
  }

  LogicTestSetting setting;
  test::VpnConnectionDouble connection;
  updates::test::RebootManagerDouble reboot;
  ProxyControlDouble proxy;
  UiControlDouble ui;
  FeatureUsageDouble usage;
  DeciderDouble decider;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker;
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeEnvironment environment;
  MachineIdDouble machine;
  oru::objptr_t<ActionDecidersOnVpnConnection> logic;
};

TEST_F(ActionDecidersTest, TheRegistration) {
  const auto& r = kActionDecidersOnVpnConnectionRegistration;
  EXPECT_EQ(r.clsid, 0x6A6EA630u);
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x884ABD03, 0x877F2E8E, 0xA2079C72}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xD81C12AD}));
  // The fixture has already acquired the dependencies; this shows that doing so left exactly one
  // subscription.
  EXPECT_EQ(connection.SinkCount(), 1u);
}

TEST_F(ActionDecidersTest, StateChangesReachDecidersRebootManagerAndProxyCache) {
  struct Case {
    VpnConnectionState previous;
    VpnConnectionState state;
    std::vector<uint32_t> activities;
    uint32_t invalidations;
  };
  // Deciders hear of each event, even when the state stays the same. The reboot manager gets 1 on
  // disconnecting and 0 for another new state, and nothing without a change. The proxy cache is
  // dropped only on arriving at connected or disconnected: connecting to connected gives activity
  // 0 and one invalidation, connecting to reconnecting gives activity 0 and none.
  const Case cases[] = {
      {vpn_state::kConnected, vpn_state::kConnected, {}, 0},
      {vpn_state::kConnecting, vpn_state::kReconnecting, {0}, 0},
      {vpn_state::kConnecting, vpn_state::kConnected, {0}, 1},
      {vpn_state::kConnected, vpn_state::kDisconnected, {1}, 1},
      {vpn_state::kConnected, vpn_state::kTrafficLeakPrevention, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous) + "->" + std::to_string(c.state));
    const auto before = reboot.Activities();
    const uint32_t invalidated = proxy.invalidations;
    decider.heard.clear();
    Change(c.previous, c.state);
    EXPECT_EQ(decider.heard, (std::vector<bool>{c.state == vpn_state::kDisconnected}));
    const auto after = reboot.Activities();
    // The reboot manager's list grows over the whole test, so only the entries past the earlier
    // length belong to this row.
    EXPECT_EQ(std::vector<uint32_t>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              c.activities);
    EXPECT_EQ(proxy.invalidations - invalidated, c.invalidations);
  }
  EXPECT_TRUE(Traced(700, "VPN connection state changed. Invalidate proxy cache"));
  EXPECT_TRUE(ui.navigated.empty()) << "ended by the client";
}

TEST_F(ActionDecidersTest, AConnectionTheServiceEndedOpensTheMainWindow) {
  // A network error ends the connection too, but it does not open the window; only the service
  // error does.
  Change(vpn_state::kConnected, vpn_state::kDisconnected, vpn_state_reason::kNetworkError);
  EXPECT_TRUE(ui.navigated.empty());
  Change(vpn_state::kConnected, vpn_state::kDisconnected, vpn_state_reason::kServiceError);
  EXPECT_EQ(ui.navigated, (std::vector<uint32_t>{0}));
  // From here the window refuses to open. The attempt is still counted and the error code goes
  // into the trace.
  ui.answer = static_cast<oru::result_t>(0x80000005);
  // Previous and new state are equal here. The window depends on the state and reason reported,
  // not on a transition.
  Change(vpn_state::kDisconnected, vpn_state::kDisconnected, vpn_state_reason::kServiceError);
  EXPECT_EQ(ui.navigated.size(), 2u) << "the same state still opens it";
  EXPECT_TRUE(Traced(300, "Can't navigate to MainWindow, err = 0x80000005"));
  // The window service is looked up at each change, so removing it now takes effect with the next
  // event and is traced as an error.
  setting.locator.Provide(vant::IVantUiControl::iid, nullptr);
  Change(vpn_state::kConnected, vpn_state::kDisconnected, vpn_state_reason::kServiceError);
  EXPECT_TRUE(Traced(300, "Can't get IVantUiControl iface, err = "));
  connection.info_result = static_cast<oru::result_t>(0x80000005);
  // The step before left a line naming IVantUiControl, which would satisfy the search below;
  // clearing makes the check speak for the last change alone.
  setting.tracer.ClearRecords();
  Change(vpn_state::kConnected, vpn_state::kDisconnected, vpn_state_reason::kServiceError);
  EXPECT_FALSE(Traced(300, "IVantUiControl")) << "a failed read: no window, no trace";
}

TEST_F(ActionDecidersTest, HowAConnectionStartedIsReported) {
  struct Case {
    VpnActionReason reason;
    const char* region;
    std::vector<std::string> usage;
    size_t adaptive;
  };
  // Reasons 16, 3 and 4 are written to the feature usage, as a source name followed by the region,
  // or by "optimal" when the region is empty: 3 with "nl" gives "ProductStartup nl". Reasons 1 and
  // 2 send a statistics record instead, and 0 and 12 report nothing.
  const Case cases[] = {
      {16, "", {"VpnFeature: VPN_adaptive_on=Browser optimal", "finish"}, 0},
      {3, "nl", {"VpnFeature: VPN_adaptive_on=ProductStartup nl", "finish"}, 0},
      {4, "", {"VpnFeature: VPN_adaptive_on=WiFi optimal", "finish"}, 0},
      {12, "de", {}, 0},
      {0, "de", {}, 0},
      {2, "de", {}, 1},
      {1, "", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    usage.journal.clear();
    // The transport keeps its records across rows, so the row is judged by the difference, while
    // the journal is simply emptied.
    const size_t sent = transport.Sent().size();
    Initiate(c.reason, c.region);
    EXPECT_EQ(usage.journal, c.usage);
    EXPECT_EQ(transport.Sent().size() - sent, c.adaptive);
  }
  const auto sent = transport.Sent();
  ASSERT_FALSE(sent.empty());
  // The first record sent comes from the row with reason 2, as the rows before it send none.
  const auto* record = sent.front().get<statistics::vpn::AdaptiveScenarioStatistics>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->scenario, 0u);
  EXPECT_EQ(record->userAction, 0u);
}

TEST_F(ActionDecidersTest, WithoutTheFeatureUsageServiceTheReportFails) {
  setting.locator.Provide(IFeatureUsageStatistics::iid, nullptr);
  VpnConnectRequest request = DefaultConnectRequest();
  // Reason 16 is one of those that need the feature usage service; a reason that reports nothing
  // would not show the failure.
  request.actionReason = 16;
  // The logic is called directly, without the connection double in between, and the missing
  // service surfaces as an exception to the caller.
  EXPECT_THROW(static_cast<IVpnConnectionStateEvents*>(logic.get())->OnConnectionInitiated(request),
               oru::CheckResultFailedException);
}

}  // namespace
}  // namespace vpn
