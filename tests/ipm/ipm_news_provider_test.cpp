/*
 * Exercises the news provider logic against in-memory doubles for content, preferences, statistics
 * and scheduling. A test fills the doubles, then either asks a newly created provider for records,
 * tags and read marks, or fires an event and looks at what the doubles recorded. The fixture holds
 * all of them and fixes the clock at kNow, so expected times are exact sums. Change notices reach
 * the subscriber through the fake thread pool, so a test has to run the pool before it counts
 * them.
 */
#include "ipm/ipm_news_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/scheduler_double.h"
#include "ipm/content.h"
#include "ipm/public/content_records.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "runtime/belvok_text.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kSid = "S-1-5-21-1";

// Both content interfaces over stored arrays by type.
class ContentDouble final : public oru::UncountedObjectImpl<IIPMService, IIpmService2> {
 public:
  oru::result_t GetContent(oru::types::serid_t, const IpmLocale*, oru::anydescrptr_holder_t<>*, bool*) override {
    return 1;
  }
  oru::result_t GetContentArray(oru::types::serid_t, const IpmLocale*,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>*) override {
    return 1;
  }
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t, const IpmLocale*, IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t, const IpmLocale*,
                                                   IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t, IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t, const IpmLocale*, IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  // Records the call before judging it, so subscribed also lists a request that a non-null locale
  // then turns down with eInvalidArgument. The subscriber is a raw pointer without a reference, so
  // a test may call it only while the logic lives.
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                               IContentUpdatesSubscriber* subscriber) override {
    subscribed.push_back(serid);
    subscriber_seen = subscriber;
    return locale == nullptr ? 0 : oru::eInvalidArgument;
  }
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject*) override {
    ++unsubscribed;
    return 0;
  }
  // A serid with no stored array gives 1 and leaves the output alone, which stands for no content
  // and not for an error. Otherwise a copy of the stored pointer takes its own reference and
  // detach passes that to the caller, so the entry in the map can be served again.
  oru::result_t GetCustomizableContent(oru::types::serid_t serid, const char16_t*, IContentArray** array) override {
    const auto it = arrays.find(serid);
    if (it == arrays.end()) return 1;
    *array = oru::objptr_t<IContentArray>(it->second).detach();
    return 0;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t, const char16_t*,
                                          IContentArrayUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(IContentArrayUpdatesSubscriber*) override { return oru::eNotImplemented; }

  std::map<oru::types::serid_t, oru::objptr_t<IContentArray>> arrays;
  std::vector<oru::types::serid_t> subscribed;
  IContentUpdatesSubscriber* subscriber_seen = nullptr;
  int unsubscribed = 0;

 protected:
  // Empty because the double is a member of the fixture, which ends its life; releasing the last
  // reference must not delete it.
  void DeleteThis() override {}
};

