/*
 * Tests the UI statistics logic from the events it receives to the packets and records it gives
 * out. The fixture creates it through its registration, surrounds it with doubles and raises host
 * events on a fake bus. A UI event must pass the readiness check and then the permission check; it
 * is then stamped with the time, queued in the cache and handed to the record sink. Configuration
 * changes are compared field by field and reported to that sink as settings events. The logic
 * refuses events before initialisation, so a test that wants them accepted calls Initialize first.
 */
#include "statistics/ui_statistics_logic.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "belvok_host/root_services.h"
#include "core/framework/fire_event.h"
#include "doubles/counting_allocator.h"
#include "doubles/event_bus.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/scheduler_double.h"
#include "doubles/service_settings_double.h"
#include "doubles/statistics_transport_doubles.h"
#include "runtime/belvok_text.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace statistics::ui {

namespace logic_test {

// A tracked service's configuration.
struct ProxyConfiguration {
  uint32_t mode = 0;
  oru::string8_t host;
  oru::string8_t userName;
  oru::string8_t password;
};
ORU_SER_OBJECT(ProxyConfiguration, 0x7C000001);

namespace {
namespace ser_type = oru::ser_type;
// The names in this table show up in the reports: a change of the first field is reported as
// "bl.VpnClientLogic: mode". Several changes are reported in table order. The closing entry marks
// the end, and a new field has to go before it.
constinit const oru::SerFieldDescriptor kProxyFields[] = {
    oru::SerField(ser_type::kUInt32, "mode", 0, ORU_SER_OFFSET_SIZE(ProxyConfiguration, mode)),
    oru::SerField(ser_type::kString8, "host", 0, ORU_SER_OFFSET_SIZE(ProxyConfiguration, host)),
    oru::SerField(ser_type::kString8, "userName", 0, ORU_SER_OFFSET_SIZE(ProxyConfiguration, userName)),
    oru::SerField(ser_type::kString8, "password", 0, ORU_SER_OFFSET_SIZE(ProxyConfiguration, password)),
    oru::SerEndField()};
}  // namespace
ORU_PUBLISH_SER_OBJECT(ProxyConfiguration, "ProxyConfiguration", kProxyFields);

}  // namespace logic_test

namespace {

using logic_test::ProxyConfiguration;
using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kPrefix = "bl\t[ui_stat]\t";

// Gives the same scripted answer for whichever id is asked and remembers the ids in order. An
// answer of 0 permits, 1 refuses, and a failure code refuses with a trace as well.
class PermissionCheckerDouble : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(id);
    return m_answer;
  }
  void Answer(oru::result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  std::vector<uint32_t> Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  oru::result_t m_answer = 0;
  std::vector<uint32_t> m_asked;
};

// Keeps what the logic hands over. The serid and the reserved word are stored for each record, but
// contents only for page views and settings changes, so an index into pages or changes is not an
// index into serids.
class RecordSinkDouble : public oru::UncountedObjectImpl<IUiStatisticsRecordSink> {
 public:
  oru::result_t OnRecord(const TypedRecordRef& record) override {
    std::lock_guard lock(m_mutex);
    serids.push_back(record.serid);
    reserved.push_back(record.reserved);
    // The value is untyped, and the serid tells what it points to; it has to be compared before
    // the cast.
    if (record.serid == oru::SerObjTraits<PageEvent>::eIID) {
      const auto* page = static_cast<const PageEvent*>(record.value);
      pages.emplace_back(page->page_id.c_str());
      times.push_back(page->time.value);
    }
    if (record.serid == oru::SerObjTraits<SettingsChangedEvent>::eIID) {
      const auto* change = static_cast<const SettingsChangedEvent*>(record.value);
      // Stores a copy, so the test can look at the change after the call has returned.
      changes.push_back(*change);
    }
    // Answers 1 on purpose of the double's contract alone: an accepted event still returns 0 to
    // its caller, so the sink's answer does not reach that caller.
    return 1;
  }
  std::mutex m_mutex;
  std::vector<uint32_t> serids;
  std::vector<uint32_t> reserved;
  std::vector<std::string> pages;
  std::vector<uint64_t> times;
  std::vector<SettingsChangedEvent> changes;

 protected:
  void DeleteThis() override {}
};

