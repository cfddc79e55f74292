/*
 * Drives WifiConnectionController through doubles for the services it uses. A test sets a decision
 * for an SSID, fires a wireless, VPN or availability event, and drains a fake thread pool so that
 * the queued work runs on the test's thread. It then looks at what was recorded: VPN connects,
 * alerts, balloon notices, trace lines and adaptive statistics. The fixture provides the doubles
 * before it creates the controller, and stops the controller before releasing it. The adaptive
 * statistics go through a process-wide hook, which the fixture replaces and puts back.
 */
#include "network/wifi_connection_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/alert_doubles.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/vpn_doubles.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "statistics/public/vpn_statistics_records.h"
#include "vpn/public/adaptive_statistics.h"

namespace network {
namespace {

using ui_bridge::test::Double;
using ui_bridge::test::RecordingCancellable;
using vpn::test::AvailabilityDouble;
using vpn::test::BalloonQueueDouble;
using vpn::test::NotificationJournal;
using vpn::test::PublisherDouble;
using vpn::test::VpnConnectionDouble;
namespace action = vpn::vpn_network_action;

// Takes one char per UTF-16 unit, which is enough for the ASCII names used here.
std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

// The wireless information provider: its list and its events, fired on the
// caller's thread.
class WlanDouble final
    : public oru::UncountedObjectImpl<IWlanNetworkInfoProvider,
                                      product_platform::SinkSubscriptionImpl<IWlanNetworkEventsSubscription>> {
 public:
  // Appends to the caller's list without clearing it, and fills it even when the answer is the
  // not-ready error.
  oru::result_t GetConnectedNetworks(oru::vector_t<WlanNetworkInfo>& networks) override {
    for (const WlanNetworkInfo& network : connected) networks.push_back(network);
    return ready ? 0 : static_cast<oru::result_t>(0x80000063);
  }
  template <class Call>
  void Fire(Call call) {
    // Goes over a snapshot, so a sink that unsubscribes during its call does not disturb the loop.
    // The cast is unchecked: sinks registered here must be IWlanNetworkEvents.
    for (oru::IObject* sink : sinks().TakeSnapshot()) call(static_cast<IWlanNetworkEvents*>(sink));
  }
  size_t Subscribers() const { return sinks().TakeSnapshot().size(); }

  std::vector<WlanNetworkInfo> connected;
  bool ready = true;

 protected:
  void DeleteThis() override {}
};

class AvailabilityEventsDouble final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<vpn::IVpnAvailabilitySubscription>> {
 public:
  // Tells the sinks and nothing else. The record that a query returns lives in AvailabilityDouble,
  // and the fixture's Availability() keeps the two in step.
  void Fire(vpn::VpnAvailabilityRecord record) {
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      static_cast<vpn::IVpnAvailabilityEvents*>(sink)->OnAvailabilityChanged(record);
    }
  }

 protected:
  void DeleteThis() override {}
};

// The Wi-Fi network settings: a decision per SSID, the networks added and
// the answers applied.
class SettingsDouble final : public Double<IWifiNetworkActionProvider, IWifiNetworkSettingsEditor> {
 public:
  struct Applied {
    std::string ssid;
    vpn::VpnActionSettings settings;
  };
  oru::result_t GetNetworkAction(const WlanNetworkInfo& network, WifiActionDecision* decision) override {
    std::lock_guard lock(m_mutex);
    // An SSID without an entry gets a default-built decision, so a test lists just the networks it
    // wants treated specially.
    const auto it = decisions.find(Narrow(network.ssid));
    *decision = it != decisions.end() ? it->second : WifiActionDecision{};
    // As the settings: Default on a secure network is nothing to do.
    if (decision->action == vpn::vpn_network_action::kDefault && network.securingType == securing_type::kSecure) {
      decision->action = vpn::vpn_network_action::kIgnore;
    }
    return 0;
  }
  oru::result_t AddNetwork(const WlanNetworkInfo& network) override {
    std::lock_guard lock(m_mutex);
    // Repeats are kept, so a test that compares the whole list also notices a network added twice.
    added.push_back(Narrow(network.ssid));
    return 0;
  }
  oru::result_t ApplyUserDecision(const WifiUserDecisionHead& answer, const vpn::VpnActionSettings& settings) override {
    std::lock_guard lock(m_mutex);
    // The call is recorded before the answer is given, so a failing apply_answer still leaves an
    // entry in `applied`. The "start, not stored" case depends on that.
    applied.push_back({Narrow(answer.ssid), settings});
    return apply_answer;
  }