// The preferences and one user's view in one object: marks in memory.
class PreferencesDouble final : public oru::UncountedObjectImpl<IIpmUserPreferences, IIpmUserNewsPreferences> {
 public:
  // Every sid gets this same object, so marks are not kept apart by user; users just logs which
  // sids were asked for.
  oru::result_t GetUserPreferences(const oru::string8_t& sid, IIpmUserNewsPreferences** out) override {
    users.push_back(sid.c_str());
    AddRef();
    *out = this;
    return 0;
  }
  oru::result_t GetSystemGlobalSettings(IpmNewsSettings* settings) override {
    *settings = system;
    return 0;
  }
  oru::result_t SetSystemGlobalSettings(const IpmNewsSettings&) override { return oru::eNotImplemented; }
  oru::result_t GetNextMarkExpiration(uint64_t* next) override {
    *next = next_expiration;
    return next_expiration == kNoEndTime ? 1 : 0;
  }
  oru::result_t MarkIpmContentAsRead(const oru::string8_t& id) override { return MarkIpmContentAsReadUntil(id, kNoEndTime); }
  oru::result_t IsIpmContentRead(const oru::string8_t& id, bool* read) override {
    *read = read_marks.count(id.c_str()) != 0;
    return 0;
  }
  oru::result_t GetUserSettings(IpmNewsSettings* settings) override {
    *settings = user;
    return 0;
  }
  oru::result_t SetUserSettings(const IpmNewsSettings&) override { return oru::eNotImplemented; }
  oru::result_t ResetUserSettings() override { return oru::eNotImplemented; }
  oru::result_t MarkIpmContentAsRead2(const oru::string8_t& id) override { return MarkIpmContentAsRead(id); }
  // MarkIpmContentAsRead and MarkIpmContentAsRead2 end up here too, with kNoEndTime. A negative
  // mark_failure returns before the map changes. read_counts is not raised by a mark, so a test
  // sets the count it needs by hand.
  oru::result_t MarkIpmContentAsReadUntil(const oru::string8_t& id, uint64_t until) override {
    if (mark_failure < 0) return mark_failure;
    read_marks[id.c_str()] = until;
    return 0;
  }
  oru::result_t IsIpmContentRead2(const oru::string8_t& id, bool* read) override { return IsIpmContentRead(id, read); }
  // operator[] gives 0 for an id that was never set, and also adds that id to read_counts.
  oru::result_t GetIpmContentReadCount(const oru::string8_t& id, uint32_t* count) override {
    *count = read_counts[id.c_str()];
    return 0;
  }
  oru::result_t MarkIpmContentAsAccepted(const oru::string8_t& id) override {
    accepted.insert(id.c_str());
    return 0;
  }
  oru::result_t IsIpmContentAccepted(const oru::string8_t& id, bool* out) override {
    *out = accepted.count(id.c_str()) != 0;
    return 0;
  }
  oru::result_t MarkIpmContentAsShown(const oru::string8_t&) override { return 0; }
  oru::result_t IsIpmContentShown(const oru::string8_t&, bool* out) override {
    *out = false;
    return 0;
  }
  oru::result_t MarkIpmContentAsRemoved(const oru::string8_t&) override { return 0; }
  oru::result_t IsIpmContentRemoved(const oru::string8_t&, bool* out) override {
    *out = false;
    return 0;
  }

  IpmNewsSettings system;
  IpmNewsSettings user;
  std::set<std::string> accepted;
  std::map<std::string, uint64_t> read_marks;
  std::map<std::string, uint32_t> read_counts;
  std::vector<std::string> users;
  uint64_t next_expiration = kNoEndTime;
  oru::result_t mark_failure = 0;

 protected:
  void DeleteThis() override {}
};

class StatisticsDouble final : public oru::UncountedObjectImpl<statistics::ipm::IIpmStatistics> {
 public:
  oru::result_t LicenseNotificationShow(uint32_t, const oru::string8_t&) override { return 0; }
  oru::result_t LicenseNotificationClick(uint32_t, const oru::string8_t&, const oru::string8_t&) override { return 0; }
  oru::result_t ApplicationButtonShow(const oru::string8_t&, const oru::string8_t&) override { return 0; }
  oru::result_t ApplicationButtonClick(const oru::string8_t&, const oru::string8_t&) override { return 0; }
  oru::result_t ContentRead(const oru::types::vector_t<oru::string8_t>& ids) override {
    for (const auto& id : ids) read.push_back(id.c_str());
    return 0;
  }
  std::vector<std::string> read;

 protected:
  void DeleteThis() override {}
};

class NewsEventsDouble final : public oru::UncountedObjectImpl<IIpmNewsProviderEvents> {
 public:
  oru::result_t OnNewsChanged() override {
    ++changes;
    return 0;
  }
  int changes = 0;

 protected:
  void DeleteThis() override {}
};

