#include "network/wlan_info_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "network/public/network_sources.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/network/wlan_judgement_services.h"
#include "oru_host/network/wlan_sources.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/object_impl.h"
#include "win32/system/clock.h"

namespace network {
namespace {

using oru_host::ReputationScript;
using product_platform::FireEvent;
using product_platform::test::EventBus;

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
const std::string kTag = "bl\t[wireless_info]\t";
constexpr uint32_t kComparable = wlan_record_flags::kConnected | wlan_record_flags::kComparableBssid;

class MachineIdDouble final : public oru::UncountedObjectImpl<IMachineIdGuid> {
 public:
  oru::result_t GetMachineId(std::array<uint8_t, 16>& id) override {
    id.fill(0x11);
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// Every notification as "<event> <ssid>", in order.
class RecordingSubscriber final : public oru::UncountedObjectImpl<IWlanNetworkEvents> {
 public:
  oru::result_t OnProviderInitialized() override { return Add("initialized", {}); }
  oru::result_t OnNetworkConnected(const WlanNetworkInfo& n) override { return Add("connected", n); }
  oru::result_t OnNetworkReputationChanged(const WlanNetworkInfo& n) override { return Add("reputation", n); }
  oru::result_t OnAccessPointChanged(const WlanNetworkInfo& n) override { return Add("access point", n); }
  oru::result_t OnNetworkDisconnected(const WlanNetworkInfo& n) override { return Add("disconnected", n); }

  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }
  std::vector<WlanNetworkInfo> Networks() {
    std::lock_guard lock(m_mutex);
    return m_networks;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Add(const char* event, const WlanNetworkInfo& network) {
    std::lock_guard lock(m_mutex);
    std::string text = event;
    if (!network.ssid.empty()) {
      // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
      // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
      text += ' ';
      text += platform_utils::LenientUtf8(std::u16string_view(network.ssid.data(), network.ssid.size()));
    }
    m_events.push_back(text);
    m_networks.push_back(network);
    return 0;
  }

  std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::vector<WlanNetworkInfo> m_networks;
};

// Throws out of every notification it is given.
class ThrowingSubscriber final : public oru::UncountedObjectImpl<IWlanNetworkEvents> {
 public:
  oru::result_t OnProviderInitialized() override { throw std::runtime_error("subscriber failed"); }
  oru::result_t OnNetworkConnected(const WlanNetworkInfo&) override { throw std::runtime_error("subscriber failed"); }
  oru::result_t OnNetworkReputationChanged(const WlanNetworkInfo&) override {
    throw std::runtime_error("subscriber failed");
  }
  oru::result_t OnAccessPointChanged(const WlanNetworkInfo&) override { throw std::runtime_error("subscriber failed"); }
  oru::result_t OnNetworkDisconnected(const WlanNetworkInfo&) override { throw std::runtime_error("subscriber failed"); }

 protected:
  void DeleteThis() override {}
};

WlanConnectionRecord Record(const std::string& ssid, uint8_t adapter, uint8_t access_point,
                            uint32_t flags = kComparable) {
  WlanConnectionRecord record;
  record.flags = flags;
  record.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(record.ssid, ssid.data(), ssid.size());
  record.bssidLength = 6;
  for (uint8_t i = 0; i < 6; ++i) record.bssid[i] = static_cast<uint8_t>(access_point + i);
  record.authentication = 6;  // RsnaPsk
  record.cipher = 3;          // Ccmp
  record.adapterData1 = 0xADA00000u + adapter;
  record.signalQuality = 60;
  return record;
}

ReputationScript Verdict(uint32_t verdict) {
  ReputationScript script;
  script.response.verdict = verdict;
  script.response.security = 1;
  return script;
}

std::string Ssid(const WlanNetworkInfo& network) {
  return platform_utils::LenientUtf8(std::u16string_view(network.ssid.data(), network.ssid.size()));
}

class WlanInfoProviderTest : public ::testing::Test {
 protected:
  WlanInfoProviderTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IMachineIdGuid::iid, &machine_id);
    setting.locator.Provide(IWlanScanList::iid, static_cast<IWlanScanList*>(sources.get()));
    setting.locator.Provide(IWlanConnections::iid, static_cast<IWlanConnections*>(sources.get()));
    setting.locator.Provide(IWlanConnectionEventsSubscription::iid, monitor.get());
    setting.locator.Provide(network_services::INetworkCategoryProvider::iid,
                            static_cast<network_services::INetworkCategoryProvider*>(categories.get()));
    setting.locator.Provide(network_services::INetworkCategoryEventsSubscription::iid,
                            static_cast<network_services::INetworkCategoryEventsSubscription*>(categories.get()));
    setting.locator.Provide(IDnxStatusProvider::iid, dnx.get());
    setting.locator.Provide(INetworkReputationService::iid, reputation.get());
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, power.get());
    environment.SetVariable(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    for (uint8_t adapter : {1, 2}) categories->SetCategory(AdapterGuidOf(Record("", adapter, 0)), 2, false);
    product_platform::ILogic* made = nullptr;
    kWlanInfoProviderRegistration.creator(&made, setting.context);
    logic = static_cast<WlanInfoProvider*>(made);
    oru::objptr_t<IWlanNetworkEventsSubscription> subscription;
    EXPECT_EQ(logic->QueryInterface(IWlanNetworkEventsSubscription::iid, subscription.put_void()), 0);
    EXPECT_EQ(subscription->Subscribe(&subscriber), 0);
  }
  ~WlanInfoProviderTest() override {
    pool.DropAll();
    logic->OnStop();
    logic->Release();
    reputation->Shutdown();
  }