  std::map<std::string, WifiActionDecision> decisions;
  std::vector<std::string> added;
  std::vector<Applied> applied;
  oru::result_t apply_answer = 0;
};

// The VPN client controller: a state, and connects recorded; a successful
// connect leaves it Connected through `region`.
class VpnClientDouble final : public Double<vpn::IVpnClientController> {
 public:
  struct Connect {
    std::string region;
    bool force;
    bool sync;
    vpn::VpnActionReason reason;
  };
  oru::result_t IsVpnConnectionAvailable(bool*) override { return oru::eNotImplemented; }
  // Records the region asked for, but on success the state takes connected_region. A request for
  // "" therefore ends as connected through "nl", which lets tests tell the two regions apart. A
  // failed connect leaves the state as it was.
  oru::result_t ConnectVpn(const oru::string8_t& region, bool force, bool sync, vpn::VpnActionReason reason) override {
    std::lock_guard lock(m_mutex);
    connects.push_back({std::string(region.c_str()), force, sync, reason});
    if (connect_answer == 0) state = vpn::VpnClientState{connected_region, vpn::vpn_state::kConnected, 2};
    return connect_answer;
  }
  oru::result_t GetVpnState(vpn::VpnClientState* out) override {
    std::lock_guard lock(m_mutex);
    *out = state;
    return 0;
  }
  oru::result_t GetVpnChangeStateSubscriptionInterface(oru::IObject**) override { return oru::eNotImplemented; }
  oru::result_t RefreshVpnConnectionAvailability() override { return oru::eNotImplemented; }

  // Tests write this directly. After a successful connect it stays Connected, and it has to be
  // reset before another join can lead to a connect.
  vpn::VpnClientState state;
  oru::string8_t connected_region{"nl"};
  oru::result_t connect_answer = 0;
  std::vector<Connect> connects;
};

// The alerts sink: keeps each request and its callback and hands out a
// cancel handle per request.
class AlertsDouble final : public Double<IAlertRequestResolver> {
 public:
  struct Call {
    std::u16string task;
    AlertRequestRef request;
    oru::objptr_t<IAlertRequestCallback> callback;
    // Points into `handles`, and stays good for as long as the double lives.
    RecordingCancellable* handle;
  };
  oru::result_t Resolve() override { return oru::eNotImplemented; }
  oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request,
                             IAlertRequestCallback* callback, ICancellable** cancel) override {
    std::lock_guard lock(m_mutex);
    // A deque keeps its elements in place when it grows at the end. That matters because both the
    // recorded call and the controller hold pointers to earlier handles.
    handles.emplace_back();
    calls.push_back({std::u16string(task.first.begin(), task.first.end()), request,
                     oru::objptr_t<IAlertRequestCallback>::share(callback), &handles.back()});
    // The added reference is the one the caller receives and later releases; the storage itself
    // belongs to the deque.
    handles.back().AddRef();
    *cancel = &handles.back();
    return 0;
  }
  // The user's answer to the request `index`, delivered on this thread.
  void Answer(size_t index, uint32_t decision, bool remember) {
    // The callback is copied under the lock and called after it is released, so a callback that
    // leads back into this double does not meet a held mutex.
    oru::objptr_t<IAlertRequestCallback> callback;
    {
      std::lock_guard lock(m_mutex);
      // The answer is written into the very record that came with the request, before the callback
      // runs, so the controller finds it there. The cast is unchecked and holds for requests that
      // carry an InsecureWiFiAnswer.
      auto* answer = static_cast<InsecureWiFiAnswer*>(calls.at(index).request.value);
      answer->decision = decision;
      answer->remember = remember;
      callback = calls.at(index).callback;
    }
    callback->OnResolved(0);
  }
  // Gives up the references to the controller's callbacks. The fixture calls this on the way down,
  // before it releases the controller.
  void DropCallbacks() {
    std::lock_guard lock(m_mutex);
    for (Call& call : calls) call.callback.reset();
  }

  std::vector<Call> calls;
  std::deque<RecordingCancellable> handles;
};

// What the controller hands the adaptive statistics.
struct AdaptiveCall {
  vpn::VpnActionReason reason;
  vpn::VpnActionSettings settings;
  uint32_t code;
  std::string trigger;
};
// The statistics hook is a plain function with no context argument, so its records have to be
// global. The mutex guards both the writes and the copy that tests read.
std::mutex g_adaptive_mutex;
std::vector<AdaptiveCall> g_adaptive;

void RecordAdaptive(oru::IServiceLocator*, oru::ITracer*, vpn::VpnActionReason reason,
                    const vpn::VpnActionSettings& settings, uint32_t code, const oru::string16_t& trigger) {
  std::lock_guard lock(g_adaptive_mutex);
  g_adaptive.push_back({reason, settings, code, Narrow(trigger)});
}

WlanNetworkInfo Network(const char16_t* ssid, SecuringType securing = securing_type::kUnsecure) {
  WlanNetworkInfo network;
  network.ssid = ssid;
  network.securingType = securing;
  return network;
}