class IpmNewsProviderTest : public ::testing::Test {
 protected:
  IpmNewsProviderTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    // Content and preferences each implement two interfaces, so the cast picks the base pointer
    // that belongs to the iid it is registered under.
    setting.core.Provide(IIPMService::iid, static_cast<IIPMService*>(&content));
    setting.core.Provide(statistics::ipm::IIpmStatistics::iid, &statistics);
    setting.locator.Provide(IIpmUserPreferences::iid, static_cast<IIpmUserPreferences*>(&preferences));
    setting.locator.Provide(IIpmUserPreferencesEventsSubscription::iid, &preference_events);
    product_platform::ILogic* made = nullptr;
    // The logic comes from the registration's creator, so that path is exercised too. The services
    // above are provided before AcquireDependencies is called, so that it can find them.
    kIpmNewsProviderRegistration.creator(&made, setting.context);
    logic = static_cast<IpmNewsProviderLogic*>(made);
    logic->AcquireDependencies();
    logic->Subscribe(static_cast<IIpmNewsProviderEvents*>(&news_events));
  }
  ~IpmNewsProviderTest() override {
    // Queued work is dropped rather than run, once before the logic is released and once more
    // after the core gives up its thread pool, so work queued by the teardown itself goes as well.
    // The logic is a raw pointer and needs this explicit Release.
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // Turns plain items into what the content service hands out: each is cloned into a holder,
  // wrapped as content with an empty locale and added in the given order. The new array replaces
  // an earlier one under the same serid.
  template <class T>
  void Store(oru::types::serid_t serid, const std::vector<T>& items) {
    ContentVector contents;
    for (const T& item : items) {
      oru::anydescrptr_holder_t<> holder;
      holder.clone_from(item, &setting.allocator);
      contents.push_back(CreateContent(&setting.locator, nullptr, IpmLocale{}, holder));
    }
    content.arrays[serid] = CreateContentArrayFromContents(&setting.locator, contents);
  }
  static NewsItem Simple(const char* id) {
    NewsItem item;
    item.contentId = id;
    item.text1 = u"one";
    item.text2 = u"two";
    item.text3 = u"three";
    item.narrowText = "narrow";
    return item;
  }
  static SecurityNews Security(const char* id, bool read = false) {
    SecurityNews item;
    item.contentId = id;
    item.text1 = u"s1";
    item.text2 = u"s2";
    item.text3 = u"s3";
    item.text4 = u"s4";
    item.isRead = read;
    return item;
  }
  oru::objptr_t<IIpmNewsProvider> Provider() {
    oru::objptr_t<IIpmNewsProvider> provider;
    EXPECT_EQ(logic->CreateNewsProvider(oru::string8_t(kSid), provider.put()), 0);
    return provider;
  }
  // Reading the list has a side effect: an item delivered for the first time gets an accepted
  // mark, so a second call can start from different preferences.
  std::vector<IpmNewsRecord> News() {
    oru::types::vector_t<IpmNewsRecord> list;
    EXPECT_EQ(Provider()->GetNewsList(&list), 0);
    return std::vector<IpmNewsRecord>(list.begin(), list.end());
  }
  std::string Tag(const IpmNewsRecord& record) {
    oru::string8_t tag;
    EXPECT_EQ(Provider()->GetNewsTag(record, &tag), 0);
    return tag.c_str();
  }

  win32::test::FakeTimeZoneProvider zone;
  // Each override is declared after the object it refers to, so on destruction it is undone first,
  // while zone or clock still exists.
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid, bl::ISchedulerEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  bl::test::SchedulerDouble scheduler;
  ContentDouble content;
  PreferencesDouble preferences;
  StatisticsDouble statistics;
  NewsEventsDouble news_events;
  ui_bridge::test::SubscriptionDouble<IIpmUserPreferencesEventsSubscription> preference_events;
  IpmNewsProviderLogic* logic = nullptr;
};