  void Start() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
    pool.RunAll();
  }
  void Join(const WlanConnectionRecord& record) {
    monitor->Join(record);
    pool.RunAll();
  }
  void Leave(const WlanConnectionRecord& record) {
    monitor->Leave(record);
    pool.RunAll();
  }
  std::vector<WlanNetworkInfo> Connected() {
    oru::vector_t<WlanNetworkInfo> networks;
    EXPECT_EQ(logic->GetConnectedNetworks(networks), 0);
    return std::vector<WlanNetworkInfo>(networks.begin(), networks.end());
  }
  std::vector<std::string> ConnectedSsids() {
    std::vector<std::string> ssids;
    for (const WlanNetworkInfo& network : Connected()) ssids.push_back(Ssid(network));
    return ssids;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  MachineIdDouble machine_id;
  oru::objptr_t<oru_host::WlanNetworkSources> sources = oru_host::WlanNetworkSources::Create();
  oru::objptr_t<oru_host::WlanConnectionMonitor> monitor = oru_host::WlanConnectionMonitor::Create(sources);
  oru::objptr_t<oru_host::NetworkCategoryHost> categories = oru_host::NetworkCategoryHost::Create();
  oru::objptr_t<oru_host::DnxStatusHost> dnx = oru_host::DnxStatusHost::Create();
  oru::objptr_t<oru_host::NetworkReputationHost> reputation = oru_host::NetworkReputationHost::Create();
  oru::objptr_t<oru_host::PowerEventsSource> power = oru_host::PowerEventsSource::Create();
  EventBus bus{setting.locator, {bl_lib::IDelayedStartupEvents::iid}};
  RecordingSubscriber subscriber;
  WlanInfoProvider* logic = nullptr;
};

TEST_F(WlanInfoProviderTest, TheRecord) {
  const auto& r = kWlanInfoProviderRegistration;
  EXPECT_EQ(r.clsid, 0x6AAA9E6Du);
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.optionalInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xC04DC992, 0x449D5B09}));
  EXPECT_EQ(bl_test::IdsOf(r.receivedEvents),
            (bl_test::Ids{0x685437F9, 0xAC638BDD, 0x3FAA4FFA, 0x67CF47CC, 0x74E98FB3, 0xFFCC79A5}));
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xBD759B4F}));
  EXPECT_EQ(bus.Sinks(bl_lib::IDelayedStartupEvents::iid), 1u);
}