// Told of every completed initialisation; may unsubscribe itself while told.
class InitSubscriber : public oru::UncountedObjectImpl<IUiStatisticsInitEvents> {
 public:
  void OnInitialized() override {
    ++calls;
    if (unsubscribe_from != nullptr) {
      unsubscribe_answer = unsubscribe_from->Unsubscribe(this);
      // Read after Unsubscribe but still inside the callback, to show whether the logic goes on
      // holding its reference while it calls.
      refs_during_call = RefCount();
      // Cleared so that a later notification would only be counted and would not unsubscribe a
      // second time.
      unsubscribe_from = nullptr;
    }
  }
  using oru::UncountedObjectImpl<IUiStatisticsInitEvents>::RefCount;
  int calls = 0;
  IUiStatisticsInitEventsSubscription* unsubscribe_from = nullptr;
  oru::result_t unsubscribe_answer = 0;
  uint32_t refs_during_call = 0;

 protected:
  void DeleteThis() override {}
};

class UiStatisticsLogicTest : public ::testing::Test {
 protected:
  UiStatisticsLogicTest() {
    setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, &checker);
    setting.locator.Provide(IStatisticsSendChecker::iid, &send_checker);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IServiceSettingsByName::iid, &service_settings);
    // The scheduler and the record sink are provided by the core, the services above by the
    // locator. A test that replaces one must use the same place.
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(IUiStatisticsRecordSink::iid, &record_sink);
    host.Provide(oru::ITracer::iid, &host_tracer);
    loaded.root.SetHostLocator(&host);
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      std::lock_guard hold(root_lines_lock);
      root_lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    product_platform::ILogic* made = nullptr;
    kUiStatisticsRegistration.creator(&made, setting.context);
    logic = static_cast<UiStatisticsLogic*>(made);
    logic->AcquireDependencies();
  }
  // The logic is held as a plain pointer, so its reference is given back by hand. This happens
  // before the members are destroyed, while the doubles still exist.
  ~UiStatisticsLogicTest() override { logic->Release(); }

  void Initialize() {
    FireEvent(bus[bl_lib::IInitializationEvents::iid], &bl_lib::IInitializationEvents::OnInitialization,
              static_cast<void*>(nullptr));
  }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  void Stopping() {
    FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  // Both objects start with the default settings, and only the new one gets the arguments: word127
  // is the cache amount, word128 the flush timeout in seconds. Passing the defaults therefore
  // raises the event with nothing changed.
  void SettingsChanged(uint32_t cache_amount, uint32_t timeout) {
    cBLSettings before;
    cBLSettings after;
    after.word127 = cache_amount;
    after.word128 = timeout;
    FireEvent(bus[bl_lib::IProductSettingsChangedEvents::iid], &bl_lib::IProductSettingsChangedEvents::OnSettingsChanged,
              static_cast<const cSerializable*>(&before), static_cast<const cSerializable*>(&after));
  }
  // Raises the event that carries one settings object and no earlier one to compare with. The
  // logic keeps the values without acting on them until ApplySettings.
  void SettingsApplied(uint32_t cache_amount, uint32_t timeout) {
    cBLSettings settings;
    settings.word127 = cache_amount;
    settings.word128 = timeout;
    FireEvent(bus[bl_lib::IProductSettingsSetEvents::iid], &bl_lib::IProductSettingsSetEvents::OnSettingsSet,
              static_cast<const cBLSettings*>(&settings));
  }
  // Raises the store event with a clone of the value, described by its field table. The clone
  // takes its memory from the fixture's allocator, which outlives the configuration made here.
  void Stored(const std::u16string& service, const ProxyConfiguration& value) {
    OruServiceConfiguration configuration;
    configuration.settings.clone_from(&value, oru::SerObjTraits<ProxyConfiguration>::descriptor, &values);
    const oru::string16_t name(service.c_str());
    FireEvent(bus[IServiceConfigurationStoreEvents::iid],
              &IServiceConfigurationStoreEvents::CustomizeOruServiceConfigurationOnStore, name, configuration);
  }
  void Track() {
    bl_lib::Text16List names;
    names.push_back(oru::string16_t(u"bl.ProxySettingsProvider"));
    names.push_back(oru::string16_t(u"bl.VpnClientLogic"));
    // A failed ASSERT leaves only this helper, and the calling test goes on with no tracked
    // services.
    ASSERT_EQ(logic->SetTrackedServices(names), 0);
  }
  // The logic's own lines at `level`, without their prefix.
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines())
      if (line.level == level && line.text.rfind(kPrefix, 0) == 0) lines.push_back(line.text.substr(strlen(kPrefix)));
    return lines;
  }
  std::vector<std::string> SettingsEvents() {
    std::vector<std::string> names;
    std::lock_guard hold(record_sink.m_mutex);
    for (const auto& change : record_sink.changes) names.emplace_back(change.name.c_str());
    return names;
  }
  // A failed query is reported without stopping the test and gives an empty pointer, so the caller
  // has to check what it gets.
  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> out;
    EXPECT_EQ(logic->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }

  // The zone and the clock are replaced before the members below are built, so that nothing in the
  // fixture starts on the real time. Each override refers to the object declared just before it.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{
      setting.locator,
      {IServiceConfigurationStoreEvents::iid, ISettingsChangedByUiEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
       bl::ISchedulerEvents::iid, bl_lib::IProductSettingsSetEvents::iid, bl_lib::IProductSettingsChangedEvents::iid,
       bl_lib::IInitializationEvents::iid}};
  PermissionCheckerDouble checker;
  oru::test::RecordingStatisticsTransport transport;
  // The logic reaches the transport only through this checker, so the transport must be declared
  // before it.
  oru::test::ScriptedSendChecker send_checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  oru::test::ServiceSettingsDouble service_settings;
  bl::test::SchedulerDouble scheduler;
  RecordSinkDouble record_sink;
  oru::test::FakeServiceLocator host;
  oru::test::MemoryTracer host_tracer;
  oru::test::CountingAllocator values;
  std::mutex root_lines_lock;
  std::vector<std::string> root_lines;
  UiStatisticsLogic* logic = nullptr;
};

