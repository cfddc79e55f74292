/*
 * Drives the PromotionNotifications logic through its events and checks which promotion it
 * requests, what it stores and when it plans its schedule next. The fixture puts doubles into the
 * service locator and the core; a test seeds storage or sets the sessions, calls Make for a new
 * logic and then fires a schedule, start, VPN, provider or session event. Requests end in
 * ResolverDouble, counters and times in the memory storage, planned starts in SchedulerDouble.
 * Time comes from a manual clock that starts at kNow, so expected start times are exact sums.
 */
#include "edition/promotion_notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/system_info_provider.h"
#include "doubles/alert_doubles.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "doubles/vpn_doubles.h"
#include "runtime/belvok_text.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace edition {
namespace {

using product_platform::FireEvent;
using ui_bridge::test::SubscriptionDouble;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
// These are FILETIME ticks of 100 nanoseconds: 86'400 seconds * 10'000'000 ticks make a day.
// Offsets from kNow use this unit, while ManualClock::Advance is given milliseconds.
constexpr uint64_t kDay = 864'000'000'000;
constexpr uint64_t kMinute = 600'000'000;
constexpr const char* kNode = "PromotionNotifications";

// The tests need just the session list, so the other methods answer eNotImplemented. The object is
// a fixture member, and DeleteThis is empty because the fixture owns the memory.
class SessionsDouble final : public oru::UncountedObjectImpl<ISystemInfoProvider> {
 public:
  oru::result_t GetFlushOnStopFlag(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t IsOs64Bit(uint32_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsOsChanged(bool*) override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetMachineIdentifier(const char16_t*, oru::string16_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsStoredIdentifierRejected(const char16_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsOnBattery(bool*) override { return oru::eNotImplemented; }
  oru::result_t GetOsEdition(uint32_t*, uint32_t*) override { return oru::eNotImplemented; }
  // Clears the caller's vector first, so the result replaces its content instead of adding to it.
  // An empty `sessions` gives sOk with no entries, which is how a test says that nobody is logged
  // on.
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* out) override {
    out->clear();
    for (const auto& s : sessions) out->push_back(s);
    return oru::sOk;
  }
  std::vector<ActiveSessionInfo> sessions;

 protected:
  void DeleteThis() override {}
};

class ProviderDouble final : public oru::UncountedObjectImpl<vpn::IVpnStateProvider> {
 public:
  oru::result_t GetState(uint32_t* out) override {
    *out = state;
    return oru::sOk;
  }
  oru::result_t Refresh() override { return oru::eNotImplemented; }
  // Starts as initialized, so the provider holds no promotion back until a test changes the state.
  uint32_t state = vpn::kVpnProviderInitialized;

 protected:
  void DeleteThis() override {}
};

// Hands out a cancel handle of its own for each request.
class ResolverDouble final : public oru::UncountedObjectImpl<IAlertRequestResolver> {
 public:
  // What one ResolveAsync call received. The callback shares a reference so that a test can answer
  // later, while `handle` merely points to an object owned by `handles`.
  struct Call {
    std::u16string first, second;
    oru::types::serid_t serid;
    oru::objptr_t<IAlertRequestCallback> callback;
    ui_bridge::test::RecordingCancellable* handle;
  };
  oru::result_t Resolve() override { return oru::eNotImplemented; }
  oru::result_t ResolveAsync(const TaskDescriptor& task, const AlertRequestRef& request, IAlertRequestCallback* callback,
                             ICancellable** cancel) override {
    // The unique_ptr keeps each handle at a fixed address while the vector grows, so the raw
    // pointers in `calls` and with the caller stay valid. Clearing `calls` does not end a handle.
    handles.emplace_back(std::make_unique<ui_bridge::test::RecordingCancellable>());
    calls.push_back({std::u16string(task.first.begin(), task.first.end()),
                     std::u16string(task.second.begin(), task.second.end()), request.serid,
                     oru::objptr_t<IAlertRequestCallback>::share(callback), handles.back().get()});
    *cancel = handles.back().get();
    return answer;
  }
  std::vector<Call> calls;
  std::vector<std::unique_ptr<ui_bridge::test::RecordingCancellable>> handles;
  // The code ResolveAsync returns. The call is recorded and a handle given out even when this is a
  // failure, so refused requests can be counted.
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

// Turns ticks into seconds and moves the start from 1601 to 1970. For kNow: 13'269'614'400 -
// 11'644'473'600 = 1'625'140'800. The type is unsigned, so a time before 1970 would wrap around.
uint64_t SecondsSince1970(uint64_t file_time) { return file_time / 10'000'000 - 11'644'473'600; }

class PromotionNotificationsTest : public ::testing::Test {
 protected:
  PromotionNotificationsTest() {
    // Provided before ThreadPoolImpl::Create gets this locator, so that the core's pool can be
    // built on the fake one.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(vpn::IVpnConnectionStateSubscription::iid,
                            static_cast<vpn::IVpnConnectionStateSubscription*>(&connection));
    setting.locator.Provide(vpn::IVpnStateProviderEventsSubscription::iid, &provider_events);
    setting.locator.Provide(product_platform::ISessionChangeEventsSubscription::iid, &session_changes);
    setting.locator.Provide(ISystemInfoProvider::iid, &sessions);
    setting.locator.Provide(IAlertRequestResolver::iid, &resolver);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(vpn::IVpnConnection::iid, static_cast<vpn::IVpnConnection*>(&connection));
    setting.core.Provide(vpn::IVpnStateProvider::iid, &provider);
    // By default the installation is past the thirty-day wait and the logon past the 30-minute
    // postponement, so a plain Make and Fired leads to a request.
    InstalledDaysAgo(31);
    LoggedOnMinutesAgo(60);
  }
  ~PromotionNotificationsTest() override {
    // The logic is released first, while the doubles it uses are still alive: members are
    // destroyed after this body. Then the core lets go of its thread pool, and tasks still kept in
    // the fake pool are dropped.
    Drop();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }
  // Releases the previous logic before creating the next, so the two do not react to the same
  // event. The storage double keeps its content, so a second Make acts like a restart of the
  // product.
  void Make() {
    Drop();
    product_platform::ILogic* made = nullptr;
    kPromotionNotificationsRegistration.creator(&made, setting.context);
    logic = static_cast<PromotionNotifications*>(made);
    logic->AcquireDependencies();
  }
  void Drop() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  void InstalledDaysAgo(uint64_t days) {
    environment.SetVariable(u"InstallDate",
                            oru::test::Widen(std::to_string(SecondsSince1970(clock.SystemTimeAsFileTime() - days * kDay))));
  }
  // Replaces the list with one session whose logon time is absolute. It ages when the clock is
  // advanced, so a test calls this again to restore the distance.
  void LoggedOnMinutesAgo(uint64_t minutes) {
    sessions.sessions = {ActiveSessionInfo{1, clock.SystemTimeAsFileTime() - minutes * kMinute, true}};
  }
  // Raises the schedule event and then runs the pool until nothing is kept, because a running task
  // may add another. The results can be checked as soon as this returns.
  void Fired() {
    FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, kPromotionScheduleId);
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  void Started() {
    FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  }
  void VpnState(vpn::VpnConnectionState state) {
    vpn::VpnConnectionInfo info;
    info.state = state;
    connection.Fire(vpn::vpn_state::kDisconnected, info);
  }
  // The state is set before the event goes out, so a handler that asks GetState sees the value the
  // event carries.
  void ProviderState(uint32_t state) {
    provider.state = state;
    provider_events.First<vpn::IVpnStateProviderEvents>()->OnVpnStateProviderStateChanged(state);
  }
  uint32_t Word(const char* name) { return storage.Get<uint32_t>(kNode, name); }
  uint64_t Start(const bl::test::SchedulerDouble::Added& added) { return added.start_time; }
  static uint64_t At(uint64_t file_time) { return bv_oru::ToBelvokDateTime(file_time); }

  // The order matters: the time zone and the clock come before the overrides that refer to them,
  // and `setting` before `bus`. Destruction runs in reverse, so an override ends before its target
  // does.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid, bl::ISchedulerEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  vpn::test::VpnConnectionDouble connection;
  SubscriptionDouble<vpn::IVpnStateProviderEventsSubscription> provider_events;
  SubscriptionDouble<product_platform::ISessionChangeEventsSubscription> session_changes;
  SessionsDouble sessions;
  ResolverDouble resolver;
  bl::test::SchedulerDouble scheduler;
  oru::test::MemoryPersistentStorage storage;
  ProviderDouble provider;
  PromotionNotifications* logic = nullptr;
};

TEST_F(PromotionNotificationsTest, NothingBeforeThirtyDaysOrWithoutAUsableInstallDate) {
  const struct {
    const char* name;
    std::u16string install_date;
  } cases[] = {
      {"29 days ago", oru::test::Widen(std::to_string(SecondsSince1970(kNow - 29 * kDay)))},
      {"empty", u""},
      {"not a number", u"soon"},
  };
  Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment.SetVariable(u"InstallDate", c.install_date);
    Fired();
    EXPECT_TRUE(resolver.calls.empty());
  }
  // One logic serves all three cases, so the variable is read again at each firing. This check
  // fails for the empty text alone; the recent date and the text that is no number end without
  // logging it.
  EXPECT_EQ(setting.CountContaining("!installDate.empty()"), 1u);
}

TEST_F(PromotionNotificationsTest, AfterTheOtherKindIpProtectionIsShownAndTheScheduleMovesFifteenDays) {
  Make();
  // With nothing shown yet the last kind counts as 1, as the refused request below shows.
  // IpProtection is kind 0, so it is the other kind and may appear at once.
  Fired();
  ASSERT_EQ(resolver.calls.size(), 1u);
  EXPECT_EQ(resolver.calls[0].serid, 0xB0406632u);
  EXPECT_EQ(resolver.calls[0].first, u"PromotionRequestResolver");
  EXPECT_EQ(resolver.calls[0].second, u"PromotionRequestResolver");
  EXPECT_EQ(Word("LastShownNotification"), 0u);
  EXPECT_EQ(Word("IpProtectionShowCount"), 1u);
  EXPECT_EQ(Word("InstallationShowCount"), 0u);
  EXPECT_EQ(storage.Get<uint64_t>(kNode, "LastShownTime"), kNow);
  // The old schedule is removed and one with the same id added. The period is 15 * 86'400 =
  // 1'296'000 seconds, and the first start lies the same distance ahead.
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0xCF7389ED});
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].id, 0xCF7389EDu);
  EXPECT_EQ(adds[0].name, "PromotionNotificationsSchedule");
  EXPECT_EQ(adds[0].period_seconds, 1296000u);
  EXPECT_EQ(adds[0].word10, 1u);
  EXPECT_EQ(Start(adds[0]), At(kNow + 15 * kDay));
  EXPECT_TRUE(setting.CountContaining("Async request successfully charged: rc = 0") == 1u);
}