TEST_F(WlanInfoProviderTest, BeforeStartUpNothingIsReadyAndNothingIsHeard) {
  oru::vector_t<WlanNetworkInfo> networks;
  networks.push_back(WlanNetworkInfo{});
  EXPECT_EQ(logic->GetConnectedNetworks(networks), kNotReady);
  EXPECT_EQ(networks.size(), 1u) << "left alone";
  EXPECT_EQ(monitor->Subscribers(), 0u);
  EXPECT_EQ(categories->Subscribers(), 0u);
  EXPECT_EQ(power->sinks().TakeSnapshot().size(), 0u);
}

TEST_F(WlanInfoProviderTest, NetworksJoinedBeforeStartUpAreStoredSilentlyThenTheProviderIsReady) {
  reputation->Script("Home", Verdict(2));
  monitor->Join(Record("Home", 1, 0x10));
  monitor->Join(Record("Cafe", 2, 0x30));
  Start();

  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{"initialized"});
  EXPECT_EQ(ConnectedSsids(), (std::vector<std::string>{"Cafe", "Home"})) << "in SSID order";
  const std::vector<WlanNetworkInfo> networks = Connected();
  EXPECT_EQ(std::string(networks[1].adapterId.c_str()), "{ADA00001-0000-0000-0000-000000000000}");
  EXPECT_EQ(networks[1].bssid.size(), 6u);
  EXPECT_EQ(networks[1].osBasedCategory, 2u);
  EXPECT_EQ(networks[1].dnxVerdict, 2u);
  EXPECT_EQ(networks[1].securingType, securing_type::kSecure);
  EXPECT_EQ(networks[0].dnxVerdict, std::nullopt);
  EXPECT_EQ(monitor->Subscribers(), 1u);
  EXPECT_EQ(categories->Subscribers(), 1u);
  EXPECT_EQ(power->sinks().TakeSnapshot().size(), 1u);
  EXPECT_TRUE(setting.HasLine(700, kTag + "Notification about provider initialized"));
}

TEST_F(WlanInfoProviderTest, ACategoryProviderThatTellsNoChangesIsNoFailure) {
  categories->FailSubscribe(oru::eNotSupported);
  Start();
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{"initialized"});

  categories->FailSubscribe(oru::eAccessDenied);
  product_platform::ILogic* made = nullptr;
  kWlanInfoProviderRegistration.creator(&made, setting.context);
  oru::objptr_t<WlanInfoProvider> refused(static_cast<WlanInfoProvider*>(made));
  refused->OnDelayedStartup();
  oru::vector_t<WlanNetworkInfo> networks;
  EXPECT_EQ(refused->GetConnectedNetworks(networks), kNotReady) << "a refused subscription ends the initialisation";
  refused->OnStop();
}

TEST_F(WlanInfoProviderTest, ConnectionChangesNotifyOnlyWhatChanged) {
  Start();
  subscriber.Take();

  Join(Record("Home", 1, 0x10));
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{"connected Home"});

  // The same access point: the stored record is updated silently.
  WlanConnectionRecord again = Record("Home", 1, 0x10);
  again.signalQuality = 95;
  Join(again);
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{});
  EXPECT_TRUE(setting.HasLine(700, kTag + "UpdateConnectedNetworkAndNotify: no need to notify."));
  EXPECT_EQ(Connected()[0].signalQuality, 95u);

  // Another adapter on the same SSID shares the entry; the last record wins.
  Join(Record("Home", 2, 0x10));
  ASSERT_EQ(Connected().size(), 1u);
  EXPECT_EQ(std::string(Connected()[0].adapterId.c_str()), "{ADA00002-0000-0000-0000-000000000000}");
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{});

  // Neither connected nor disconnected: nothing.
  monitor->Signal(Record("Home", 1, 0x50, 0));
  pool.RunAll();
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{});

  // A network never stored leaves quietly.
  Leave(Record("Nowhere", 1, 0x10));
  EXPECT_TRUE(setting.HasLine(500, kTag + "Network ssid=[Nowhere] is not registered as previously connected, no need to "
                                   "notify."));
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{});

  Leave(Record("Home", 2, 0x10));
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{"disconnected Home"});
  EXPECT_TRUE(Connected().empty());
}