TEST_F(UiStatisticsLogicTest, TheRecordNamesItsInterfacesAndEvents) {
  const product_platform::LogicRegistration& r = kUiStatisticsRegistration;
  // The id lists end with 0, and a null list counts as empty.
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0x57025C2Bu);
  EXPECT_EQ(list(r.requiredInterfaces), std::vector<uint32_t>{0xD802FAB0});
  EXPECT_EQ(list(r.optionalInterfaces), std::vector<uint32_t>{0xF9028B3D});
  EXPECT_EQ(list(r.exclusiveInterfaces), std::vector<uint32_t>{0x17B2F25D});
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0x54E84F5B, 0xC21188BC}));
  const std::vector<uint32_t> events{0xE50DCEF8, 0x2ADCB7E5, 0x3483E482, 0x7179329B, 0xA6711ADA, 0x7974AD5F, 0x0CFFE8A9};
  EXPECT_EQ(list(r.subscribedEvents), events);
  // One sink for each event shows that the bus saw exactly one subscription per listed id.
  for (const uint32_t e : events) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  EXPECT_TRUE(Ask<IUiStatistics>());
  EXPECT_TRUE(Ask<IUiStatisticsInitEventsSubscription>());
  EXPECT_TRUE(Ask<IUiStatisticsConfiguration>());
}