TEST_F(PromotionNotificationsTest, TheIntervalDependsOnWhetherTheCandidateWasShownLast) {
  const struct {
    const char* name;
    uint32_t installation_count;
    size_t calls;
    oru::types::serid_t action;
  } cases[] = {
      {"the other kind after 15 days", 0, 1, 0xF5C02A1F},
      {"the same kind needs 30 days", 3, 0, 0},
  };
  // In both cases IpProtection was shown 20 days ago. With installation count 0 the other kind is
  // next, and 20 days satisfy its 15. With count 3 that kind is used up, IpProtection is the
  // candidate again, and 20 days fall short of 30.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resolver.calls.clear();
    // The first case stores a new last kind and time, so both are seeded again before the second.
    storage.Seed(kNode, "LastShownNotification", oru::variant_t(uint32_t{0}));
    storage.Seed(kNode, "LastShownTime", oru::variant_t(uint64_t{kNow - 20 * kDay}));
    storage.Seed(kNode, "InstallationShowCount", oru::variant_t(c.installation_count));
    Make();
    Fired();
    ASSERT_EQ(resolver.calls.size(), c.calls);
    if (c.calls != 0) {
      EXPECT_EQ(resolver.calls[0].serid, c.action);
    }
  }
}

TEST_F(PromotionNotificationsTest, APendingPromotionIsRevokedWhenItNoLongerFits) {
  Make();
  // The provider event alone leads to the request here: no schedule is fired and the pool is not
  // run.
  ProviderState(vpn::kVpnProviderInitialized);
  ASSERT_EQ(resolver.calls.size(), 1u);
  EXPECT_EQ(resolver.calls[0].serid, kIpProtectionActionId);
  VpnState(vpn::vpn_state::kConnected);
  EXPECT_EQ(resolver.handles[0]->Cancels(), 1u) << "IpProtection while connected";

  // 16 days in milliseconds, one day more than the other kind has to wait.
  clock.Advance(16 * 24 * 3600 * 1000ull);
  LoggedOnMinutesAgo(60);
  Fired();
  ASSERT_EQ(resolver.calls.size(), 2u);
  EXPECT_EQ(resolver.calls[1].serid, kOtherDevicesInstallationActionId);
  VpnState(vpn::vpn_state::kConnected);
  EXPECT_EQ(resolver.handles[1]->Cancels(), 0u) << "the other promotion still fits";
  // A connected VPN takes back IpProtection but leaves the installation promotion pending; a
  // provider error takes back that one too. Each revocation logs once, hence two lines in all.
  ProviderState(vpn::kVpnProviderError);
  EXPECT_EQ(resolver.handles[1]->Cancels(), 1u);
  EXPECT_EQ(setting.CountContaining("Request revoked with rc = 0"), 2u);
}