// Builds an enabled decision. Leaving out the weakness gives the kind of entry a user sets for a
// network, and for StartVpn that changes the reason from 4 to 5.
WifiActionDecision Decision(vpn::VpnNetworkAction what, std::optional<WifiWeakness> weakness = std::nullopt,
                            bool notify = true, const char* region = "") {
  WifiActionDecision decision;
  decision.action = what;
  decision.weakness = weakness;
  decision.notify = notify;
  decision.enabled = true;
  decision.region = oru::string8_t(region);
  return decision;
}

// The first number is the VPN and the second the internet, with 1 for available and 2 for not. So
// {2, 1} is internet without VPN, and {1, 2}, used in one test, is the reverse.
constexpr vpn::VpnAvailabilityRecord kBoth{1, 1};
constexpr vpn::VpnAvailabilityRecord kInternetOnly{2, 1};
constexpr vpn::VpnAvailabilityRecord kNeither{2, 2};

// The members are public because one test passes the fixture to lambdas as a base-class reference,
// and protected members could not be reached that way from the derived test class.
class WifiConnectionControllerTest : public ::testing::Test {
 public:
  WifiConnectionControllerTest() {
    // The pool factory goes in first, because the thread pool on the next line is created from
    // this locator.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    // The double has several interface bases. The cast picks the one that matches the id, so the
    // pointer handed out later is the right subobject.
    setting.locator.Provide(IWlanNetworkEventsSubscription::iid, static_cast<IWlanNetworkEventsSubscription*>(&wlan));
    setting.locator.Provide(vpn::IVpnConnectionStateSubscription::iid,
                            static_cast<vpn::IVpnConnectionStateSubscription*>(&vpn_connection));
    setting.locator.Provide(vpn::IVpnAvailabilitySubscription::iid, &availability_events);
    setting.locator.Provide(vpn::IVpnClientController::iid, &client);
    setting.locator.Provide(IUserActivityBalloons::iid, &publisher);
    setting.locator.Provide(IAlertRequestResolver::iid, &alerts);
    setting.locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.core.Provide(IWifiNetworkActionProvider::iid, static_cast<IWifiNetworkActionProvider*>(&settings));
    setting.core.Provide(IWifiNetworkSettingsEditor::iid, static_cast<IWifiNetworkSettingsEditor*>(&settings));
    setting.core.Provide(IWlanNetworkInfoProvider::iid, static_cast<IWlanNetworkInfoProvider*>(&wlan));
    setting.core.Provide(vpn::IVpnAvailability::iid, &availability);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &queue);
    environment.SetVariable(u"Localization", u"de-DE-x1");
    // Tests start with both VPN and internet available, and set something else where that matters.
    availability.record = kBoth;
    {
      // The records are global and would otherwise carry over from the test before.
      std::lock_guard lock(g_adaptive_mutex);
      g_adaptive.clear();
    }
    // Installed before the controller exists, so that what it sends goes to the recorder.
    vpn::SetAdaptiveStatisticsSend(&RecordAdaptive);
    product_platform::ILogic* made = nullptr;
    // The controller is made through its registration record, and the reference that comes back is
    // kept in `logic` until the destructor releases it.
    kWifiConnectionControllerRegistration.creator(&made, setting.context);
    logic = static_cast<WifiConnectionController*>(made);
    logic->AcquireDependencies();
  }
  // The order matters. Queued work runs while the controller is still active, then it is stopped,
  // and the callbacks and tasks that may still refer to it are dropped before its last reference
  // here goes. The pool is emptied again after the core gives up its thread pool, and the
  // statistics hook is put back at the end.
  ~WifiConnectionControllerTest() override {
    Run();
    logic->OnStop();
    alerts.DropCallbacks();
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    vpn::SetAdaptiveStatisticsSend(previous_send);
  }

  // Runs the pipeline and the asynchronous executions until nothing is left.
  void Run() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  // The event only queues work, so Run() has to follow before a test can see any effect. The same
  // holds for Left() and Availability().
  void Joined(const WlanNetworkInfo& network) {
    wlan.Fire([&](IWlanNetworkEvents* sink) { sink->OnNetworkConnected(network); });
    Run();
  }
  void Left(const WlanNetworkInfo& network) {
    wlan.Fire([&](IWlanNetworkEvents* sink) { sink->OnNetworkDisconnected(network); });
    Run();
  }
  void Availability(vpn::VpnAvailabilityRecord record) {
    // Set before the event, so the controller gets the same record whether it reads the event or
    // asks.
    availability.record = record;
    availability_events.Fire(record);
    Run();
  }
  // Empties the journal and returns the ids of the published notices. Removal lines are thrown
  // away with it, so a test that needs them calls journal.Take() instead.
  std::vector<std::string> Notices() {
    std::vector<std::string> notices;
    for (const std::string& line : journal.Take()) {
      // "publish " is 8 characters long, and the id runs from there to the next space: "publish
      // 0x400DC 0x5D6FCC62 1 VpnConnection" gives "0x400DC".
      if (line.rfind("publish ", 0) == 0) notices.push_back(line.substr(8, line.find(' ', 8) - 8));
    }
    return notices;
  }
  // Returns a copy and clears nothing, so the list grows through a test and the newest call is at
  // back().
  std::vector<AdaptiveCall> Adaptive() {
    std::lock_guard lock(g_adaptive_mutex);
    return g_adaptive;
  }
  bool Traced(uint32_t level, const std::string& text) const {
    return setting.HasLine(level, "bl\t[vpn.wifi_protection.controller]\t" + text);
  }

  // The order of the members counts: environment before setting, pool before factory, journal
  // before queue and publisher, transport before checker. What is pointed at is thus built first
  // and destroyed last.
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  WlanDouble wlan;
  VpnConnectionDouble vpn_connection;
  AvailabilityEventsDouble availability_events;
  AvailabilityDouble availability;
  VpnClientDouble client;
  NotificationJournal journal;
  BalloonQueueDouble queue{journal};
  PublisherDouble publisher{journal};
  AlertsDouble alerts;
  SettingsDouble settings;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  // Initialised before the constructor body runs, so it holds the hook that was there before
  // RecordAdaptive.
  const vpn::AdaptiveStatisticsSend previous_send = vpn::GetAdaptiveStatisticsSend();
  WifiConnectionController* logic = nullptr;
};