// Simple news is off for the user and security news is off for the system. "ignoring" passes
// because it ignores user settings, "before" and "sec" pass because they were accepted earlier,
// and "never" has neither reason and is left out. Simple news comes first in the list, then
// security news.
TEST_F(IpmNewsProviderTest, RecordsFollowTheSwitchesAndTheMarks) {
  NewsItem ignoring = Simple("ignoring");
  ignoring.ignoreUserSettings = true;
  Store<NewsItem>(serids::kNewsItem, {ignoring, Simple("never"), Simple("before")});
  Store<SecurityNews>(serids::kSecurityNews, {Security("sec", true)});
  preferences.user.enableSimpleNews = false;
  preferences.accepted.insert("before");
  preferences.accepted.insert("sec");
  preferences.system.enableSecurityNews = false;

  const std::vector<IpmNewsRecord> news = News();
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[0].ipmContentId, oru::string8_t("ignoring"));
  EXPECT_EQ(news[1].ipmContentId, oru::string8_t("before"));
  EXPECT_EQ(news[2].ipmContentId, oru::string8_t("sec"));
  EXPECT_EQ(preferences.accepted, (std::set<std::string>{"ignoring", "before", "sec"}));

  EXPECT_FALSE(news[0].isSecurityNews);
  // Texts change place between item and record: a simple item's text3 lands in text4, and the
  // record's own text3 stays empty.
  EXPECT_TRUE(news[0].text3.empty());
  EXPECT_EQ(news[0].text4, oru::string16_t(u"three"));
  EXPECT_EQ(news[0].narrowText, oru::string8_t("narrow"));
  EXPECT_TRUE(news[2].isSecurityNews);
  EXPECT_TRUE(news[2].isRead);
  // For security news the record takes text3 from the item's text2 and narrowText from the item's
  // text3, so the wide s3 arrives as a narrow string.
  EXPECT_EQ(news[2].text3, oru::string16_t(u"s2"));
  EXPECT_EQ(news[2].text4, oru::string16_t(u"s4"));
  EXPECT_EQ(news[2].narrowText, oru::string8_t("s3"));
}

// The system switches are off here as well, so ignoreUserSettings has to carry an item past both
// levels and not just the user's.
TEST_F(IpmNewsProviderTest, EverySwitchOffStillDeliversIgnoringItems) {
  NewsItem ignoring = Simple("ignoring");
  ignoring.ignoreUserSettings = true;
  Store<NewsItem>(serids::kNewsItem, {ignoring});
  preferences.system = IpmNewsSettings{false, false, false};
  preferences.user = IpmNewsSettings{false, false, false};
  EXPECT_EQ(News().size(), 1u);
  EXPECT_EQ(preferences.accepted.count("ignoring"), 1u);
}

TEST_F(IpmNewsProviderTest, ASimpleReadMarkIsTheUsersAndNoContentIsAnEmptyList) {
  EXPECT_TRUE(News().empty());
  EXPECT_EQ(setting.CountContaining("There are total 0 simple news and 0 security news"), 1u);
  Store<NewsItem>(serids::kNewsItem, {Simple("a")});
  preferences.read_marks["a"] = kNoEndTime;
  ASSERT_EQ(News().size(), 1u);
  EXPECT_TRUE(News()[0].isRead);
}

TEST_F(IpmNewsProviderTest, TagsNameTheContentTheUserAndTheRepeat) {
  IpmNewsRecord record;
  record.ipmContentId = "abc";
  preferences.read_counts["abc"] = 2;
  struct Case {
    uint32_t period;
    uint32_t count;
    const char* tag;
  };
  // A period without a count adds no third part. With both set, the part added is the user's read
  // count and not repeatCount: 2 reads with a repeatCount of 3 end the tag in #2, so the tag
  // changes as the reads go up.
  for (const Case& c : {Case{0, 0, "abc#S-1-5-21-1"}, Case{5, 0, "abc#S-1-5-21-1"}, Case{5, 3, "abc#S-1-5-21-1#2"}}) {
    record.repeatPeriod = c.period;
    record.repeatCount = c.count;
    EXPECT_EQ(Tag(record), c.tag);
  }
}