TEST_F(PromotionNotificationsTest, AHandledRequestIsNoLongerPending) {
  Make();
  Fired();
  ASSERT_EQ(resolver.calls.size(), 1u);
  // Reporting the answer ends the pending state, so the connection that revoked the request in the
  // test above now cancels nothing.
  resolver.calls[0].callback->OnResolved(0);
  EXPECT_EQ(setting.CountContaining("User handle promotion ip protection request"), 1u);
  VpnState(vpn::vpn_state::kConnected);
  EXPECT_EQ(resolver.handles[0]->Cancels(), 0u);
}

TEST_F(PromotionNotificationsTest, ARefusedRequestStoresNothingButPlansTheSchedule) {
  resolver.answer = static_cast<oru::result_t>(0x80000001);
  Make();
  Fired();
  ASSERT_EQ(resolver.calls.size(), 1u);
  EXPECT_EQ(Word("IpProtectionShowCount"), 0u);
  // 1 and ~0 stand for "nothing shown yet", so a refusal uses up no showing and does not change
  // which kind comes next. The schedule still moves 15 days, so the request is not repeated at
  // once.
  EXPECT_EQ(Word("LastShownNotification"), 1u);
  EXPECT_EQ(storage.Get<uint64_t>(kNode, "LastShownTime"), ~0ull);
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(Start(scheduler.Adds()[0]), At(kNow + 15 * kDay));
  EXPECT_EQ(setting.CountContaining("Async request can't be charged"), 1u);
}