TEST_F(WifiConnectionControllerTest, TheRecordAndTheThreeSubscriptions) {
  const auto& r = kWifiConnectionControllerRegistration;
  EXPECT_EQ(r.clsid, 0x234A9567u);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces),
            (bl_test::Ids{0x193022C8, 0xD4790DCD, 0xC04DC992, 0x691E77C5, 0x3B24E030}));
  EXPECT_EQ(bl_test::IdsOf(r.exclusiveInterfaces), (bl_test::Ids{0x910B839D}));
  EXPECT_EQ(r.publishedInterfaces, nullptr);
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(wlan.Subscribers(), 1u);
  EXPECT_EQ(vpn_connection.SinkCount(), 1u);

  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0x910B839D, &raw), 0);
  // A successful query hands out a reference, which is given back at once so that the fixture's
  // Release() stays the last one.
  static_cast<oru::IObject*>(raw)->Release();
  // Any non-null value will do: the null check below then proves that the failed query cleared the
  // pointer.
  raw = &raw;
  EXPECT_LT(logic->QueryInterface(0x12345678, &raw), 0);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(WifiConnectionControllerTest, ARefusedSubscriptionMeansNoLogic) {
  // The fixture's own controller has subscribed already, so this refusal hits only the second one,
  // made below.
  setting.locator.Provide(vpn::IVpnAvailabilitySubscription::iid, nullptr);
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kWifiConnectionControllerRegistration.creator(&made, setting.context), oru::CheckResultFailedException);
  // A count of 2 would mean that the creator threw and left the sink of a half-built controller
  // behind.
  EXPECT_EQ(wlan.Subscribers(), 1u) << "only the first logic's subscription is left";
}

// Connected and connecting both hold back a new connect. Traffic-leak prevention does not: it is
// treated like being disconnected.
TEST_F(WifiConnectionControllerTest, TheVpnStateDecidesWhetherAJoinedNetworkIsActedOn) {
  struct Case {
    const char* name;
    vpn::VpnConnectionState state;
    size_t connects;
  };
  const Case cases[] = {{"connected", vpn::vpn_state::kConnected, 0},
                        {"connecting", vpn::vpn_state::kConnecting, 0},
                        {"traffic-leak prevention", vpn::vpn_state::kTrafficLeakPrevention, 1},
                        {"disconnected", vpn::vpn_state::kDisconnected, 1}};
  settings.decisions["CafeNet"] = Decision(action::kStartVpn, wifi_weakness::kNoPassword);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.connects.clear();
    // Set anew for each case, because a successful connect in the double changes it.
    client.state = vpn::VpnClientState{oru::string8_t(), c.state, 0};
    settings.added.clear();
    Joined(Network(u"CafeNet"));
    EXPECT_EQ(client.connects.size(), c.connects);
    EXPECT_EQ(settings.added, std::vector<std::string>{"CafeNet"}) << "cached and added anyway";
    // Leaving makes the controller forget the network. Without this the next case would join a
    // network that was already handled, and would not connect.
    Left(Network(u"CafeNet"));
  }
}

TEST_F(WifiConnectionControllerTest, AnIgnoredNetworkTracesNoAction) {
  // The network is still traced as connected below; what must be missing is the line that
  // announces an action.
  settings.decisions["Home"] = Decision(action::kIgnore);
  Joined(Network(u"Home", securing_type::kSecure));
  EXPECT_EQ(setting.CountContaining("Action for Home"), 0u);
  EXPECT_TRUE(Traced(700, "Secure network Home connected"));
  EXPECT_TRUE(Notices().empty());
  EXPECT_TRUE(client.connects.empty());
}