// Readiness is tested before permission: the checker is not asked at all, nothing is queued and
// the sink hears nothing. The caller gets 1, the same answer as for a refused permission.
TEST_F(UiStatisticsLogicTest, BeforeInitEveryEventIsRefusedAndNothingKept) {
  EXPECT_EQ(logic->PageNavigationEvent(oru::string8_t("Main")), 1);
  EXPECT_EQ(logic->cache().QueueSizes(), (std::vector<size_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(record_sink.serids.empty());
  EXPECT_TRUE(checker.Asked().empty());
  const auto failures = Lines(300);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(":468(oru::AtomicRead(&m_isInited)),(bool) failed: "), std::string::npos) << failures[0];
  // No space stands between "false" and the message, and the comparison needs it that way. Only a
  // part near the start and the end of the line are compared, so the text between them may vary.
  const std::string tail = "result = falseStatistics gathering isn't ready";
  EXPECT_EQ(failures[0].substr(failures[0].size() - tail.size()), tail);
  EXPECT_EQ(Lines(700), (std::vector<std::string>{"PageNavigationEvent", "PageViewStatistics gathering is disallowed"}));
}

TEST_F(UiStatisticsLogicTest, EachKindIsCheckedUnderItsIdAndRefusedWithItsText) {
  Initialize();
  checker.Answer(1);
  // Pairs a call with the id the checker must be asked for and with the exact lines traced at 700.
  // The ids are those of the packets: a page view asks for 0x6FA09683, whereas its single record
  // carries 0x7E79E0EA.
  struct Case {
    std::function<oru::result_t(UiStatisticsLogic&)> event;
    uint32_t id;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {[](UiStatisticsLogic& l) { return l.PageNavigationEvent(oru::string8_t("p")); },
       0x6FA09683,
       {"PageNavigationEvent", "PageViewStatistics gathering is disallowed"}},
      {[](UiStatisticsLogic& l) { return l.ClickEvent(oru::string8_t("ok")); },
       0x4BD546C1,
       {"ClickEvent : ok", "ClickEventStatistics gathering is disallowed"}},
      {[](UiStatisticsLogic& l) { return l.AlertEvent(AlertDescription{}, oru::types::vector_t<uint8_t>()); },
       0xA32B72CD,
       {"AlertEvent", "AlertStatistics gathering is disallowed"}},
      {[](UiStatisticsLogic& l) {
         return l.SettingsChangeEvent(oru::string8_t("level"), oru::variant_t(), oru::variant_t());
       },
       0x162E2299,
       {"SettingsChangeEvent [level]", "SettingsChangedStatistics gathering is disallowed"}},
      {[](UiStatisticsLogic& l) { return l.NotificationEvent(3, oru::types::vector_t<uint8_t>()); },
       0x5EE8D257,
       {"NotificationEvent", "NotificationStatistics gathering is disallowed"}},
  };
  for (const Case& c : cases) {
    setting.tracer.ClearRecords();
    // The list of asked ids keeps growing over the loop, so the size is noted first and must rise
    // by exactly one. A second question for the same event would fail here.
    const size_t asked = checker.Asked().size();
    EXPECT_EQ(c.event(*logic), 1);
    ASSERT_EQ(checker.Asked().size(), asked + 1);
    EXPECT_EQ(checker.Asked().back(), c.id);
    EXPECT_EQ(Lines(700), c.lines);
    // A plain refusal is an expected outcome and leaves no line at the level used for failures.
    EXPECT_TRUE(Lines(300).empty());
  }
  EXPECT_EQ(logic->cache().QueueSizes(), (std::vector<size_t>{0, 0, 0, 0, 0}));
}

// To the caller a failing checker looks like a refusal, since both give 1. Only the line at 300
// tells them apart and carries the code.
TEST_F(UiStatisticsLogicTest, ACheckerFailureIsTracedAndRefuses) {
  Initialize();
  checker.Answer(static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(logic->ClickEvent(oru::string8_t("x")), 1);
  EXPECT_EQ(Lines(300), std::vector<std::string>{"IsFeatureAllowed error 0x80000046"});
}

// One accepted event goes to two places, the page queue of the cache and the record sink. The time
// in the record equals the manual clock, so it was stamped by the logic and not passed in by the
// caller.
TEST_F(UiStatisticsLogicTest, AnAcceptedEventIsStampedCachedAndHandedToTheRecordSink) {
  Initialize();
  EXPECT_EQ(logic->PageNavigationEvent(oru::string8_t("Main")), 0);
  EXPECT_EQ(logic->cache().QueueSizes()[0], 1u);
  EXPECT_EQ(record_sink.serids, std::vector<uint32_t>{0x7E79E0EA});
  EXPECT_EQ(record_sink.reserved, std::vector<uint32_t>{0});
  EXPECT_EQ(record_sink.pages, std::vector<std::string>{"Main"});
  EXPECT_EQ(record_sink.times, std::vector<uint64_t>{kNow});
  EXPECT_EQ(logic->cache().Counters().InputPageViewCounter, 1u);
}

// Data of exactly kMaxEventDataSize bytes is accepted, and one byte more is refused with 1 and a
// line at 300. The single queued event at the end is the notification that just fits.
TEST_F(UiStatisticsLogicTest, AlertAndNotificationDataAboveTheLimitAreRefused) {
  Initialize();
  oru::types::vector_t<uint8_t> big;
  big.resize(kMaxEventDataSize + 1);
  EXPECT_EQ(logic->AlertEvent(AlertDescription{}, big), 1);
  EXPECT_EQ(logic->NotificationEvent(1, big), 1);
  oru::types::vector_t<uint8_t> limit;
  limit.resize(kMaxEventDataSize);
  EXPECT_EQ(logic->NotificationEvent(1, limit), 0);
  EXPECT_EQ(logic->cache().QueueSizes(), (std::vector<size_t>{0, 0, 0, 0, 1}));
  EXPECT_EQ(Lines(300).size(), 2u);
}

TEST_F(UiStatisticsLogicTest, WithoutACheckerInitTracesAndTheLogicStaysNotReady) {
  // Withdrawn after the logic was built and still in time, because the checker is looked up during
  // initialisation.
  setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, nullptr);
  Initialize();
  EXPECT_FALSE(logic->IsInitialized());
  const auto failures = Lines(300);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(":260(oru::GetInterface(GetServiceLocator(), m_permissionChecker.Ref())),"
                             "(((oru::sOk) == _result)) failed: result = "),
            std::string::npos)
      << failures[0];
  // The failed lookup ends the initialisation before the flush schedule is added, and later events
  // are refused as if it had never been tried.
  EXPECT_TRUE(scheduler.Adds().empty());
  EXPECT_EQ(logic->PageNavigationEvent(oru::string8_t("p")), 1);
}