TEST_F(IpmNewsProviderTest, MarkingReadSetsTheRepeatTimeAndCountsTheRead) {
  IpmNewsRecord record;
  record.ipmContentId = "abc";
  record.repeatPeriod = 24;
  record.repeatCount = 3;
  struct Case {
    uint32_t read_count;
    uint64_t until;
  };
  // The period is in hours: 24 * 3600 * 10'000'000 = 864'000'000'000 units of 100 nanoseconds,
  // added to the fixed clock. After 1 read of 3 the mark runs out at that time and the item can
  // come back; after 3 of 3 no repeat is left, so the mark gets kNoEndTime.
  for (const Case& c : {Case{1, kNow + 864'000'000'000}, Case{3, kNoEndTime}}) {
    preferences.read_counts["abc"] = c.read_count;
    ASSERT_EQ(Provider()->MarkNewsItemAsRead(record), 0);
    EXPECT_EQ(preferences.read_marks["abc"], c.until);
  }
  EXPECT_EQ(statistics.read, (std::vector<std::string>{"abc", "abc"}));

  // A failed mark must pass its code on and must not reach the statistics, so the list stays at
  // the two ids from the loop.
  preferences.mark_failure = oru::eAccessDenied;
  EXPECT_EQ(Provider()->MarkNewsItemAsRead(record), oru::eAccessDenied);
  EXPECT_EQ(statistics.read.size(), 2u);
  EXPECT_GE(setting.CountContaining("m_userPreferences->MarkIpmContentAsReadUntil(item.ipmContentId, "
                                    "nextReadTime.GetDateTime())"),
            1u);
}

TEST_F(IpmNewsProviderTest, TheReadExpirationReplansTheRepeatSchedule) {
  IIpmUserPreferencesEvents* sink = logic;
  // 36'000'000'000 units are one hour. The removal is made even though nothing was scheduled
  // before, so the logic doesn't need to know whether an old schedule exists.
  EXPECT_EQ(sink->OnIpmContentReadExpirationChanged(kNow + 36'000'000'000), 0);
  EXPECT_EQ(scheduler.Removes(), (std::vector<uint32_t>{0xD89D0EA3}));
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Adds()[0].id, 0xD89D0EA3u);
  EXPECT_EQ(scheduler.Adds()[0].name, "bl.TryRepeatNewsSchedule");
  EXPECT_EQ(scheduler.Adds()[0].start_time, bv_oru::ToBelvokDateTime(kNow + 36'000'000'000));
  EXPECT_EQ(scheduler.Adds()[0].persistent, 1u);

  // With kNoEndTime there is nothing to wait for: the schedule is removed a second time, and the
  // number of adds stays at one.
  EXPECT_EQ(sink->OnIpmContentReadExpirationChanged(kNoEndTime), 0);
  EXPECT_EQ(scheduler.Removes().size(), 2u);
  EXPECT_EQ(scheduler.Adds().size(), 1u);
}

TEST_F(IpmNewsProviderTest, TheRepeatScheduleReplansAndTellsOnce) {
  // One second ahead. The logic asks the preferences for this value when its own schedule fires;
  // the foreign id fired first must cause neither a notice nor a new schedule.
  preferences.next_expiration = kNow + 10'000'000;
  FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, 0x12345678u);
  pool.RunAll();
  EXPECT_EQ(news_events.changes, 0);
  FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, kRepeatNewsScheduleId);
  pool.RunAll();
  EXPECT_EQ(news_events.changes, 1);
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Adds()[0].start_time, bv_oru::ToBelvokDateTime(kNow + 10'000'000));
}

TEST_F(IpmNewsProviderTest, StartUpSubscribesBothArraysAndChangesAreTold) {
  FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true);
  EXPECT_EQ(content.subscribed, (std::vector<oru::types::serid_t>{0x71D4E6B0, 0xA232DC45}));
  EXPECT_TRUE(logic->IsSubscribed(0xF8F56BF1));
  ASSERT_NE(content.subscriber_seen, nullptr);
  oru::anydescrptr_holder_t<> object;
  // The subscriptions are for arrays, so an update with a single object is refused and adds
  // nothing to the count of changes below.
  EXPECT_EQ(content.subscriber_seen->OnContentUpdated(object, false), oru::eUnexpected);
  EXPECT_EQ(content.subscriber_seen->OnContentArrayUpdated({}), 0);
  IIpmUserPreferencesEvents* preferences_sink = logic;
  EXPECT_EQ(preferences_sink->OnIpmPreferencesChanged(), 0);
  // Both sinks have returned by now, yet the subscriber has heard nothing, because the notices
  // wait in the pool. After RunAll there are two, one for the array update and one for the
  // preferences; they are not merged.
  EXPECT_EQ(news_events.changes, 0);
  pool.RunAll();
  EXPECT_EQ(news_events.changes, 2);
  // Two arrays were subscribed with one subscriber, and a single unsubscribe call to the content
  // service is expected for both.
  EXPECT_EQ(logic->UnsubscribeEvents(0xF8F56BF1), 0);
  EXPECT_EQ(content.unsubscribed, 1);
}

}  // namespace
}  // namespace ipm
