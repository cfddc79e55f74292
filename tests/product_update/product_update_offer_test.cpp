/*
 * Drives a ProductUpdate logic, built on in-memory doubles and a clock that stands still, through
 * its handling of update offers. An announcement or service answer becomes a VerCheckEvent; a
 * guard weighs it against the stored offer, and the action then stores the new offer with its
 * first-notification schedule or forgets the stored one. Tests seed storage, call Started(), act
 * on the logic, then read storage, schedules and traces. The event thread pool is made to fail, so
 * an event has been handled when the posting call returns and no test waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/belvok_date_time.h"
#include "core/scheduling/scheduler_time.h"
#include "doubles/auto_registration_doubles.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "product_update/logic_trace.h"
#include "doubles/product_data_doubles.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "doubles/version_content_service_double.h"
#include "product_update/product_update.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace bl::product_update {
namespace {

// 2024-03-01 12:00:00 UTC.
constexpr uint64_t kNowFileTime = 133'537'680'000'000'000;
// The same instant as kNowFileTime in Unix seconds: 133'537'680'000'000'000 / 10'000'000 -
// 11'644'473'600 = 1'709'294'400. The two must change together, because the clock runs on the
// first and the seeded first start is counted from the second.
constexpr int64_t kNowUnix = 1'709'294'400;
// Framework date-time units (10 ns).
constexpr uint64_t kMinute = 6'000'000'000;
constexpr uint64_t kHour = 60 * kMinute;
// 86'400 seconds of 100'000'000 units each, 8'640'000'000'000. File times count 100 ns, so these
// constants must not be added to kNowFileTime directly; they belong with LocalNow(), which is
// already in framework units.
constexpr uint64_t kDay = 24 * kHour;

// Narrows each UTF-16 unit to one char, so it suits only ASCII text. The length is found by
// walking to the terminator, so callers with an optional value check for null first.
std::string Ascii(const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }

ipm::VerCheck Offer(const char* id, const char16_t* version = u"22.0.0.1") {
  ipm::VerCheck offer;
  offer.contentId = oru::string8_t(id);
  offer.newVersion = oru::string16_t(version);
  return offer;
}

// In these tests source 10 is the content service and 20 a campaign. The judging depends on the
// pair of stored and announced source, so the source is a required argument.
VerCheckEvent Announcement(const char* id, uint32_t source, const char16_t* version = u"22.0.0.1") {
  return VerCheckEvent{Offer(id, version), source};
}

// Members are destroyed in reverse order of declaration, so their order here is part of the
// set-up: an object that refers to another one is declared after it.
class OfferTest : public ::testing::Test {
 protected:
  OfferTest() {
    m_host.Provide(IEnvironment::iid, &m_environment);
    m_host.Provide(oru::IThreadPoolFactory::iid, &m_factory);
    m_host.Provide(agreements::IAgreementsService::iid, &m_agreements);
    m_loaded.root.SetHostLocator(&m_host);
    // The holder is global to the process and now refers to a member of this fixture. The
    // destructor has to empty it, or the next test would trace into a destroyed tracer.
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    // Events go through the machine on the posting thread.
    m_factory.SetResult(static_cast<oru::result_t>(0x80000041));
    m_environment.SetVariable(u"ProductVersion", u"21.3.0.0");
    m_environment.SetVariable(u"Temp", m_temp.Wide());
    m_agreements.accepted = oru::sOk;
    // Thirty days back is well past the first day, during which a notification would be moved.
    // Tests of plain scheduling can therefore expect the unshifted time; the first-day test
    // overwrites this value.
    Seed("FirstStartupTime", oru::variant_t(int64_t{kNowUnix - 30 * 86'400}));
  }
  // The logic goes first, while the doubles and the module tracer it may still use are alive. The
  // test mode is remembered outside the fixture, so it is forgotten here to keep one test's
  // ProductUpdateTest value from reaching the next.
  ~OfferTest() override {
    m_logic.reset();
    oru::detail::GetModuleTracerHolder().reset();
    testing::ForgetProductUpdateTestMode();
  }

  // Called before Started(), so that the logic finds the value in its storage from the beginning.
  void Seed(const char* name, oru::variant_t value) { m_storage.Seed("ProductUpdate", name, std::move(value)); }

  // A logic past its start-up whose main machine judges every announcement
  // as the product's machine does: the guard, then store the newer offer or
  // forget the stored one.
  ProductUpdate& Started() {
    ProductUpdate::Services services;
    services.locator = &m_host;
    services.tracer = m_logic_tracer.get();
    services.storage = &m_storage;
    services.scheduler = &m_scheduler;
    services.ipm = &m_ipm;
    services.productState = &m_states;
    // Plays the owner of the logic's subscriptions: it notes the reported result and keeps the
    // unsubscriber, so a test can end the subscription itself by calling m_unsubscriber.
    services.recordContentSubscription = [this](oru::result_t result, std::function<oru::result_t()> unsubscriber) {
      m_recorded.push_back(result);
      m_unsubscriber = std::move(unsubscriber);
    };
    auto builder = [](ProductUpdate& logic, uint32_t state) {
      auto machine = std::make_unique<StateMachine>(state);
      machine->AddEventTransition<VerCheckEvent>(
          &logic, 0, 0, [](ProductUpdate& l, const VerCheckEvent& e) { return l.IsNewContent(e); },
          [](ProductUpdate& l, VerCheckEvent& e) {
            // The event becomes pending before its version is looked at. An announcement that
            // passes the guard but is not newer is therefore still pending after the stored offer
            // was removed, which the judging test relies on.
            l.SetPendingContent(e);
            if (l.IsVersionNewer(e)) {
              l.AcceptContent(e);
            } else {
              // Reached by an empty event as well, since an empty version is never newer. This is
              // how a source withdraws its own offer. The reason text shows up in the removal
              // trace that the tests look for.
              l.RemoveContent("Content not valid and not same");
            }
          });
      // No guard: the dump is written whenever the traces-enabled event arrives.
      machine->AddEventTransition<Event::TracesEnabled>(&logic, 0, 0, nullptr,
                                                        [](ProductUpdate& l, Event::TracesEnabled&) { l.TraceState(); });
      return machine;
    };
    // The new logic is constructed before the assignment releases an earlier one. Tests that start
    // several logics reset m_logic first, so that two never share the storage and the scheduler.
    m_logic = oru::objptr_t<ProductUpdate>(new ProductUpdate(services, builder, {}));
    // Start-up and then the ready GUI bring the init machine to Initialized, the state the dump
    // test reads back. Events posted by the tests are meant for a logic that has come this far.
    m_logic->OnProductStartup(true);
    m_logic->OnGuiReady();
    return *m_logic;
  }

  // Through the logic's tracer, and through the module's.
  bool Traced(uint32_t level, const std::string& part) const { return test::LogicTraced(m_tracer, level, part); }
  bool ModuleTraced(uint32_t level, const std::string& part) const {
    return test::ModuleTraced(m_tracer, level, part);
  }
  // Picks the additions of one schedule in the order they were made, so a test can count them
  // without being disturbed by other ids.
  std::vector<bl::test::SchedulerDouble::Added> AddsOf(uint32_t id) const {
    std::vector<bl::test::SchedulerDouble::Added> found;
    for (const auto& added : m_scheduler.Adds()) {
      if (added.id == id) found.push_back(added);
    }
    return found;
  }
  // The framework's local time of the manual clock.
  uint64_t LocalNow() { return bv_oru::UtcToBelvokLocal(m_clock.SystemTimeAsFileTime()); }

  win32::test::FakeTimeZoneProvider m_zone;
  // Declared after the provider it installs, so it is undone before the provider is destroyed. The
  // clock and its override below follow the same order.
  win32::ScopedTimeZoneProviderOverride m_zone_installed{m_zone};
  win32::ManualClock m_clock{kNowFileTime};
  win32::ScopedClockOverride m_clock_installed{m_clock};
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::FakeEnvironment m_environment;
  oru::test::FakeThreadPool m_pool;
  oru::test::FakeThreadPoolFactory m_factory{&m_pool};
  hbx::test::AgreementsServiceDouble m_agreements;
  oru::test::MemoryPersistentStorage m_storage;
  bl::test::SchedulerDouble m_scheduler;
  bl::test::VersionContentServiceDouble m_ipm;
  bl_lib::test::ProductStateDouble m_states;
  oru::test::MemoryTracer m_tracer{1000};
  // Wraps m_tracer, so it has to come after it. Both the logic's and the module's messages land in
  // m_tracer, and the two Traced helpers tell them apart.
  oru::objptr_t<oru::ITracer> m_logic_tracer = test::MakeLogicTracer(&m_tracer);
  oru::test::TempFolder m_temp;
  std::vector<oru::result_t> m_recorded;
  std::function<oru::result_t()> m_unsubscriber;
  // Last, so it would be destroyed before everything it uses even without the reset in the
  // destructor.
  oru::objptr_t<ProductUpdate> m_logic;
};

// The table fixes the guard's rule. From the stored source, a different id is news, and an empty
// id counts as different. From another source, the service replaces a campaign's offer but a
// campaign never replaces the service's. With nothing stored, an empty event is no news. A refused
// event leaves the stored offer as it was.
TEST_F(OfferTest, AnAnnouncementIsJudgedAgainstTheStoredOfferAndItsSource) {
  struct Case {
    const char* name;
    const char* stored_id;  // "" for no offer
    uint32_t stored_source;
    VerCheckEvent event;
    // What the guard answers, not whether the offer ends up stored: "ipm-2" with version 21.3 is
    // accepted here and still leaves nothing stored, because the version check comes after the
    // guard.
    bool accepted;
    const char* stored_after;
    const char* trace;  // at 700, "" for none
  };
  const Case cases[] = {
      {"a campaign against an offer of the service", "ipm-1", 10, Announcement("tfu-1", 20), false, "ipm-1",
       "New version has same content id: 'tfu-1', source: 20"},
      {"an empty campaign event", "ipm-1", 10, Announcement("", 20, u""), false, "ipm-1", ""},
      {"an empty event of the service", "ipm-1", 10, Announcement("", 10, u""), true, "",
       "Content removed, reason: Content not valid and not same"},
      {"the stored id from the stored source", "ipm-1", 10, Announcement("ipm-1", 10), false, "ipm-1",
       "New version has same content id: 'ipm-1', source: 10"},
      {"nothing stored, a campaign", "", 0, Announcement("tfu-1", 20), true, "tfu-1", "Content added/replaced"},
      {"nothing stored, an empty event", "", 0, Announcement("", 10, u""), false, "", ""},
      {"the service against a campaign's offer", "tfu-1", 20, Announcement("ipm-2", 10), true, "ipm-2",
       "Content removed, reason: content replaced"},
      {"another campaign", "tfu-1", 20, Announcement("tfu-2", 20), true, "tfu-2", "Content added/replaced"},
      {"a newer id that is not newer", "ipm-1", 10, Announcement("ipm-2", 10, u"21.3"), true, "",
       "Content removed, reason: Content not valid and not same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_logic.reset();
    // Without this, a trace left by an earlier case could satisfy the check of a later one.
    m_tracer.ClearRecords();
    Seed("ContentId", oru::variant_t(oru::string16_t(oru::test::Widen(c.stored_id).c_str())));
    Seed("ContentSource", oru::variant_t(c.stored_source));
    Seed("NewVersion", oru::variant_t(oru::string16_t(*c.stored_id != '\0' ? u"22.0.0.1" : u"")));
    ProductUpdate& logic = Started();
    // Asked before the event is posted. Once an offer has been stored, the same announcement would
    // be the stored id from the stored source and get the opposite answer.
    EXPECT_EQ(logic.IsNewContent(c.event), c.accepted);
    logic.OnEvent(c.event);
    EXPECT_EQ(logic.GetText("ContentId"), oru::test::Widen(c.stored_after));
    if (*c.trace != '\0') {
      EXPECT_TRUE(Traced(700, c.trace));
    }
    const std::optional<VerCheckEvent> pending = logic.pendingContent();
    EXPECT_EQ(pending.has_value(), c.accepted);
    if (pending) {
      EXPECT_STREQ(pending->content.contentId.c_str(), c.event.content.contentId.c_str());
    }
  }
  // The last case's judging, traced.
  EXPECT_TRUE(Traced(700, "New content source: 10, content id: ipm-2"));
  EXPECT_TRUE(Traced(700, "Existing content source: 10, content id: ipm-1"));
  EXPECT_TRUE(Traced(700, "Checking version 21.3.0.0 < 21.3"));
}

TEST_F(OfferTest, TheOfferedVersionMustBeAboveTheInstalledOne) {
  struct Case {
    const char16_t* installed;
    const char16_t* offered;
    bool newer;
  };
  const Case cases[] = {
      {u"21.3", u"21.3.0.1", true},       {u"21.3", u"21.3.0.0", false},    {u"21.3.0.0", u"21.3", false},
      {u"21.3.0.1", u"21.3", false},      {u"21.3", u"22", true},           {u"1.0", u"1.65536", false},
      {u"1.0", u"1.65537", true},         {u"1.1", u"1.65537", false},      {u"21.3.0.0", u"21.2.9.9", false},
  };
  ProductUpdate& logic = Started();
  for (const Case& c : cases) {
    SCOPED_TRACE(Ascii(c.installed) + " < " + Ascii(c.offered));
    // Changed under a running logic on purpose: the installed version is read again at each check,
    // so one logic serves the whole table.
    m_environment.SetVariable(u"ProductVersion", c.installed);
    m_tracer.ClearRecords();
    EXPECT_EQ(logic.IsVersionNewer(Announcement("c", 10, c.offered)), c.newer);
    EXPECT_TRUE(Traced(700, "Checking version " + Ascii(c.installed) + " < " + Ascii(c.offered)));
    // Compared with !c.newer, so the test also fails if the refusal is traced for an offer that
    // was taken.
    EXPECT_EQ(Traced(300, "New version not greater, ignoring content c"), !c.newer);
  }
  m_tracer.ClearRecords();
  EXPECT_FALSE(logic.IsVersionNewer(Announcement("c", 10, u"")));
  EXPECT_TRUE(Traced(700, "New version is empty"));

  // Without an installed version the check fails and the machine drops the
  // announcement: nothing is stored.
  m_environment.SetVariable(u"ProductVersion", u"");
  // Called directly, the check throws; through OnEvent on the next line the same failure stays
  // inside the machine and does not reach the poster.
  EXPECT_THROW(logic.IsVersionNewer(Announcement("c", 10)), oru::Exception);
  logic.OnEvent(Announcement("c", 10));
  EXPECT_EQ(logic.GetText("ContentId"), u"");
  // The scheduler has not been cleared in this test, so this also shows that none of the earlier
  // direct checks scheduled anything.
  EXPECT_TRUE(m_scheduler.Adds().empty());
}

TEST_F(OfferTest, AStoredOfferKeepsItsFieldsAndARemovedOneTakesItsDeliveryWithIt) {
  ProductUpdate& logic = Started();
  // remindInDays is left at its default here, so the stored 7 comes from the logic. The second
  // offer sets 3 and gets 3 back.
  VerCheckEvent event = Announcement("ipm-1", 10);
  event.content.distributiveUrl = oru::string16_t(u"https://downloads.example/setup.exe");
  event.content.loadBalance = 1;
  event.content.skipEulaAcceptance = true;
  event.content.usePpcsSettingsFromInstalledVersion = false;
  event.content.appIdTo = 1234;
  logic.OnEvent(event);
  EXPECT_EQ(logic.GetText("ContentId"), u"ipm-1");
  EXPECT_EQ(logic.GetUInt32("ContentSource"), 10u);
  EXPECT_EQ(logic.GetText("NewVersion"), u"22.0.0.1");
  EXPECT_EQ(logic.GetText("DistributiveUrl"), u"https://downloads.example/setup.exe");
  EXPECT_EQ(logic.GetUInt32("LoadBalance"), 1u);
  EXPECT_EQ(logic.GetUInt32("RemindInDays"), 7u) << "0 days is the product's 7";
  EXPECT_TRUE(logic.GetFlag("SkipEulaAcceptance"));
  EXPECT_FALSE(logic.GetFlag("UsePPCSSettingsFromInstalledVersion"));
  EXPECT_EQ(logic.GetUInt32("AppIdTo"), 1234u);
  EXPECT_TRUE(Traced(700, "Content id: ipm-1, ContentSource: 10"));
  EXPECT_EQ(AddsOf(kFirstNotificationScheduleId).size(), 1u);

  event = Announcement("ipm-2", 10);
  event.content.remindInDays = 3;
  // These three values stand for an update that has progressed: announced, downloaded and with its
  // retries used up. They belong to the offer about to be replaced and must not carry over to the
  // next one.
  logic.SetNewVersionAvailable(true);
  logic.SetValue("SetupPath", oru::variant_t(oru::string16_t(u"/tmp/setup.exe")));
  logic.SetValue("InstallRetryCount", oru::variant_t(int32_t{0}));
  // Drops the calls of the first offer, so the removals read below come from the replacement.
  m_scheduler.Clear();
  logic.OnEvent(event);
  EXPECT_EQ(logic.GetUInt32("RemindInDays"), 3u);
  EXPECT_TRUE(Traced(700, "Content removed, reason: content replaced"));
  EXPECT_EQ(logic.GetText("SetupPath"), u"") << "the replaced offer's download is forgotten";
  // Back from the 0 written above to the full count, so a new offer does not start with its
  // retries spent.
  EXPECT_EQ(logic.Value("InstallRetryCount")->Get().get<int32_t>(), 2);
  EXPECT_FALSE(logic.GetFlag("IsNewVersionAvailable"));
  // The journal is compared whole. Storing the first offer must therefore not have touched the
  // product state, and replacing it must have reset the state once.
  EXPECT_EQ(m_states.Journal(),
            (std::vector<std::string>{"set NewVersionAvailable 1", "reset NewVersionAvailable"}));
  const std::vector<uint32_t> every_schedule = {kFirstNotificationScheduleId, kRemindMeLaterScheduleId,
                                                kReloadDistributiveScheduleId, kStartInstallScheduleId,
                                                kUpdSysStateScheduleId};
  // The five ids must appear next to each other and in this order, but other removals may surround
  // them: scheduling the new offer's first notification removes the schedules once more.
  std::vector<uint32_t> removed = m_scheduler.Removes();
  EXPECT_TRUE(std::search(removed.begin(), removed.end(), every_schedule.begin(), every_schedule.end()) !=
              removed.end());

  // Without an offer nothing is removed.
  logic.RemoveContent("Update notifications disabled");
  m_scheduler.Clear();
  m_tracer.ClearRecords();
  logic.RemoveContent("Update notifications disabled");
  EXPECT_TRUE(m_scheduler.Removes().empty());
  EXPECT_FALSE(Traced(700, "Content removed, reason: "));
}

// Spreads computers over days: the machine hash modulo the load balance gives the number of days
// to wait, so a given computer gets the same day for the same balance.
TEST_F(OfferTest, TheFirstNotificationWaitsForTheComputersOwnDayOfTheLoadBalance) {
  m_environment.SetVariable(u"PCID", u"01000000-0000-0000-0000-000000000002");
  ProductUpdate& logic = Started();
  struct Case {
    uint32_t load_balance;
    // The hash 0x02000001 is 33'554'433, so 7 gives 3 days, 2 gives 1, 10 gives 3 and 1 gives 0. A
    // balance of 0 has no remainder to take and means no shift.
    uint32_t shift;
  };
  // The machine hash is 0x00000001 ^ 0x02000000 = 0x02000001.
  const Case cases[] = {{0, 0}, {1, 0}, {7, 0x02000001u % 7}, {7, 3}, {2, 1}, {10, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load_balance);
    m_scheduler.Clear();
    m_tracer.ClearRecords();
    logic.ScheduleFirstNotification(c.load_balance);
    const auto adds = AddsOf(kFirstNotificationScheduleId);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].name, "ProductUpdateFirstNotificationSchedule");
    EXPECT_EQ(adds[0].enabled, 1u);
    // The shift moves the start by whole days and keeps the time of day: with balance 7 it is
    // LocalNow() + 3 * kDay.
    EXPECT_EQ(adds[0].start_time, LocalNow() + c.shift * kDay);
    EXPECT_EQ(adds[0].period_seconds, 0u) << "one-shot";
    EXPECT_EQ(adds[0].repeat_minutes, 0u) << "one-shot";
    EXPECT_EQ(adds[0].start_delay_minutes, 15u);
    EXPECT_EQ(adds[0].run_after_start_delay, 1u);
    EXPECT_EQ(adds[0].run_if_missed, 1u);
    EXPECT_TRUE(Traced(700, "load balance: " + std::to_string(c.load_balance) +
                                ", calculated shift days: " + std::to_string(c.shift)));
    EXPECT_FALSE(Traced(700, "Shifted due to first start time"));
    EXPECT_EQ(m_scheduler.Removes().size(), 5u) << "every other product-update schedule goes first";
  }
}

TEST_F(OfferTest, WithoutAMachineHashTheLoadBalanceShiftsNothing) {
  ProductUpdate& logic = Started();
  // The unset case has to come first, as nothing in the loop takes PCID away again. The cast gives
  // the null the same type as the decayed literals, without which the list's element type could
  // not be deduced.
  for (const char16_t* pcid : {static_cast<const char16_t*>(nullptr), u"not-a-guid", u"01000000-0000-0000-0000-00000000"}) {
    SCOPED_TRACE(pcid != nullptr ? Ascii(pcid) : "unset");
    if (pcid != nullptr) m_environment.SetVariable(u"PCID", pcid);
    m_scheduler.Clear();
    m_tracer.ClearRecords();
    EXPECT_NO_THROW(logic.ScheduleFirstNotification(7));
    const auto adds = AddsOf(kFirstNotificationScheduleId);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].start_time, LocalNow());
    // Just the start of the error code is checked. The load balance of 7 is still traced below
    // with a shift of 0: an unreadable id makes the notification early, not absent.
    EXPECT_TRUE(Traced(300, "No machine hash, load balance shift 0, err: 0x"));
    EXPECT_TRUE(Traced(700, "load balance: 7, calculated shift days: 0"));
  }
}

// A notification due less than a day after the first start is moved to exactly one day after it. A
// computer first started six hours ago waits 18 more hours; one started a day and a second ago is
// told at once.
TEST_F(OfferTest, NoComputerIsToldWithinItsFirstDay) {
  // Three hours east of UTC: the first start, a UTC instant, is compared in
  // the same local time as the notification.
  m_zone.SetOffset(-180, false);
  win32::TIME_ZONE_INFORMATION rules{};
  // Bias is in minutes and is added to local time to get UTC, so -180 puts local time three hours
  // ahead. Comparing the UTC start with local time unconverted would give 15 hours in the first
  // case instead of 18.
  rules.Bias = -180;
  m_zone.SetDefaultRules(rules);
  struct Case {
    const char* name;
    int64_t started_ago_seconds;
    uint64_t expected_after_now;
    bool shifted;
  };
  const Case cases[] = {
      {"six hours ago", 6 * 3600, 18 * kHour, true},
      {"just now", 0, kDay, true},
      {"a day and a second ago", 86'401, 0, false},
      {"a year ago", 365 * 86'400, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_logic.reset();
    m_scheduler.Clear();
    m_tracer.ClearRecords();
    Seed("FirstStartupTime", oru::variant_t(int64_t{kNowUnix - c.started_ago_seconds}));
    // A load balance of 0 adds no days of its own, which leaves the first-day rule as the sole
    // source of a shift.
    Started().ScheduleFirstNotification(0);
    const auto adds = AddsOf(kFirstNotificationScheduleId);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].start_time, LocalNow() + c.expected_after_now);
    // Both times as dates and times of day.
    const std::regex times("First start time: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}, "
                           "first ntf time: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    const std::vector<std::string> texts = test::LogicTexts(m_tracer);
    // The whole text must match, and exactly once. The line is written for shifted and unshifted
    // cases alike; the trace checked next is the one that tells them apart.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return std::regex_match(t, times); }),
              1);
    EXPECT_EQ(Traced(700, "Shifted due to first start time, new time: "), c.shifted);
  }
}

TEST_F(OfferTest, TheRemindersComeAfterTheOffersDaysOrAMinuteInTestMode) {
  Seed("RemindInDays", oru::variant_t(uint32_t{5}));
  Seed("AppIdTo", oru::variant_t(uint32_t{77}));
  ProductUpdate& logic = Started();
  m_scheduler.Clear();
  // Takes the interval from the stored offer, here the seeded 5 days, whereas ScheduleRemindLater
  // below is given its days by the caller.
  logic.RemindLater();
  auto adds = AddsOf(kRemindMeLaterScheduleId);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].name, "ProductUpdateRemindMeLaterSchedule");
  EXPECT_EQ(adds[0].start_time, LocalNow() + 5 * kDay);
  EXPECT_EQ(adds[0].start_delay_minutes, 15u);
  EXPECT_EQ(adds[0].run_after_start_delay, 1u);
  EXPECT_EQ(m_scheduler.Removes().size(), 5u);

  m_environment.SetVariable(u"ProductUpdateTest", u"1");
  // The mode is remembered after it was first read, so setting the variable alone would not reach
  // the running logic.
  testing::ForgetProductUpdateTestMode();
  m_scheduler.Clear();
  // In test mode the 30 days give way to a single minute.
  logic.ScheduleRemindLater(30);
  adds = AddsOf(kRemindMeLaterScheduleId);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].start_time, LocalNow() + kMinute);
}

// A configured delay wins over the defaults of 15 minutes, or 1 in test mode, and a configured 0
// is raised to 1. The second half makes the scheduler refuse, and the failure must reach the
// caller as an exception.
TEST_F(OfferTest, TheSchedulesTakeTheStartDelayAndAFailedAddThrows) {
  struct Case {
    const char16_t* test_mode;
    const char16_t* delay;  // null: not set
    uint32_t minutes;
  };
  const Case cases[] = {{u"0", nullptr, 15}, {u"1", nullptr, 1}, {u"0", u"3", 3}, {u"1", u"3", 3}, {u"0", u"0", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Ascii(c.test_mode) + (c.delay != nullptr ? " " + Ascii(c.delay) : ""));
    m_environment.SetVariable(u"ProductUpdateTest", c.test_mode);
    // Windows expansion leaves the name in percent signs when a variable does not exist, so this
    // text stands for "not set". It also clears the value a previous case left behind.
    m_environment.SetVariable(u"ProductUpdateStartDelay", c.delay != nullptr ? c.delay : u"%ProductUpdateStartDelay%");
    testing::ForgetProductUpdateTestMode();
    const ProductUpdateScheduleParams params =
        ProductUpdateSchedules::InitScheduleParams(kFirstNotificationScheduleName, GetProductUpdateStartDelay());
    EXPECT_EQ(params.delayMinutes, c.minutes);
    EXPECT_EQ(params.enabled, 1u);
  }

  ProductUpdate& logic = Started();
  m_scheduler.SetAddResult(static_cast<oru::result_t>(0x80000041));
  // Lambdas without captures convert to plain function pointers, so both calls fit one table. The
  // line expected in the exception tells which of the two scheduling calls failed.
  const struct {
    void (*schedule)(ProductUpdate&);
    uint32_t line;
  } adds[] = {{[](ProductUpdate& l) { l.ScheduleFirstNotification(0); }, 2040},
              {[](ProductUpdate& l) { l.ScheduleRemindLater(1); }, 2071}};
  for (const auto& add : adds) {
    try {
      add.schedule(logic);
      // Reached only when the call returns normally; without it a swallowed failure would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const oru::ResultCodeException& e) {
      EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000041));
      EXPECT_EQ(e.line(), add.line);
      EXPECT_STREQ(e.file(), "zad_platform/src/product_update/product_update");
    }
  }
}

// An offer and a "no content" answer of 1 both post an event, the latter an empty one. A failure
// code posts nothing, and neither does success with a content of another type, so a result of 0
// alone is not enough.
TEST_F(OfferTest, TheCurrentOfferComesFromTheServiceOrFromTheTestFileAlone) {
  struct Case {
    const char* name;
    std::optional<ipm::VerCheck> offer;
    bool other_type;
    oru::result_t answer;
    bool posted;
    const char* stored;
    const char* trace;
    uint32_t level;
  };
  const Case cases[] = {
      {"an offer", Offer("ipm-1"), false, 0, true, "ipm-1", "Event: struct bl::product_update::VerCheckEvent", 700},
      {"no content", std::nullopt, false, 1, true, "tfu-1", "no content", 700},
      {"a content of another type", std::nullopt, true, 0, false, "tfu-1", "Failed to get content, err: 0x00000000",
       300},
      {"a failure", std::nullopt, false, static_cast<oru::result_t>(0x80000041), false, "tfu-1",
       "Failed to get content, err: 0x80000041", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_logic.reset();
    // A campaign's offer is stored: the service's offer replaces it, the
    // service's empty answer leaves it.
    Seed("ContentId", oru::variant_t(oru::string16_t(u"tfu-1")));
    Seed("ContentSource", oru::variant_t(uint32_t{20}));
    m_ipm.offer = c.offer;
    m_ipm.other_type = c.other_type;
    m_ipm.answer = c.answer;
    m_ipm.asked.clear();
    ProductUpdate& logic = Started();
    m_tracer.ClearRecords();
    logic.LoadVersionContent();
    // The list was cleared before Started(), so exactly one entry also shows that starting the
    // logic does not ask the service by itself.
    EXPECT_EQ(m_ipm.asked, std::vector<oru::types::serid_t>{ipm::serids::kVerCheck});
    EXPECT_TRUE(Traced(c.level, c.trace));
    EXPECT_EQ(Traced(700, "Event: struct bl::product_update::VerCheckEvent"), c.posted);
    EXPECT_EQ(logic.GetText("ContentId"), oru::test::Widen(c.stored));
  }

  // A configured test file stands for every other source: the file that
  // cannot be read gives the empty campaign offer, and the service is not
  // asked.
  m_logic.reset();
  // Set while no logic exists. The offer still stored is tfu-1 from source 20, left by the last
  // case; an empty event from that same source passes the guard and removes it.
  m_environment.SetVariable(u"ProductUpdateTestXmlPath", m_temp.Wide("missing.xml"));
  m_ipm.asked.clear();
  ProductUpdate& logic = Started();
  m_tracer.ClearRecords();
  logic.LoadVersionContent();
  EXPECT_TRUE(m_ipm.asked.empty());
  // The leading 8 is the failure bit of the result; the rest of the code is left open.
  EXPECT_TRUE(Traced(700, "LoadTestXml result: 0x8"));
  EXPECT_TRUE(Traced(700, ", contentId: , url: "));
  EXPECT_EQ(logic.GetText("ContentId"), u"") << "the empty campaign event withdrew the campaign's offer";
}

// The second call must neither subscribe again nor report again, which the single entries in
// subscribed, m_recorded and sinks show together.
TEST_F(OfferTest, TheContentSubscriptionIsMadeOnceAndEndsWithTheLogicsSubscriptions) {
  ProductUpdate& logic = Started();
  logic.SubscribeToVersionContent();
  logic.SubscribeToVersionContent();
  EXPECT_EQ(m_ipm.subscribed, std::vector<oru::types::serid_t>{ipm::serids::kVerCheck});
  EXPECT_FALSE(m_ipm.with_locale);
  EXPECT_EQ(m_recorded, std::vector<oru::result_t>{0});
  EXPECT_TRUE(Traced(700, "Using real IPM"));
  ASSERT_EQ(m_ipm.sinks.size(), 1u);
  // Keeps a reference of its own, because the sink is used again at the end, after the service has
  // dropped it and the logic is gone.
  oru::objptr_t<ipm::IContentUpdatesSubscriber> sink = m_ipm.sinks[0];

  // An update is the service's offer; an update without one withdraws it.
  ipm::VerCheck offer = Offer("ipm-1");
  EXPECT_EQ(sink->OnContentUpdated(oru::anydescrptr_holder_t<>(&offer, oru::SerObjDescriptorImpl<ipm::VerCheck>::GetDescriptor(), nullptr), false), 0);
  EXPECT_EQ(logic.GetText("ContentId"), u"ipm-1");
  EXPECT_TRUE(Traced(700, "OnContentUpdated"));
  // An empty holder becomes an empty event from source 10. The stored offer has that source too,
  // so it is removed; a campaign's offer would have stayed.
  EXPECT_EQ(sink->OnContentUpdated(oru::anydescrptr_holder_t<>(), false), 0);
  EXPECT_EQ(logic.GetText("ContentId"), u"");
  m_tracer.ClearRecords();
  // Array updates are acknowledged and traced, but no event is posted.
  EXPECT_EQ(sink->OnContentArrayUpdated({}), 0);
  EXPECT_TRUE(Traced(700, "OnContentArrayUpdated"));
  EXPECT_FALSE(Traced(700, "Event: "));

  // Releasing the logic's subscriptions unsubscribes the sink.
  ASSERT_TRUE(m_unsubscriber);
  EXPECT_EQ(m_unsubscriber(), 0);
  EXPECT_TRUE(m_ipm.sinks.empty());

  // A late update after the logic went reaches nothing.
  m_logic.reset();
  // The sink still answers 0, so a service that calls late sees no error.
  EXPECT_EQ(sink->OnContentUpdated(oru::anydescrptr_holder_t<>(&offer, oru::SerObjDescriptorImpl<ipm::VerCheck>::GetDescriptor(), nullptr), false), 0);
}

TEST_F(OfferTest, AFailedSubscriptionIsTracedAndTheLogicGoesOn) {
  m_ipm.subscribe_answer = static_cast<oru::result_t>(0x80000041);
  ProductUpdate& logic = Started();
  logic.SubscribeToVersionContent();
  // A failed subscription is not handed to the owner, as there is nothing to unsubscribe. The
  // failure shows only in the module's trace, and asking the service directly still brings the
  // offer.
  EXPECT_TRUE(m_recorded.empty());
  EXPECT_TRUE(ModuleTraced(300, "Get<ipm::IIPMService>()->SubscribeToContentUpdates(ipm::VerCheck::eIID, nullptr, p)"));
  m_ipm.offer = Offer("ipm-1");
  logic.LoadVersionContent();
  EXPECT_EQ(logic.GetText("ContentId"), u"ipm-1");
}

// The subscription is made even with a test file configured. Its updates are traced and then
// dropped, so they cannot overwrite what the file offers.
TEST_F(OfferTest, TestFileUpdatesAreNotTakenFromTheService) {
  m_environment.SetVariable(u"ProductUpdateTestXmlPath", m_temp.Wide("offer.xml"));
  ProductUpdate& logic = Started();
  logic.SubscribeToVersionContent();
  ASSERT_EQ(m_ipm.sinks.size(), 1u);
  ipm::VerCheck offer = Offer("ipm-1");
  m_ipm.sinks[0]->OnContentUpdated(
      oru::anydescrptr_holder_t<>(&offer, oru::SerObjDescriptorImpl<ipm::VerCheck>::GetDescriptor(), nullptr), false);
  EXPECT_TRUE(Traced(700, "OnContentUpdated"));
  EXPECT_EQ(logic.GetText("ContentId"), u"");
}

// Only the value "0" switches updates off; unset, empty and "2" leave them on. The agreement
// result must be exactly 0: 1 has no failure bit but does not count as accepted, so a mere test
// for success would be too weak.
TEST_F(OfferTest, VersionUpdatesNeedTheProductValueAndTheAcceptedEula) {
  struct Case {
    const char16_t* value;  // null: not set
    oru::result_t eula;
    bool enabled;
  };
  const Case cases[] = {{nullptr, 0, true}, {u"1", 0, true}, {u"", 0, true},   {u"2", 0, true},
                        {u"0", 0, false},   {u"1", 1, false}, {nullptr, 1, false}};
  ProductUpdate& logic = Started();
  for (const Case& c : cases) {
    SCOPED_TRACE((c.value != nullptr ? Ascii(c.value) : "unset") + " " + std::to_string(c.eula));
    m_environment.SetVariable(u"IsVersionUpdateEnabled", c.value != nullptr ? c.value : u"%IsVersionUpdateEnabled%");
    m_agreements.accepted = c.eula;
    EXPECT_EQ(logic.IsVersionUpdateEnabled(), c.enabled);
  }
}

TEST_F(OfferTest, TheStateDumpShowsTheStoredOffer) {
  ProductUpdate& logic = Started();
  logic.TraceState();
  EXPECT_TRUE(Traced(700, "Init state: Initialized"));
  EXPECT_TRUE(Traced(700, "Logic state: WaitForNewVersion"));
  EXPECT_TRUE(Traced(700, "No active content"));

  VerCheckEvent event = Announcement("ipm-1", 10);
  event.content.distributiveUrl = oru::string16_t(u"https://downloads.example/setup.exe");
  logic.OnEvent(event);
  // The first dump wrote some of the same lines, so it has to go before the second one is checked.
  m_tracer.ClearRecords();
  // The traces-enabled notification reaches the dump through the init machine.
  logic.OnTracesEnabled();
  const std::vector<std::string> expected = {
      "Init state: Initialized", "Logic state: WaitForNewVersion", "Content id: ipm-1", "Content source: 10",
      "New ver: 22.0.0.1", "Distr url: https://downloads.example/setup.exe", "Skip acceptance: 0", "Use ppcs: 1",
      "Last err cat: 0", "Is setup loaded: 0", "Is distr loaded: 0"};
  // One message after the other, each under the logic's name, ending the traces.
  const std::vector<std::string> texts = test::LogicTexts(m_tracer);
  // Stops the test here if there are fewer texts than expected, since stepping back from end() by
  // more than the size would be undefined.
  ASSERT_GE(texts.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(expected.size()), texts.end()), expected);
  EXPECT_EQ(m_tracer.Texts().size(), texts.size()) << "nothing through the module's tracer";
  EXPECT_FALSE(Traced(700, "No active content"));
}

}  // namespace
}  // namespace bl::product_update