// Initialisation is not a one-time step. A second event adds the schedule again and tells the same
// subscriber again, so its calls go from 1 to 2 and a subscriber must bear being told more than
// once.
TEST_F(UiStatisticsLogicTest, ASecondInitAddsTheScheduleAgainAndTellsSubscribersAgain) {
  InitSubscriber subscriber;
  auto subscription = Ask<IUiStatisticsInitEventsSubscription>();
  ASSERT_EQ(subscription->Subscribe(&subscriber), 0);
  Initialize();
  EXPECT_TRUE(logic->IsInitialized());
  EXPECT_EQ(subscriber.calls, 1);
  EXPECT_EQ(Lines(700).back(), "statistics initialization finished");
  Initialize();
  EXPECT_EQ(subscriber.calls, 2);
  ASSERT_EQ(scheduler.Adds().size(), 2u);
  // The limits are applied again: the default CacheAmount of 10 sends at ten.
  for (int i = 0; i < 10; ++i) logic->PageNavigationEvent(oru::string8_t("p"));
  EXPECT_EQ(transport.SentCount(), 1u);
  EXPECT_EQ(subscription->Unsubscribe(&subscriber), 0);
  // The first call removed the subscriber, so a repeated Unsubscribe finds nothing and answers
  // with this error.
  EXPECT_EQ(subscription->Unsubscribe(&subscriber), static_cast<oru::result_t>(0x8000004C));
}

TEST_F(UiStatisticsLogicTest, ASubscriberUnsubscribingDuringItsCallIsReleasedAfterIt) {
  InitSubscriber subscriber;
  auto subscription = Ask<IUiStatisticsInitEventsSubscription>();
  ASSERT_EQ(subscription->Subscribe(&subscriber), 0);
  const uint32_t before = subscriber.RefCount();
  subscriber.unsubscribe_from = subscription.get();
  Initialize();
  // An answer of 1, where a call from outside a notification gives 0, tells the subscriber that it
  // is still being called. The reference count stays as it was until the call is over and then
  // falls by one, so the logic's reference lasts as long as the method runs.
  EXPECT_EQ(subscriber.unsubscribe_answer, 1);
  EXPECT_EQ(subscriber.refs_during_call, before);
  EXPECT_EQ(subscriber.RefCount(), before - 1);
  // A further initialisation no longer reaches the subscriber, so the count stays at 1.
  Initialize();
  EXPECT_EQ(subscriber.calls, 1);
}

// The tenth event fills the default limit and is itself part of the packet. Of the ten pages only
// the last contains the special text, so that counter stands at 1 while all ten count as page
// views.
TEST_F(UiStatisticsLogicTest, TheTenthPageViewGoesAsOnePacket) {
  Initialize();
  for (int i = 0; i < 9; ++i) logic->PageNavigationEvent(oru::string8_t("p"));
  EXPECT_EQ(transport.SentCount(), 0u);
  logic->PageNavigationEvent(oru::string8_t("x Product_Notification y"));
  const auto sent = transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* packet = static_cast<const PageViewStatistics*>(sent[0].value());
  EXPECT_EQ(packet->data.size(), 10u);
  EXPECT_EQ(packet->common_info.session_id, 0xFFFFFFFFu);
  EXPECT_EQ(packet->data[0].time.value, kNow);
  EXPECT_EQ(logic->cache().Counters().InputPageViewProductNotificationCounter, 1u);
  // The trace output appends under this lock, so reading the lines takes it too.
  std::lock_guard hold(root_lines_lock);
  EXPECT_NE(std::find(root_lines.begin(), root_lines.end(),
                      "500 stat\tStatistics with id = 1 was sent via DNX transport"),
            root_lines.end());
}

