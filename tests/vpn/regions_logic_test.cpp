/*
 * Exercises RegionsLogic together with a real VpnStateProvider and a scripted VPN service, from
 * the request for a region list to the notification of subscribers. Script sets the service's next
 * answer, an event or a call to Regions starts the request, and Drain runs the queued pool work
 * that follows. Retries run on a recording timer under a manual clock. The tests watch request
 * counts, trace lines, the provider's state, reported errors and the settings store.
 */
#include "vpn/regions_logic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/recording_timer.h"
#include "oru_host/framework/timer.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "runtime/object_impl.h"
#include "vpn/vpn_client_sources.h"
#include "vpn/vpn_state_provider.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::ErrorsSource;
using test::SourceDouble;
using Delivery = oru_host::ServiceScript::Delivery;
using Names = std::vector<std::string>;

using InternetSource = SourceDouble<network_state_provider::IInternetStateEventsSubscription,
                                    network_state_provider::IInternetStateEvents>;
using VpnStateSource = SourceDouble<IVpnConnectionStateSubscription, IVpnConnectionStateEvents>;

constexpr oru::result_t kFailure = static_cast<oru::result_t>(0x80000005);

std::string S(const oru::string8_t& text) { return std::string(text.c_str(), text.size()); }

// Keeps order and duplicates, so comparing two results is stricter than the logic's own test for a
// changed list.
Names NamesOf(const RegionList& regions) {
  Names names;
  for (const RegionEntry& entry : regions) names.push_back(S(entry.name));
  return names;
}

// Records each notified list. The mutex covers deliveries from other threads, and Heard returns a
// copy so that callers read it without the lock.
class RegionsEvents final : public oru::UncountedObjectImpl<IRegionsEvents> {
 public:
  oru::result_t OnRegionsChanged(const RegionList& regions) override {
    std::lock_guard hold(m_mutex);
    m_heard.push_back(NamesOf(regions));
    return oru::sOk;
  }
  std::vector<Names> Heard() {
    std::lock_guard hold(m_mutex);
    return m_heard;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<Names> m_heard;
};

class RegionsLogicTest : public ::testing::Test {
 protected:
  // The order matters. Services go into the locator before the thread pool and the logic look for
  // them, and the provider is published before the logic acquires its dependencies. The logic is
  // then published as IRegionsInfo before it is told that the product started. Subscribing comes
  // last.
  RegionsLogicTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IInternalErrorsSubscription::iid, &errors_source);
    setting.locator.Provide(IVpnConnectionStateSubscription::iid, &vpn_state);
    setting.locator.Provide(network_state_provider::IInternetStateEventsSubscription::iid, &internet);
    setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, &policy);
    setting.locator.Provide(IServiceManager::iid, &store);
    setting.locator.Provide(IVpnClient::iid, static_cast<IVpnClient*>(service.get()));
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    provider = oru::objptr_t<VpnStateProvider>(new VpnStateProvider(setting.context));
    setting.core.Provide(IVpnStateComponents::iid, static_cast<IVpnStateComponents*>(provider.get()));
    setting.core.Provide(IInternalErrors::iid, &errors);
    logic = oru::objptr_t<RegionsLogic>(new RegionsLogic(setting.context));
    logic->AcquireDependencies();
    setting.locator.Provide(IRegionsInfo::iid, static_cast<IRegionsInfo*>(logic.get()));
    logic->OnProductStarted(true);
    EXPECT_EQ(logic->Subscribe(static_cast<IRegionsEvents*>(&events)), 0);
  }
  // Takes things down in reverse: queued work runs while its targets still exist, the logic is
  // stopped and released before the provider, and whatever is left in the pool is dropped at the
  // end.
  ~RegionsLogicTest() override {
    Drain();
    logic->Unsubscribe(static_cast<IRegionsEvents*>(&events));
    // Tests that stop the logic themselves get here a second time, so a repeated stop has to be
    // tolerated.
    logic->OnProductGoingToStop();
    setting.locator.Provide(IRegionsInfo::iid, nullptr);
    setting.core.Provide(IVpnStateComponents::iid, nullptr);
    logic.reset();
    provider->OnStop();
    provider.reset();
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
  // A task may queue another, hence the repeated rounds. The bound of 20 keeps work that requeues
  // itself from hanging a test.
  void Drain() {
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  // By default the answer arrives inline, from inside the request call. kDelayed delivers it after
  // delay_ms, and kOnCancel keeps the request pending until it is cancelled.
  void Script(oru::result_t outcome, Names names, Delivery delivery = Delivery::kInline, uint32_t delay_ms = 0) {
    oru_host::VpnRegionsScript script;
    script.outcome = outcome;
    for (const std::string& name : names) script.regions.emplace_back(name, 1);
    script.delivery = delivery;
    script.delay_ms = delay_ms;
    service->SetRegionsScript(script);
  }
  // Not a plain read: with no list held, GetRegions also starts a request, which changes the
  // service's request count.
  Names Regions() {
    RegionList regions;
    EXPECT_EQ(logic->GetRegions(&regions), 0);
    return NamesOf(regions);
  }
  void InternetDetected() {
    internet.Fire([](network_state_provider::IInternetStateEvents* sink) {
      sink->OnStateChanged(network_state_provider::kStateDetected);
    });
  }
  // The list held after the service answered `names`.
  void Hold(Names names) {
    // Relies on inline delivery and on no request being pending, since a pending one would keep
    // the event from starting another.
    Script(oru::sOk, names);
    InternetDetected();
    Drain();
    ASSERT_EQ(Regions(), names);
  }
  uint32_t ProviderState() {
    // 99 is a marker that shows up in a failed comparison if GetState leaves the output untouched.
    // Selected uses "?" the same way.
    uint32_t state = 99;
    EXPECT_EQ(provider->GetState(&state), 0);
    return state;
  }
  std::vector<uint32_t> Delays() const {
    std::vector<uint32_t> delays;
    for (const std::string& op : timer.Ops()) {
      if (op.rfind("Set ", 0) == 0) delays.push_back(static_cast<uint32_t>(std::stoul(op.substr(4))));
    }
    return delays;
  }
  std::string Selected() {
    oru::string8_t region("?");
    EXPECT_EQ(logic->GetUserSelectedAllowableRegion(&region), 0);
    return S(region);
  }

  // The clock override comes first so that the timers and the service built on them are created,
  // and destroyed, under the manual clock.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  ErrorsSource errors_source;
  test::InternalErrorsDouble errors{errors_source};
  VpnStateSource vpn_state;
  InternetSource internet;
  test::PolicyDouble policy;
  test::VpnSettingsStore store;
  oru::objptr_t<oru_host::VpnClientImpl> service = oru_host::VpnClientImpl::Create(&timer);
  RegionsEvents events;
  oru::objptr_t<VpnStateProvider> provider;
  oru::objptr_t<RegionsLogic> logic;
};

TEST_F(RegionsLogicTest, TheRegistration) {
  const auto& r = kRegionsLogicRegistration;
  EXPECT_EQ(r.clsid, 0x22C2BCEBu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xB321E141, 0x66C89BA4}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x8677CBC2, 0xADBB9EE3, 0x40115BED}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100, 0x3483E482}));
  EXPECT_EQ(bus.Sinks(bl_lib::IProductStartedEvents::iid), 1u);
  // Two sinks each show that the provider and the logic subscribe separately. Product start has a
  // single sink.
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 2u) << "the provider's and the logic's";
  EXPECT_EQ(internet.Sinks(), 2u) << "the provider's and the logic's";
  EXPECT_EQ(vpn_state.Sinks(), 2u);
}