// The network stays pending while the VPN is unavailable. The join brings notice 0x300CC, a second
// event without the VPN brings none, and the first event with both available leads to the one
// connect.
TEST_F(WifiConnectionControllerTest, WithoutTheVpnTheUserIsToldOnceAndTheActionFollowsWhenItIsBack) {
  settings.decisions["CafeNet"] = Decision(action::kStartVpn, wifi_weakness::kNoPassword);
  availability.record = kInternetOnly;
  Joined(Network(u"CafeNet"));
  EXPECT_TRUE(Traced(700, "Action for CafeNet provided, action: StartVpn"));
  EXPECT_EQ(Notices(), std::vector<std::string>{"0x300CC"});
  EXPECT_TRUE(client.connects.empty());

  Availability(kInternetOnly);
  EXPECT_TRUE(Notices().empty()) << "once per network";
  EXPECT_TRUE(Traced(700, "Vpn connection not available, internet is available"));

  Availability(kBoth);
  EXPECT_EQ(client.connects.size(), 1u);
  Availability(kBoth);
  Availability(kInternetOnly);
  EXPECT_EQ(client.connects.size(), 1u) << "acted on once";
  // Covers the three events since the last look: one notice for the connect, and nothing for the
  // VPN going away again.
  EXPECT_EQ(Notices(), std::vector<std::string>{"0x400C9"}) << "no second VPN-impossible notice";
}

TEST_F(WifiConnectionControllerTest, WithoutTheInternetNothingHappensUntilItComes) {
  settings.decisions["CafeNet"] = Decision(action::kStartVpn, wifi_weakness::kNoPassword);
  availability.record = kNeither;
  Joined(Network(u"CafeNet"));
  EXPECT_TRUE(Notices().empty());
  // The VPN is available here but the internet is not, so the waiting network must stay untouched.
  Availability(vpn::VpnAvailabilityRecord{1, 2});
  EXPECT_TRUE(client.connects.empty()) << "only the internet's coming brings the networks back";
  EXPECT_TRUE(Traced(700, "Vpn connection is available, internet not available"));
  Availability(kBoth);
  EXPECT_EQ(client.connects.size(), 1u);
  EXPECT_EQ(Notices(), std::vector<std::string>{"0x400C9"});

  // Back to the state in which a join is acted on, so that a live VPN cannot be the reason why
  // nothing happens.
  client.state = vpn::VpnClientState{};
  availability.answer = static_cast<oru::result_t>(0x80000063);
  // An open network without an entry would normally bring the 0x30065 warning. Its absence shows
  // that the failed availability query stopped the processing.
  Joined(Network(u"Other"));
  EXPECT_TRUE(Notices().empty()) << "an unknown availability leaves the network alone";
}

TEST_F(WifiConnectionControllerTest, ANetworkIsActedOnOnceWhileJoinedAndAgainAfterRejoining) {
  settings.decisions["CafeNet"] = Decision(action::kStartVpn);
  Joined(Network(u"CafeNet"));
  // With the VPN down again, only the memory of the handled network can explain why the second
  // join makes no connect.
  client.state = vpn::VpnClientState{};
  Joined(Network(u"CafeNet"));
  EXPECT_EQ(client.connects.size(), 1u);
  Left(Network(u"CafeNet"));
  // The whole journal since the start: the notice from the first join, then the two removals from
  // leaving. The second join added nothing.
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"publish 0x400DC 0x5D6FCC62 1 VpnConnection",
                                                      "remove-queued InsecureWiFi",
                                                      "remove-published InsecureWiFi"}));
  client.state = vpn::VpnClientState{};
  Joined(Network(u"CafeNet"));
  EXPECT_EQ(client.connects.size(), 2u);
  EXPECT_EQ(Notices(), std::vector<std::string>{"0x400DC"});

  // This network was never joined and is secure, so there is no warning to take back.
  Left(Network(u"Home", securing_type::kSecure));
  EXPECT_TRUE(journal.Take().empty()) << "leaving a secure network withdraws nothing";
}

TEST_F(WifiConnectionControllerTest, DefaultWarnsOnAnInsecureNetworkAndOnASecureOneOnceItTurnsInsecure) {
  Joined(Network(u"Open"));
  // The second join checks that the warning comes once: one notice and one payload are expected
  // from both.
  Joined(Network(u"Open"));
  const auto payloads = journal.Payloads();
  EXPECT_EQ(Notices(), std::vector<std::string>{"0x30065"});
  ASSERT_EQ(payloads.size(), 1u);
  const auto* payload = payloads[0].get<InsecureNetworkConnectedPayload>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->first, 1u);
  EXPECT_FALSE(payload->optionalValue.has_value);
  EXPECT_EQ(Narrow(payload->ssid), "Open");

  // The settings double turns Default into Ignore for a secure network, so this join stays silent.
  Joined(Network(u"Cafe", securing_type::kSecure));
  EXPECT_TRUE(Notices().empty());
  // The same SSID now comes as unsecure. The decision is looked up again, stays Default this time,
  // and leads to the warning although the network was joined before.
  wlan.Fire([](IWlanNetworkEvents* sink) { sink->OnNetworkReputationChanged(Network(u"Cafe")); });
  Run();
  EXPECT_TRUE(Traced(700, "Network Cafe reputation changed - network is unsecure"));
  EXPECT_EQ(Notices(), std::vector<std::string>{"0x30065"});
}