// The change arrives before initialisation and is applied at once, with a schedule added.
// Initialize must then keep the amount of 50: 49 events stay queued and the fiftieth sends them,
// where the default would have sent at ten.
TEST_F(UiStatisticsLogicTest, AChangedCacheAmountAppliesTheSettings) {
  SettingsChanged(50, 1800);
  EXPECT_EQ(Lines(700),
            std::vector<std::string>{"Apply settings: UIStatFlushing with timeout = 1800 seconds, CacheAmount = 50"});
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].id, 0x14F4F655u);
  EXPECT_EQ(adds[0].name, "UIStatFlushing");
  // The first run lies one whole period ahead. 1800 seconds times 10,000,000 ticks of 100 ns are
  // 18,000,000,000 ticks, which moves the start from 12:00 to 12:30. The ull suffix keeps the
  // product in 64 bits.
  EXPECT_EQ(adds[0].start_time, bv_oru::ToBelvokDateTime(kNow + 1800ull * 10'000'000)) << "the zone is UTC";
  EXPECT_EQ(adds[0].period_seconds, 1800u);

  Initialize();
  for (int i = 0; i < 49; ++i) logic->PageNavigationEvent(oru::string8_t("p"));
  EXPECT_EQ(transport.SentCount(), 0u);
  logic->PageNavigationEvent(oru::string8_t("p"));
  EXPECT_EQ(transport.SentCount(), 1u);
}

TEST_F(UiStatisticsLogicTest, UnchangedWordsDoNothingAndAppliedSettingsAreOnlyStored) {
  SettingsChanged(kDefaultCacheAmount, kDefaultFlushTimeout);
  EXPECT_TRUE(scheduler.Adds().empty());
  EXPECT_TRUE(Lines(700).empty());

  Initialize();
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  // Setting 3 and 60 this way adds no schedule and leaves the limit of 10 in force, so the three
  // events below stay queued.
  SettingsApplied(3, 60);
  EXPECT_EQ(scheduler.Adds().size(), 1u);
  for (int i = 0; i < 3; ++i) logic->PageNavigationEvent(oru::string8_t("p"));
  EXPECT_EQ(transport.SentCount(), 0u) << "the old limit holds until the settings are applied";
  // Applying adds the schedule with the new 60 seconds and lowers the limit to 3, but it sends
  // nothing. The three waiting events leave with the fourth, since the limit is tested when an
  // event is added.
  logic->ApplySettings();
  EXPECT_EQ(scheduler.Adds().back().period_seconds, 60u);
  logic->PageNavigationEvent(oru::string8_t("p"));
  EXPECT_EQ(transport.SentCount(), 1u);
}

// The handler acts only on the id under which the logic added its own schedule. For that id a
// single click is sent although it is far below the limit; for another id the queue stays as it
// is.
TEST_F(UiStatisticsLogicTest, TheFlushScheduleSendsEverythingAndOtherSchedulesNothing) {
  Initialize();
  logic->ClickEvent(oru::string8_t("ok"));
  Scheduled(0x12345678);
  EXPECT_EQ(transport.SentCount(), 0u);
  Scheduled(0x14F4F655);
  EXPECT_EQ(transport.SentCount(), 1u);
  EXPECT_EQ(Lines(700).back(), "UI statistics flushed by timeout");
}

// Events still queued would be lost at the stop, so they are sent now. Two kinds are waiting and
// each gives its own packet; the empty queues give none. The schedule is removed as well, so no
// timed flush is left.
TEST_F(UiStatisticsLogicTest, PrepareToStopRemovesTheScheduleAndSendsEverything) {
  Initialize();
  logic->PageNavigationEvent(oru::string8_t("p"));
  logic->NotificationEvent(2, oru::types::vector_t<uint8_t>());
  Stopping();
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x14F4F655});
  EXPECT_EQ(transport.SentCount(), 2u);
  EXPECT_EQ(logic->cache().QueueSizes(), (std::vector<size_t>{0, 0, 0, 0, 0}));
}