TEST_F(RegionsLogicTest, TheFirstAskStartsOneRequestReportedToTheProvider) {
  // The answer is held back so that the second ask finds the first request still running.
  Script(oru::sOk, {"de"}, Delivery::kOnCancel);
  EXPECT_TRUE(Regions().empty());
  EXPECT_TRUE(Traced(700, "RequestCharged Regions"));
  EXPECT_TRUE(Traced(700, "Request for regions begins"));
  EXPECT_TRUE(Regions().empty());
  EXPECT_TRUE(Traced(700, "Request already in progress"));
  EXPECT_EQ(service->RegionsRequests(), 1u);
  // Consent is checked on both asks, even though the second sends nothing.
  EXPECT_EQ(policy.Asked(), (std::vector<uint32_t>{0x440393A6, 0x440393A6}));
}

TEST_F(RegionsLogicTest, TheProviderAsksForTheListAndHearsItArrive) {
  Script(oru::sOk, {"de", "fr"}, Delivery::kDelayed, 300);
  InternetDetected();
  EXPECT_EQ(service->RegionsRequests(), 1u) << "the Internet detected starts a request";
  EXPECT_EQ(ProviderState(), kVpnProviderInitializationInProgress);
  // A refresh while the request is pending joins it instead of sending a second one.
  EXPECT_EQ(provider->Refresh(), 0);
  EXPECT_EQ(service->RegionsRequests(), 1u);
  clock.Advance(300);
  EXPECT_EQ(ProviderState(), kVpnProviderInitialized);
  EXPECT_EQ(Regions(), (Names{"de", "fr"}));
  // The list is readable as soon as the answer arrives, but subscribers are told through the pool,
  // so Heard is compared after draining.
  Drain();
  EXPECT_EQ(events.Heard(), (std::vector<Names>{{"de", "fr"}}));
  EXPECT_TRUE(Traced(700, "Regions operation completed"));
  EXPECT_TRUE(Traced(700, "Regions list changed, new list: (de) (fr) , notifying subscribers"));
}