TEST_F(PromotionNotificationsTest, AScheduleMissedWithoutAUserIsReplayedAfterTheNextLogon) {
  const struct {
    const char16_t* postpone;  // null: not set
    // The case without the variable has to come first: the environment keeps the value once the
    // second case has set it.
    uint64_t delay;
  } cases[] = {{nullptr, 30 * kMinute}, {u"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    if (c.postpone != nullptr) environment.SetVariable(u"ShouldPostponePromoteNotificationsAfterUserLogon", c.postpone);
    storage.Seed(kNode, "ScheduleIsMissed", oru::variant_t(false));
    scheduler.Clear();
    Make();
    // Without a session the firing sets ScheduleIsMissed, requests nothing and plans nothing.
    sessions.sessions.clear();
    Fired();
    EXPECT_TRUE(storage.Get<bool>(kNode, "ScheduleIsMissed"));
    EXPECT_TRUE(resolver.calls.empty());
    session_changes.First<ISessionChangeEvents>()->OnSessionChange(6, 1);
    EXPECT_TRUE(scheduler.Adds().empty()) << "a logoff does not replay it";
    // The event code is 5 for the logon and 6 for the logoff above. The session list is still
    // empty, so the delay counts from the clock at the event: 30 minutes by default, none when the
    // variable is "0".
    session_changes.First<ISessionChangeEvents>()->OnSessionChange(5, 1);
    ASSERT_EQ(scheduler.Adds().size(), 1u);
    EXPECT_EQ(Start(scheduler.Adds()[0]), At(kNow + c.delay));
    EXPECT_FALSE(storage.Get<bool>(kNode, "ScheduleIsMissed"));
  }
}

TEST_F(PromotionNotificationsTest, ALogonTooRecentMovesTheScheduleToTheEndOfThePostponement) {
  // A logon 10 minutes ago leaves 30 - 10 = 20 minutes of the postponement, and the schedule moves
  // there instead of the usual 15 days ahead.
  LoggedOnMinutesAgo(10);
  Make();
  Fired();
  EXPECT_TRUE(resolver.calls.empty());
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(Start(scheduler.Adds()[0]), At(kNow + 20 * kMinute));
}

TEST_F(PromotionNotificationsTest, AfterThreeShowingsOfEachTheScheduleIsGoneForGood) {
  Make();
  Started();
  ASSERT_EQ(scheduler.Adds().size(), 1u) << "the first start plans thirty days ahead";
  // Counted from this start and not from the install date, which the fixture put 31 days back.
  EXPECT_EQ(Start(scheduler.Adds()[0]), At(kNow + 30 * kDay));

  scheduler.Clear();
  storage.Seed(kNode, "LastShownNotification", oru::variant_t(uint32_t{0}));
  storage.Seed(kNode, "LastShownTime", oru::variant_t(uint64_t{kNow - 20 * kDay}));
  // IpProtection is at its limit of three and the installation promotion one below, so this firing
  // is the last showing: 2 + 1 = 3. The schedule is then removed without a new one, and a later
  // start finds both counts full.
  storage.Seed(kNode, "IpProtectionShowCount", oru::variant_t(uint32_t{3}));
  storage.Seed(kNode, "InstallationShowCount", oru::variant_t(uint32_t{2}));
  Make();
  Fired();
  ASSERT_EQ(resolver.calls.size(), 1u);
  EXPECT_EQ(Word("InstallationShowCount"), 3u);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0xCF7389ED});
  EXPECT_TRUE(scheduler.Adds().empty());
  Started();
  EXPECT_TRUE(scheduler.Adds().empty()) << "not created again at start";
}

}  // namespace
}  // namespace edition