// The old values come from the service settings and the new ones from the event. Only mode
// differs, 1 against 2, so one change is reported, named by the service, a colon and the field.
TEST_F(UiStatisticsLogicTest, ATrackedServiceReportsEachChangedFieldUnderItsName) {
  Initialize();
  Track();
  ProxyConfiguration stored;
  stored.mode = 1;
  service_settings.Store(u"bl.VpnClientLogic", &stored, oru::SerObjTraits<ProxyConfiguration>::descriptor);
  ProxyConfiguration changed;
  changed.mode = 2;
  Stored(u"bl.VpnClientLogic", changed);
  EXPECT_EQ(SettingsEvents(), std::vector<std::string>{"bl.VpnClientLogic: mode"});
  EXPECT_EQ(record_sink.changes[0].old_value.get<uint32_t>(), 1u);
  EXPECT_EQ(record_sink.changes[0].new_value.get<uint32_t>(), 2u);
  EXPECT_NE(std::find(Lines(700).begin(), Lines(700).end(), "CustomizeOruServiceConfigurationOnStore for bl.VpnClientLogic"),
            Lines(700).end());

  // The service settings still hold the first configuration, so the comparison finds no difference
  // and the number of reports stays at one.
  Stored(u"bl.VpnClientLogic", stored);
  EXPECT_EQ(SettingsEvents().size(), 1u) << "equal configurations give nothing";
}

// The name is compared with the tracked ones before anything else happens: the service settings
// are not asked and no line is traced. The records are cleared first so that lines from the
// initialisation do not count.
TEST_F(UiStatisticsLogicTest, AnUntrackedServiceIsIgnoredWithoutATrace) {
  Initialize();
  Track();
  setting.tracer.ClearRecords();
  Stored(u"bl.Other", ProxyConfiguration{});
  EXPECT_TRUE(SettingsEvents().empty());
  EXPECT_TRUE(service_settings.Asked().empty());
  EXPECT_TRUE(setting.tracer.Lines().empty());
}

// Three fields change, and all three are reported by name. The host also carries its new value,
// while both values are left empty for the user name and the password, so the fact of a change is
// recorded without its content.
TEST_F(UiStatisticsLogicTest, CredentialsAreReportedByNameOnly) {
  Initialize();
  Track();
  ProxyConfiguration stored;
  service_settings.Store(u"bl.ProxySettingsProvider", &stored, oru::SerObjTraits<ProxyConfiguration>::descriptor);
  ProxyConfiguration changed;
  changed.host = oru::string8_t("proxy.test");
  changed.userName = oru::string8_t("alice");
  changed.password = oru::string8_t("s3cret");
  Stored(u"bl.ProxySettingsProvider", changed);
  EXPECT_EQ(SettingsEvents(), (std::vector<std::string>{"bl.ProxySettingsProvider: host",
                                                        "bl.ProxySettingsProvider: userName",
                                                        "bl.ProxySettingsProvider: password"}));
  EXPECT_STREQ(record_sink.changes[0].new_value.get<oru::string8_t>().c_str(), "proxy.test");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(record_sink.changes[i].old_value.is_empty());
    EXPECT_TRUE(record_sink.changes[i].new_value.is_empty());
  }
  // The same rule holds for differences handed over directly. The name is now a path with a
  // capital letter, and the values are wide strings; still only the name gets through.
  SettingsDiffs task_diffs;
  task_diffs.push_back(SettingsDiff{oru::string8_t("settings.proxy.Password"), oru::variant_t(oru::string16_t(u"a")),
                                    oru::variant_t(oru::string16_t(u"b"))});
  logic->ReportSettingsDiffs(oru::string8_t("Update"), task_diffs);
  EXPECT_EQ(SettingsEvents().back(), "Update: settings.proxy.Password");
  EXPECT_TRUE(record_sink.changes.back().new_value.is_empty());
}