TEST_F(WlanInfoProviderTest, ANewAccessPointIsToldOnlyWhenItsAddressMayBeCompared) {
  struct Move {
    const char* name;
    uint32_t flags;
    uint8_t access_point;
    uint32_t verdict_after;
    std::vector<std::string> events;
  };
  const Move cases[] = {
      {"new judgement", kComparable, 0x40, 3, {"reputation Home", "access point Home"}},
      {"same judgement", kComparable, 0x40, 1, {"access point Home"}},
      {"bit 16 clear", wlan_record_flags::kConnected, 0x40, 3, {}},
      {"same address", kComparable, 0x10, 3, {}},
  };
  Start();
  for (const Move& c : cases) {
    SCOPED_TRACE(c.name);
    reputation->Script("Home", Verdict(1));
    Join(Record("Home", 1, 0x10));
    subscriber.Take();

    reputation->Script("Home", Verdict(c.verdict_after));
    Join(Record("Home", 1, c.access_point, c.flags));
    EXPECT_EQ(subscriber.Take(), c.events);
    if (!c.events.empty()) {
      EXPECT_EQ(subscriber.Networks().back().bssid[0], c.access_point);
      EXPECT_EQ(subscriber.Networks().back().dnxVerdict, c.verdict_after);
    }
    Leave(Record("Home", 1, 0x10));
  }
}

TEST_F(WlanInfoProviderTest, SleepForgetsEveryNetworkAndWakeUpTellsThoseStillJoined) {
  Start();
  Join(Record("Home", 1, 0x10));
  Join(Record("Cafe", 2, 0x30));
  subscriber.Take();

  EXPECT_EQ(power->Signal(&bl_lib::IPowerEvents::OnSystemSuspending), 1u);
  pool.RunAll();
  EXPECT_EQ(subscriber.Take(), (std::vector<std::string>{"disconnected Cafe", "disconnected Home"}));
  EXPECT_TRUE(Connected().empty());

  monitor->Leave(Record("Cafe", 2, 0x30));
  pool.RunAll();
  EXPECT_EQ(power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp), 1u);
  pool.RunAll();
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{"connected Home"});
  EXPECT_EQ(ConnectedSsids(), std::vector<std::string>{"Home"});
}

TEST_F(WlanInfoProviderTest, TheDnxStatusIsFollowedExactlyWhileAVerdictIsMissing) {
  Start();
  subscriber.Take();
  EXPECT_EQ(dnx->Subscribers(), 0u) << "nothing stored";

  reputation->Script("Home", Verdict(2));
  Join(Record("Home", 1, 0x10));
  EXPECT_EQ(dnx->Subscribers(), 0u);

  Join(Record("Cafe", 2, 0x30));  // the cloud answers it with an error
  EXPECT_EQ(dnx->Subscribers(), 1u);
  EXPECT_TRUE(setting.HasLine(700, kTag + "Subscribed to DNX status events"));

  // The cloud is back: every network is judged again; only Cafe changed.
  reputation->Script("Cafe", Verdict(1));
  const size_t asked = reputation->Requests().size();
  EXPECT_EQ(dnx->SetAvailable(true), 1u);
  pool.RunAll();
  EXPECT_EQ(reputation->Requests().size(), asked + 2);
  EXPECT_EQ(subscriber.Take(), (std::vector<std::string>{"connected Home", "connected Cafe", "reputation Cafe"}));
  EXPECT_EQ(dnx->Subscribers(), 0u) << "every network has a verdict";
  EXPECT_TRUE(setting.HasLine(700, kTag + "Unsubscribed from DNX status events"));

  // An unavailable cloud changes nothing.
  EXPECT_EQ(dnx->SetAvailable(false), 0u);

  ReputationScript refused;
  refused.error = oru::eNotImplemented;
  reputation->Script("Cafe", refused);
  Leave(Record("Cafe", 2, 0x30));
  Join(Record("Cafe", 2, 0x30));
  EXPECT_EQ(dnx->Subscribers(), 1u);
  Leave(Record("Cafe", 2, 0x30));
  EXPECT_EQ(dnx->Subscribers(), 0u) << "the network without a verdict left";
  EXPECT_EQ(dnx->SubscribeCalls(), 2u);
}