TEST_F(WifiConnectionControllerTest, TheInitialListIsProcessedWhenTheProviderIsReady) {
  settings.decisions["B"] = Decision(action::kStartVpn);
  // A has no entry and is secure, so it is ignored; B starts the VPN. Both are still added to the
  // settings, in list order.
  wlan.connected = {Network(u"A", securing_type::kSecure), Network(u"B")};
  wlan.Fire([](IWlanNetworkEvents* sink) { sink->OnProviderInitialized(); });
  Run();
  EXPECT_TRUE(Traced(700, "Network info provider initialized"));
  EXPECT_TRUE(Traced(700, "Found 2 connected networks"));
  EXPECT_EQ(settings.added, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(client.connects.size(), 1u);
}

// A weakness gives reason 4 and notice 0x400C9, and no weakness gives 5 and 0x400DC. With notify
// off the VPN is still started and the statistics still sent; only the notice is missing.
TEST_F(WifiConnectionControllerTest, StartingTheVpnPicksTheReasonAndTheNotice) {
  struct Case {
    const char* name;
    WifiActionDecision decision;
    vpn::VpnActionReason reason;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"insecure", Decision(action::kStartVpn, wifi_weakness::kPopularSsid, true, "de"), 4, {"0x400C9"}},
      {"user defined", Decision(action::kStartVpn, std::nullopt, true, "de"), 5, {"0x400DC"}},
      {"quiet", Decision(action::kStartVpn, wifi_weakness::kPopularSsid, false), 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.state = vpn::VpnClientState{};
    client.connects.clear();
    settings.decisions["CafeNet"] = c.decision;
    Joined(Network(u"CafeNet"));
    ASSERT_EQ(client.connects.size(), 1u);
    // Two of the decisions name "de", yet the connect is made with an empty region.
    EXPECT_EQ(client.connects[0].region, "") << "the settings' default region";
    EXPECT_FALSE(client.connects[0].force);
    EXPECT_TRUE(client.connects[0].sync);
    EXPECT_EQ(client.connects[0].reason, c.reason);
    EXPECT_EQ(Notices(), c.notices);
    // The region in the trace is the one read back from the client's state, which the double sets
    // to "nl".
    EXPECT_TRUE(Traced(700, "Vpn connection through {nl} successfully established: rc = 0x00000000"));
    const std::vector<AdaptiveCall> adaptive = Adaptive();
    ASSERT_FALSE(adaptive.empty());
    EXPECT_EQ(adaptive.back().reason, c.reason);
    EXPECT_EQ(adaptive.back().code, 0u);
    EXPECT_EQ(adaptive.back().trigger, "CafeNet");
    EXPECT_EQ(adaptive.back().settings.action, action::kStartVpn);
    Left(Network(u"CafeNet"));
    journal.Take();
  }
  const auto payloads = journal.Payloads();
  // Taking the journal's lines does not clear its payloads, so they add up over the three cases.
  // The quiet one published nothing, which leaves two.
  ASSERT_EQ(payloads.size(), 2u);
  const auto* insecure = payloads[0].get<VpnEstablishedOnInsecureNetworkPayload>();
  ASSERT_NE(insecure, nullptr);
  EXPECT_EQ(Narrow(insecure->ssid), "CafeNet");
  EXPECT_EQ(std::string(insecure->region.c_str()), "nl") << "the connection's region";
  EXPECT_EQ(insecure->weakness, wifi_weakness::kPopularSsid);
}

TEST_F(WifiConnectionControllerTest, AFailedConnectionIsTracedAndTheNetworkStaysHandled) {
  settings.decisions["CafeNet"] = Decision(action::kStartVpn, wifi_weakness::kNoPassword, true, "de");
  client.connect_answer = static_cast<oru::result_t>(0x80000055);
  Joined(Network(u"CafeNet"));
  // With no connection there is no region to read back, so the trace names the decision's region
  // "de".
  EXPECT_TRUE(Traced(700, "Vpn connection through {de} can't be established: rc = 0x80000055"));
  EXPECT_TRUE(Notices().empty());
  // The failed attempt counts as acting on the network, so a new availability event does not try
  // again.
  Availability(kBoth);
  EXPECT_EQ(client.connects.size(), 1u) << "no retry while joined";
}

// StartVpn looks only at whether there is a weakness, while SuggestVpn maps the particular one. A
// value it does not know, such as 77, and a missing weakness both fall back to 10, the reason for
// a public network.
TEST_F(WifiConnectionControllerTest, TheReasonOfEachDecision) {
  struct Case {
    vpn::VpnNetworkAction action;
    std::optional<WifiWeakness> weakness;
    vpn::VpnActionReason reason;
  };
  const Case cases[] = {{action::kStartVpn, wifi_weakness::kWpsAvailable, 4},
                        {action::kStartVpn, std::nullopt, 5},
                        {action::kSuggestVpn, wifi_weakness::kNoPassword, 9},
                        {action::kSuggestVpn, wifi_weakness::kPublicNetwork, 10},
                        {action::kSuggestVpn, wifi_weakness::kPopularSsid, 6},
                        {action::kSuggestVpn, wifi_weakness::kWeakEncryption, 7},
                        {action::kSuggestVpn, wifi_weakness::kWpsAvailable, 8},
                        {action::kSuggestVpn, 77u, 10},
                        {action::kSuggestVpn, std::nullopt, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetWifiActionReason(Decision(c.action, c.weakness)), c.reason) << c.action << " " << c.weakness.value_or(99);
  }
  // The function is defined for the two actions that involve the VPN. Any caller has to sort out
  // Default and Ignore first.
  EXPECT_THROW(GetWifiActionReason(Decision(action::kDefault)), oru::CheckFailedException);
  EXPECT_THROW(GetWifiActionReason(Decision(action::kIgnore)), oru::CheckFailedException);
}

TEST_F(WifiConnectionControllerTest, ASuggestionIsOneAlertWithTheAnswerRecord) {
  settings.decisions["CafeNet"] = Decision(action::kSuggestVpn, wifi_weakness::kPopularSsid, true, "de");
  Joined(Network(u"CafeNet"));
  EXPECT_TRUE(setting.HasLine(700, "[vpn.wifi_protection.request_resolver]\tSuggest VPN connection for "
                                   "insecure(PopularSSID) Wi-Fi network (CafeNet)"));
  ASSERT_EQ(alerts.calls.size(), 1u);
  EXPECT_EQ(alerts.calls[0].task, u"InsecureWiFiRequestResolver");
  EXPECT_EQ(alerts.calls[0].request.serid, 0xE9EB476Fu);
  const auto* answer = static_cast<const InsecureWiFiAnswer*>(alerts.calls[0].request.value);
  EXPECT_EQ(Narrow(answer->ssid), "CafeNet");
  // The record starts at 0, which is also the value of a "start" answer. It is the callback, and
  // not this field, that says the user has answered.
  EXPECT_EQ(answer->decision, 0u);
  EXPECT_EQ(answer->weakness, wifi_weakness::kPopularSsid);
  EXPECT_FALSE(answer->remember);
  EXPECT_TRUE(client.connects.empty()) << "nothing before the answer";

  // A per-network SuggestVpn entry carries no weakness: the resolver refuses
  // it and the network stays handled.
  settings.decisions["Other"] = Decision(action::kSuggestVpn);
  Joined(Network(u"Other"));
  // Having both available again does not bring the refused suggestion back, so the count stays at
  // the one alert for CafeNet.
  Availability(kBoth);
  EXPECT_EQ(alerts.calls.size(), 1u);
}

// The code in the statistics depends on the answer alone: 1 and 2 for start, 3 and 4 for ignore,
// the higher of each pair when remembered. Settings are written only for a remembered answer, and
// the settings record is sent only if that write succeeded. In "start, not stored" the write
// fails, so nothing is sent, but the VPN is still started and the code is still 2.
TEST_F(WifiConnectionControllerTest, TheUsersAnswerStartsStoresAndCounts) {
  struct Case {
    const char* name;
    uint32_t decision;
    bool remember;
    oru::result_t apply_answer;
    size_t connects;
    std::optional<vpn::VpnNetworkAction> stored;
    size_t settings_statistics;
    uint32_t code;
  };
  const Case cases[] = {
      {"start once", 0, false, 0, 1, std::nullopt, 0, 1},
      {"start remembered", 0, true, 0, 1, action::kStartVpn, 1, 2},
      {"ignore once", 1, false, 0, 0, std::nullopt, 0, 3},
      {"ignore remembered", 1, true, 0, 0, action::kIgnore, 1, 4},
      {"start, not stored", 0, true, static_cast<oru::result_t>(0x80000055), 1, action::kStartVpn, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.state = vpn::VpnClientState{};
    client.connects.clear();
    settings.applied.clear();
    settings.apply_answer = c.apply_answer;
    // The transport keeps its count over all cases, so each case is judged by the difference.
    const size_t sent_before = transport.SentCount();
    settings.decisions["CafeNet"] = Decision(action::kSuggestVpn, wifi_weakness::kNoPassword, true, "de");
    Joined(Network(u"CafeNet"));
    // The alerts add up over the cases too; the join just above made the last one.
    const size_t index = alerts.calls.size() - 1;
    alerts.Answer(index, c.decision, c.remember);
    Run();
    EXPECT_TRUE(Traced(700, std::string("On alert for network [CafeNet] user select '") +
                                (c.decision == 0 ? "start" : "ignore") + "' vpn connection"));
    ASSERT_EQ(client.connects.size(), c.connects);
    if (c.connects != 0) {
      // The reason stays that of the suggestion for a network without a password. It does not turn
      // into the 4 of a direct start.
      EXPECT_EQ(client.connects[0].reason, 9u);
    }
    if (c.stored) {
      ASSERT_EQ(settings.applied.size(), 1u);
      const vpn::VpnActionSettings& stored = settings.applied[0].settings;
      EXPECT_EQ(settings.applied[0].ssid, "CafeNet");
      EXPECT_EQ(stored.action, *c.stored);
      if (*c.stored == action::kIgnore) {
        // A remembered "ignore" does not carry over the "de" of the decision, while a remembered
        // "start" does.
        EXPECT_EQ(std::string(stored.region.c_str()), "") << "the default record";
        EXPECT_FALSE(stored.enabled);
        EXPECT_TRUE(stored.notify);
      } else {
        EXPECT_EQ(std::string(stored.region.c_str()), "de");
        EXPECT_TRUE(stored.enabled);
      }
    } else {
      EXPECT_TRUE(settings.applied.empty()) << "nothing written";
    }
    EXPECT_EQ(transport.SentCount() - sent_before, c.settings_statistics);
    if (c.apply_answer < 0) {
      EXPECT_TRUE(Traced(500, "Error on update settings, result=0x80000055"));
    }
    const std::vector<AdaptiveCall> adaptive = Adaptive();
    ASSERT_FALSE(adaptive.empty());
    EXPECT_EQ(adaptive.back().code, c.code);
    EXPECT_EQ(adaptive.back().reason, 9u);
    EXPECT_EQ(adaptive.back().trigger, "CafeNet");
    Left(Network(u"CafeNet"));
  }
  const auto sent = transport.Sent();
  ASSERT_FALSE(sent.empty());
  // The last record comes from "ignore remembered", since the case after it fails to store and
  // sends nothing.
  const auto* record = sent.back().get<statistics::vpn::SettingsStatistics>();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->wiFiActions.size(), 1u);
  EXPECT_TRUE(record->wiFiActions[0].ssid == oru::string16_t(u"CafeNet"));
}

TEST_F(WifiConnectionControllerTest, ConnectedOrLeavingWithdrawsTheSuggestionAndItsBalloons) {
  struct Case {
    const char* name;
    // The event is a function of the fixture so that the two triggers can share the same checks
    // below.
    std::function<void(WifiConnectionControllerTest&)> event;
  };
  const Case cases[] = {
      {"connected",
       [](WifiConnectionControllerTest& t) {
         vpn::VpnConnectionInfo info;
         info.state = vpn::vpn_state::kConnected;
         // Only the event is fired; the client's own state stays as it was. The withdrawal must
         // therefore follow from the event.
         t.vpn_connection.Fire(vpn::vpn_state::kConnecting, info);
         t.Run();
       }},
      {"left", [](WifiConnectionControllerTest& t) { t.Left(Network(u"CafeNet")); }},
  };
  settings.decisions["CafeNet"] = Decision(action::kSuggestVpn, wifi_weakness::kNoPassword);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.state = vpn::VpnClientState{};
    Joined(Network(u"CafeNet"));
    RecordingCancellable* handle = alerts.calls.back().handle;
    // Drops what the join wrote, so that the comparison below sees just the effect of the event.
    journal.Take();
    c.event(*this);
    EXPECT_EQ(handle->Cancels(), 1u);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{"remove-queued InsecureWiFi", "remove-published InsecureWiFi"}));
    // For "connected" this is the first leave and for "left" a second one. In both, the handle has
    // been cancelled already and must not be cancelled again.
    Left(Network(u"CafeNet"));
    EXPECT_EQ(handle->Cancels(), 1u) << "cancelled once";
  }
  journal.Take();
  vpn::VpnConnectionInfo info;
  info.state = vpn::vpn_state::kDisconnected;
  vpn_connection.Fire(vpn::vpn_state::kConnected, info);
  Run();
  EXPECT_TRUE(Traced(700, "Vpn connection state changed: newState = 3"));
  EXPECT_TRUE(journal.Take().empty()) << "only Connected withdraws";
}

TEST_F(WifiConnectionControllerTest, AStoppedControllerWithdrawsWhatIsStillAsked) {
  settings.decisions["CafeNet"] = Decision(action::kSuggestVpn, wifi_weakness::kNoPassword);
  Joined(Network(u"CafeNet"));
  RecordingCancellable* handle = alerts.calls.back().handle;
  // The fixture's destructor stops the controller once more, so OnStop() has to bear a second
  // call.
  logic->OnStop();
  EXPECT_EQ(handle->Cancels(), 1u);
}

}  // namespace
}  // namespace network