// Only the part after the last dot counts, and case does not matter. In "settings.v[2].Token" that
// part is Token, a credential; in "settings.password.length" it is length, which is not, although
// password stands before it.
TEST_F(UiStatisticsLogicTest, CredentialNamesAreRecognisedByTheirLastPart) {
  struct Case {
    const char* path;
    bool credential;
  };
  const Case cases[] = {{"password", true},       {"settings.proxy.user_name", true}, {"UserName", true},
                        {"settings.v[2].Token", true}, {"login", true},           {"proxy_secret", true},
                        {"credentials", true},    {"host", false},                {"settings.password.length", false},
                        {"mode", false}};
  for (const Case& c : cases) EXPECT_EQ(NamesCredential(oru::string8_t(c.path)), c.credential) << c.path;
}

TEST_F(UiStatisticsLogicTest, AFailingServiceManagerEndsTheHandlerAndReportsNothing) {
  Initialize();
  Track();
  service_settings.Fail(static_cast<oru::result_t>(0x80000046));
  OruServiceConfiguration configuration;
  ProxyConfiguration value;
  configuration.settings.clone_from(&value, oru::SerObjTraits<ProxyConfiguration>::descriptor, &values);
  try {
    // The handler is called directly and not through the bus, so that the exception reaches this
    // test.
    logic->CustomizeOruServiceConfigurationOnStore(oru::string16_t(u"bl.VpnClientLogic"), configuration);
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 396u);
    // The exception carries the code of the failing settings service unchanged. Since the old
    // configuration was never obtained, there was nothing to compare and no change is reported.
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
  }
  EXPECT_TRUE(SettingsEvents().empty());
}

TEST_F(UiStatisticsLogicTest, TaskSettingsReportTheScheduleModeBeforeItsType) {
  Initialize();
  struct Case {
    uint32_t old_enabled, new_enabled, old_mode, new_mode, old_type, new_type, new_level;
    std::vector<std::string> events;
  };
  // In the first row mode and type both change, but only the mode is reported; the type counts in
  // the second row, where the mode stays 2. The third row goes from enabled 2 to 1 without a
  // report, because both are non-zero. In the fourth, 0 to 1 is a change, and the level is
  // reported after it.
  const Case cases[] = {
      {1, 1, 0, 2, 2, 4, 0, {"Scan: schedule_mode"}},
      {1, 1, 2, 2, 2, 4, 0, {"Scan: schedule_type"}},
      {2, 1, 0, 0, 2, 2, 0, {}},
      {0, 1, 0, 0, 2, 2, 1, {"Scan: enabled", "Scan: level"}},
  };
  for (const Case& c : cases) {
    // The sink gathers changes over the whole test, so they are cleared for the next row to be
    // compared by itself.
    record_sink.changes.clear();
    cProfileConfig before;
    cProfileConfig after;
    before.enabled = c.old_enabled;
    after.enabled = c.new_enabled;
    before.schedule.scheduleMode = c.old_mode;
    after.schedule.scheduleMode = c.new_mode;
    before.schedule.scheduleType = c.old_type;
    after.schedule.scheduleType = c.new_type;
    // Only the new level is set. The old one keeps its default, which rows with 0 show to be equal
    // to 0.
    after.level = c.new_level;
    FireEvent(bus[ISettingsChangedByUiEvents::iid], &ISettingsChangedByUiEvents::OnSettingsChangedByUIAsync, "Scan",
              static_cast<const cProfileConfig*>(&before), static_cast<const cProfileConfig*>(&after));
    EXPECT_EQ(SettingsEvents(), c.events);
  }
  EXPECT_EQ(Lines(700).size() > 0, true);
}

// Only the password inside runas differs, yet the report names the whole group and leaves the
// values empty. Neither the password nor the fact that it was the part that changed appears in it.
TEST_F(UiStatisticsLogicTest, TaskSettingsReportARunAsChangeWithoutValues) {
  Initialize();
  cProfileConfig before;
  cProfileConfig after;
  // Checked with ASSERT because without this assignment the two profiles would be equal and there
  // would be no change to report.
  ASSERT_EQ(after.runas.password.assign_utf16(u"new"), 0);
  FireEvent(bus[ISettingsChangedByUiEvents::iid], &ISettingsChangedByUiEvents::OnSettingsChangedByUIAsync, "Scan",
            static_cast<const cProfileConfig*>(&before), static_cast<const cProfileConfig*>(&after));
  EXPECT_EQ(SettingsEvents(), std::vector<std::string>{"Scan: runas"});
  EXPECT_TRUE(record_sink.changes[0].new_value.is_empty());
}

}  // namespace
}  // namespace statistics::ui