TEST_F(RegionsLogicTest, OnlyAnotherSetOfNamesIsAChange) {
  struct Case {
    Names held;
    Names fresh;
    bool changed;
    const char* check;  // the level-300 check traced, or null
  };
  // Lists are compared as sets of names. {de, fr} and {fr, de} are equal. {de, it} has the same
  // sizes but other names. {de, de} passes the list size check, 2 against 2, and fails the set
  // size check, 2 against 1. {de} against {de, fr} already fails on list size.
  const Case cases[] = {
      {{"de", "fr"}, {"fr", "de"}, false, nullptr},
      {{"de", "fr"}, {"de", "it"}, true, nullptr},
      {{"de", "fr"}, {"de", "de"}, true, "lSet.size() == rSet.size()"},
      {{"de"}, {"de", "fr"}, true, "lhv.size() == rhv.size()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fresh[0] + c.fresh.back());
    Hold(c.held);
    // Hold has traced and perhaps notified already, so the trace is cleared and the notification
    // count taken only after it.
    setting.tracer.ClearRecords();
    const size_t heard = events.Heard().size();
    Script(oru::sOk, c.fresh);
    InternetDetected();
    Drain();
    // The new list is stored even when it counts as unchanged, so the order becomes {fr, de}
    // without a notification.
    EXPECT_EQ(Regions(), c.fresh);
    EXPECT_EQ(events.Heard().size(), heard + (c.changed ? 1 : 0));
    if (c.changed) {
      EXPECT_EQ(events.Heard().back(), c.fresh);
    }
    EXPECT_EQ(Traced(700, "Regions list not changed"), !c.changed);
    if (c.check != nullptr) {
      EXPECT_EQ(setting.CountContaining(c.check), 1u);
    }
  }
}

TEST_F(RegionsLogicTest, FailuresRetryKeepingTheListUntilTheRetriesPeriodEnds) {
  Hold({"de", "fr"});
  Script(kFailure, {});
  InternetDetected();
  // The first failure arms one retry with the scheduler's opening delay of 25 to 50 ms, and no
  // error is reported while retries remain.
  ASSERT_EQ(Delays().size(), 1u);
  EXPECT_GE(Delays()[0], 25u);
  EXPECT_LE(Delays()[0], 50u);
  EXPECT_EQ(Regions(), (Names{"de", "fr"})) << "kept within the retries period";
  EXPECT_TRUE(errors.Sent().empty());
  EXPECT_TRUE(Traced(700, "Regions operation failed, rc = 0x80000005"));
  // Every try fails; the schedule gives up once 600 s have passed.
  for (int i = 0; i < 2000 && errors.Sent().empty(); ++i) clock.Advance(1000);
  // The exact comparison shows one report for the whole run of failed tries, carrying the last
  // result code in decimal. The loop may cover 2000 s, well past the 600 s period.
  EXPECT_EQ(errors.Sent(), (std::vector<std::string>{"2 " + std::to_string(kFailure) + " ''"}));
  EXPECT_GE(clock.TickCount64(), 600'000u);
  EXPECT_EQ(ProviderState(), kVpnProviderError);
  // Asking with no list starts a new request. An inline answer could fill the list again within
  // that very call, so this one is held back.
  Script(oru::sOk, {"it"}, Delivery::kOnCancel);
  EXPECT_TRUE(Regions().empty()) << "the list is forgotten";
}

TEST_F(RegionsLogicTest, WithoutConsentNothingIsAskedNorReported) {
  // A nonzero answer from the policy refuses consent. Both ways of starting a request, the ask and
  // the Internet event, must stop there.
  policy.answer = 1;
  Script(oru::sOk, {"de"});
  EXPECT_TRUE(Regions().empty());
  InternetDetected();
  EXPECT_EQ(service->RegionsRequests(), 0u);
  EXPECT_TRUE(Traced(700, "GDPR: sending data to VpnService is not allowed"));
  EXPECT_EQ(setting.CountContaining("RequestCharged"), 0u);
  EXPECT_EQ(ProviderState(), kVpnProviderError);
}

TEST_F(RegionsLogicTest, TheUsersRegionIsStoredOnlyWhenTheListOffersIt) {
  store.stored.userSelectedRegion = "";
  // Keeps the list empty: if the call below asks for regions, that request fails.
  Script(kFailure, {});
  EXPECT_EQ(logic->SetUserSelectedRegion("de"), 0);
  // A refusal still returns 0, so the write count is what tells it from a stored region.
  EXPECT_EQ(store.writes, 0u) << "no list yet: refused";
  Hold({"de", "fr"});
  struct Case {
    const char* region;
    const char* stored;
  };
  // Rows build on each other: "xx" is not offered and "FR" differs in case, so both leave the "fr"
  // stored by the first row.
  const Case cases[] = {{"fr", "fr"}, {"xx", "fr"}, {"FR", "fr"}, {"", ""}, {"de", "de"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    EXPECT_EQ(logic->SetUserSelectedRegion(c.region), 0);
    EXPECT_EQ(S(store.stored.userSelectedRegion), c.stored);
  }
  EXPECT_EQ(Selected(), "de");
  Hold({"fr"});
  EXPECT_EQ(Selected(), "") << "the region left the list";
  // The stored choice is filtered on reading and not erased, so "de" stays in the store while the
  // list lacks it.
  EXPECT_EQ(S(store.stored.userSelectedRegion), "de");
  // "fr" is on the list, so the write is attempted and the store's error reaches the caller,
  // unlike a refused region.
  store.set_failure = kFailure;
  EXPECT_EQ(logic->SetUserSelectedRegion("fr"), kFailure);
}

TEST_F(RegionsLogicTest, AnAnswerFromInsideTheRequestLeavesNothingPending) {
  struct Case {
    oru::result_t outcome;
    Names names;
  };
  // The answer, good or bad, comes before the request call has returned. If the logic marked the
  // request as pending after that, the second event would be turned away.
  const Case cases[] = {{oru::sOk, {"de"}}, {kFailure, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    const uint32_t before = service->RegionsRequests();
    Script(c.outcome, c.names);
    InternetDetected();
    InternetDetected();
    // The clock stands still, so an armed retry adds nothing and both requests come from the two
    // events.
    EXPECT_EQ(service->RegionsRequests(), before + 2);
    EXPECT_EQ(setting.CountContaining("Request already in progress"), 0u);
  }
}

TEST_F(RegionsLogicTest, AnUnsupportedRegionAsksAgain) {
  Hold({"de"});
  const uint32_t before = service->RegionsRequests();
  VpnConnectionInfo info;
  info.state = vpn_state::kDisconnected;
  info.stateReason = vpn_state_reason::kNetworkError;
  // The two events differ only in stateReason, so the reason alone decides whether the list is
  // requested again.
  vpn_state.Fire([&](IVpnConnectionStateEvents* sink) { sink->OnStateChanged(vpn_state::kConnecting, info); });
  EXPECT_EQ(service->RegionsRequests(), before);
  info.stateReason = vpn_state_reason::kRegionIsNotSupported;
  vpn_state.Fire([&](IVpnConnectionStateEvents* sink) { sink->OnStateChanged(vpn_state::kConnecting, info); });
  EXPECT_EQ(service->RegionsRequests(), before + 1);
}

TEST_F(RegionsLogicTest, GoingToStopCancelsThePendingRequestAndEndsTheSchedule) {
  Script(kFailure, {});
  InternetDetected();
  ASSERT_EQ(Delays().size(), 1u) << "a retry armed";
  Script(oru::sOk, {"de"}, Delivery::kOnCancel);
  // Advancing by exactly the armed delay fires the retry, whose request now stays pending.
  clock.Advance(Delays()[0]);
  ASSERT_EQ(service->PendingOperations(), 1u);
  logic->OnProductGoingToStop();
  EXPECT_EQ(service->PendingOperations(), 0u);
  EXPECT_TRUE(Traced(700, "Cancel regions request, rc = 0x00000000"));
  // Cancelling delivers 0x80000051 to the logic as a failure, yet during a stop it neither reports
  // an error nor arms a retry.
  EXPECT_TRUE(Traced(700, "Regions operation failed, rc = 0x80000051"));
  EXPECT_TRUE(errors.Sent().empty());
  clock.Advance(200'000);
  // The two requests are the first one and its retry. Another 200 s bring no third.
  EXPECT_EQ(service->RegionsRequests(), 2u);
  EXPECT_TRUE(Regions().empty());
  EXPECT_TRUE(Traced(700, "Request for regions skipped, because product is going to stop"));
}

TEST_F(RegionsLogicTest, AStopDuringARetryThatFailsInsideTheCallReturns) {
  Script(kFailure, {});
  InternetDetected();
  ASSERT_EQ(Delays().size(), 1u);
  // The retry's request fails inside the call, on the timer's thread, while
  // the stop shuts the schedule down.
  std::thread advance([&] { clock.Advance(Delays()[0]); });
  // The stop may wait for a running timer callback. If it did so holding a lock which the failing
  // request needs, neither thread would finish and the test would hang.
  logic->OnProductGoingToStop();
  advance.join();
  // Holds whichever thread gets ahead, since a stop is not reported as an error.
  EXPECT_TRUE(errors.Sent().empty());
}

}  // namespace
}  // namespace vpn