TEST_F(WlanInfoProviderTest, ACategoryChangeJudgesTheAdaptersNetworkAgain) {
  reputation->Script("Home", Verdict(2));
  Start();
  Join(Record("Home", 1, 0x10));
  subscriber.Take();

  EXPECT_EQ(categories->SetCategory(AdapterGuidOf(Record("", 1, 0)), 1), 1u);
  pool.RunAll();
  ASSERT_EQ(subscriber.Take(), std::vector<std::string>{"reputation Home"});
  EXPECT_EQ(subscriber.Networks().back().osBasedCategory, 1u);

  // Another adapter's change finds no network.
  EXPECT_EQ(categories->SetCategory(AdapterGuidOf(Record("", 7, 0)), 3), 1u);
  pool.RunAll();
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{});
}

TEST_F(WlanInfoProviderTest, AgreementsAndAnOnlinePingJudgeAgainOnlyWhileAVerdictIsMissing) {
  Start();
  Join(Record("Cafe", 2, 0x30));  // no verdict: the cloud answers an error
  subscriber.Take();

  EXPECT_EQ(logic->OnPingFinished(false), 0);
  pool.RunAll();
  EXPECT_TRUE(setting.HasLine(700, kTag + "Dnx ping finished. Dnx is offline"));
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{});

  reputation->Script("Cafe", Verdict(1));
  licensing::agreements::AcceptanceFact fact;
  fact.agreementId = oru::string8_t("Eula");
  fact.accepted = true;
  EXPECT_EQ(logic->OnAcceptanceFactChanged(fact), 0);
  EXPECT_TRUE(setting.HasLine(700, kTag + "There is absent Dnx verdict"));
  pool.RunAll();
  EXPECT_EQ(subscriber.Take(), std::vector<std::string>{"reputation Cafe"});

  const size_t asked = reputation->Requests().size();
  EXPECT_EQ(logic->OnPingFinished(true), 0);
  EXPECT_TRUE(setting.HasLine(700, kTag + "There is no absent Dnx verdict"));
  pool.RunAll();
  EXPECT_EQ(reputation->Requests().size(), asked) << "nothing to judge again";
}

// A subscriber that throws is traced and passed over: the subscribers after
// it hear every notification, and the start-up goes on to its last step.
TEST_F(WlanInfoProviderTest, ASubscriberThatThrowsKeepsNoOtherFromItsNotifications) {
  oru::objptr_t<IWlanNetworkEventsSubscription> subscription;
  ASSERT_EQ(logic->QueryInterface(IWlanNetworkEventsSubscription::iid, subscription.put_void()), 0);
  ThrowingSubscriber thrower;
  ASSERT_EQ(subscription->Unsubscribe(&subscriber), 0);
  ASSERT_EQ(subscription->Subscribe(&thrower), 0);
  ASSERT_EQ(subscription->Subscribe(&subscriber), 0);

  reputation->Script("Home", Verdict(1));
  Start();
  Join(Record("Home", 1, 0x10));
  reputation->Script("Home", Verdict(3));
  Join(Record("Home", 1, 0x40));
  Leave(Record("Home", 1, 0x40));
  EXPECT_EQ(subscriber.Take(), (std::vector<std::string>{"initialized", "connected Home", "reputation Home",
                                                         "access point Home", "disconnected Home"}));
  EXPECT_EQ(setting.CountContaining("subscriber failed"), 5u);
  EXPECT_EQ(power->sinks().TakeSnapshot().size(), 1u) << "the start-up subscribed to the power events";
  EXPECT_EQ(subscription->Unsubscribe(&thrower), 0);
}

}  // namespace
}  // namespace network
