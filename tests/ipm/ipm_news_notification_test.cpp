/*
 * Drives the news notification logic through whole passes and checks which toasts it queues,
 * drops, merges or removes, and what it reports to the notification center. Doubles stand in for
 * the balloon queue, UI queue, news providers, preferences, scheduler and thread pool. A test
 * fills the factory's news, connects a GUI and calls Start; later changes to the news reach the
 * logic through Pass. Toasts land in the balloon double, whose Pop plays the client by calling the
 * handlers the logic connected. The fixture's clock is set by hand, so the one-hour limit on
 * auto-open news can be tested without waiting.
 */
#include "ipm/ipm_news_notification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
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
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

// Counted in steps of 100 ns, so one hour is 36'000'000'000; the retry check in the auto-open test
// adds exactly that.
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kPrefix = "bl\t[IpmNewsNotificationLogic]\t";
const std::string kUser = "S-1-5-21-1";
const std::string kOther = "S-1-5-21-2";
constexpr GuiId kGui{1, 0};
constexpr GuiId kSecondGui{2, 0};

// The balloon queue: what was added and removed, and the logic's handlers,
// called only while their owner lives.
class BalloonQueueDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonQueue> {
 public:
  // The owner is a counted reference to the callback passed with the balloon. Dropping an entry
  // releases it, which is how tests make a toast go away unshown and its tags unlock.
  struct Queued {
    bl_lib::BalloonInfo balloon;
    oru::objptr_t<oru::IObject> owner;
  };

  oru::result_t ShowBalloon(uint32_t, const oru::anydescrptr_holder_t<>&, oru::IObject*,
                            const bl_lib::ToastParams&) override {
    return oru::eNotImplemented;
  }
  oru::result_t AddBalloon(const bl_lib::BalloonInfo& balloon, oru::IObject* callback) override {
    queued.push_back(Queued{balloon, oru::objptr_t<oru::IObject>::share(callback)});
    // The hook is taken out before it is called, so it can't run twice even if it leads to another
    // AddBalloon. The new balloon is already in the queue by then.
    if (on_add) std::exchange(on_add, nullptr)();
    return 0;
  }
  oru::result_t RemoveByToastTag(const oru::string8_t& tag) override {
    removed.push_back(tag.c_str());
    return 0;
  }
  oru::result_t ClearAll() override { return 0; }
  // The handler is stored and called directly by Pop or a test, so no real signal exists and the
  // returned connection is empty.
  boost::signals2::connection ConnectDropCheck(bl_lib::BalloonDropCheck check, boost::weak_ptr<void> owner) override {
    drop_check = check;
    tracked = owner;
    return {};
  }
  boost::signals2::connection ConnectMerge(bl_lib::BalloonMerge m, boost::weak_ptr<void> owner) override {
    merge = m;
    tracked = owner;
    return {};
  }
  // Removal handlers are not kept: a test that needs one called would have to store it here first.
  boost::signals2::connection ConnectToastRemoval(bl_lib::BalloonToastRemoval, boost::weak_ptr<void>) override {
    return {};
  }
  boost::signals2::connection ConnectPopped(bl_lib::BalloonPopped p, boost::weak_ptr<void> owner) override {
    popped = p;
    tracked = owner;
    return {};
  }

  // The client pops the balloon: asked first, then told.
  bool Pop(size_t index, const bl_lib::UiState* ui) {
    // Copied before the erase, since the drop check can add a new toast and so reallocate the
    // vector. The copy also keeps the owner alive until both handlers have run.
    Queued item = queued[index];
    queued.erase(queued.begin() + static_cast<std::ptrdiff_t>(index));
    // False stands for two cases, an owner that is gone and a drop check that refused the toast.
    // In both the entry has already left the queue.
    if (tracked.expired()) return false;
    if (drop_check(item.balloon, item.owner.get(), ui)) return false;
    popped(item.balloon, item.owner.get());
    return true;
  }
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const Queued& q : queued) tags.push_back(q.balloon.toast.tag.c_str());
    return tags;
  }

  std::vector<Queued> queued;
  std::vector<std::string> removed;
  bl_lib::BalloonDropCheck drop_check;
  bl_lib::BalloonMerge merge;
  bl_lib::BalloonPopped popped;
  boost::weak_ptr<void> tracked;
  // Runs once, at the next AddBalloon.
  std::function<void()> on_add;

 protected:
  // The double is a member of the fixture, so dropping the last reference must not free it.
  void DeleteThis() override {}
};

class UiQueueDouble final : public oru::UncountedObjectImpl<bl_lib::IUINotificationQueue> {
 public:
  oru::result_t Add(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback, const oru::string8_t& tag,
                    GuiId gui) override {
    const IpmNewsRecord* record = notification.get<IpmNewsRecord>();
    // Gives text such as "open 1", the content id and the low part of the GUI id. A payload of
    // another type shows as "?", and a callback or tag adds " unexpected", so the comparison in
    // the test fails.
    added.push_back(std::string(record != nullptr ? record->ipmContentId.c_str() : "?") + " " +
                    std::to_string(gui.low) + (callback == nullptr && tag.empty() ? "" : " unexpected"));
    return 0;
  }
  oru::result_t AddOrUpdate(const oru::anydescrptr_holder_t<>&, oru::IObject*, const oru::string8_t&, GuiId) override {
    return oru::eNotImplemented;
  }
  oru::result_t RemoveByTag(const oru::string8_t&, GuiId) override { return oru::eNotImplemented; }
  std::vector<std::string> added;

 protected:
  void DeleteThis() override {}
};

class ProviderDouble final : public oru::UncountedObjectImpl<IIpmNewsProvider> {
 public:
  ProviderDouble(oru::IServiceLocator* locator, std::string sid, std::vector<IpmNewsRecord> news)
      : m_locator(locator), m_sid(std::move(sid)), m_news(std::move(news)) {}
  oru::result_t GetNewsList(oru::types::vector_t<IpmNewsRecord>* list) override {
    list->clear();
    for (const auto& r : m_news) list->push_back(r);
    return 0;
  }
  oru::result_t MarkNewsItemAsRead(const IpmNewsRecord&) override { return 0; }
  // Joins content id and user, as in "a#S-1-5-21-1", so the same news item has a different tag for
  // each user.
  oru::result_t GetNewsTag(const IpmNewsRecord& record, oru::string8_t* tag) override {
    tag->append(record.ipmContentId);
    tag->push_back('#');
    tag->append(oru::string8_t(m_sid.c_str()));
    return 0;
  }
  oru::result_t GetNews(IContentArray** news) override {
    ContentVector contents;
    for (const auto& r : m_news) {
      oru::anydescrptr_holder_t<> holder;
      holder.clone_from(r, &m_allocator);
      // Each record is wrapped in a holder of its own, because content objects are made from
      // type-erased payloads and not from the record type.
      contents.push_back(CreateContent(m_locator, nullptr, IpmLocale{}, holder));
    }
    *news = CreateContentArrayFromContents(m_locator, contents).detach();
    return 0;
  }

 protected:
  // Unlike the doubles that live in the fixture, providers are made with new by the factory and
  // delete themselves.
  void DeleteThis() override { delete this; }

 private:
  oru::IServiceLocator* m_locator;
  std::string m_sid;
  std::vector<IpmNewsRecord> m_news;
  oru::test::CountingAllocator m_allocator;
};

class FactoryDouble final : public oru::UncountedObjectImpl<IIpmNewsProviderFactory> {
 public:
  // The provider gets a copy of the list as it is now, so a later change to news is seen through a
  // newly created provider. An unknown user gets an empty list, which the map adds on lookup.
  oru::result_t CreateNewsProvider(const oru::string8_t& sid, IIpmNewsProvider** provider) override {
    *provider = new ProviderDouble(locator, sid.c_str(), news[sid.c_str()]);
    return 0;
  }
  oru::IServiceLocator* locator = nullptr;
  std::map<std::string, std::vector<IpmNewsRecord>> news;

 protected:
  void DeleteThis() override {}
};

// The preferences as the security toasts use them: one shared view.
class PreferencesDouble final : public oru::UncountedObjectImpl<IIpmUserPreferences, IIpmUserNewsPreferences> {
 public:
  // Whatever the user, the same object comes back, so marks made through one view are visible in
  // the others. The names asked for are collected in users. The added reference belongs to the
  // caller.
  oru::result_t GetUserPreferences(const oru::string8_t& sid, IIpmUserNewsPreferences** out) override {
    users.insert(sid.c_str());
    AddRef();
    *out = this;
    return 0;
  }
  oru::result_t GetSystemGlobalSettings(IpmNewsSettings*) override { return 0; }
  oru::result_t SetSystemGlobalSettings(const IpmNewsSettings&) override { return 0; }
  oru::result_t GetNextMarkExpiration(uint64_t*) override { return 1; }
  oru::result_t MarkIpmContentAsRead(const oru::string8_t&) override { return 0; }
  oru::result_t IsIpmContentRead(const oru::string8_t&, bool*) override { return 0; }
  oru::result_t GetUserSettings(IpmNewsSettings*) override { return 0; }
  oru::result_t SetUserSettings(const IpmNewsSettings&) override { return 0; }
  oru::result_t ResetUserSettings() override { return 0; }
  oru::result_t MarkIpmContentAsRead2(const oru::string8_t&) override { return 0; }
  oru::result_t MarkIpmContentAsReadUntil(const oru::string8_t&, uint64_t) override { return 0; }
  oru::result_t IsIpmContentRead2(const oru::string8_t&, bool*) override { return 0; }
  oru::result_t GetIpmContentReadCount(const oru::string8_t&, uint32_t*) override { return 0; }
  oru::result_t MarkIpmContentAsAccepted(const oru::string8_t&) override { return 0; }
  oru::result_t IsIpmContentAccepted(const oru::string8_t&, bool*) override { return 0; }
  oru::result_t MarkIpmContentAsShown(const oru::string8_t& id) override {
    shown.insert(id.c_str());
    return 0;
  }
  oru::result_t IsIpmContentShown(const oru::string8_t& id, bool* out) override {
    *out = shown.count(id.c_str()) != 0;
    return 0;
  }
  oru::result_t MarkIpmContentAsRemoved(const oru::string8_t& id) override {
    removed.insert(id.c_str());
    return 0;
  }
  oru::result_t IsIpmContentRemoved(const oru::string8_t& id, bool* out) override {
    *out = removed.count(id.c_str()) != 0;
    return 0;
  }
  std::set<std::string> users;
  std::set<std::string> shown;
  std::set<std::string> removed;

 protected:
  void DeleteThis() override {}
};

class PermissionDouble final : public oru::UncountedObjectImpl<INewsNotifications> {
 public:
  // Read afresh on each call, so a test can flip the flag between two passes.
  bool IsSuppressed() override { return suppressed; }
  bool suppressed = false;

 protected:
  void DeleteThis() override {}
};

class SilentModeDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonSilentMode> {
 public:
  bool IsSilent() override { return false; }

 protected:
  void DeleteThis() override {}
};

// A recording notification center (nothing in the module implements one).
class NotificationCenterDouble final : public oru::UncountedObjectImpl<INotificationCenter> {
 public:
  oru::result_t UpdateNotifications(uint32_t category,
                                    const oru::types::vector_t<const INotificationCenterEntry*>& entries) override {
    std::vector<std::string> texts;
    for (const INotificationCenterEntry* entry : entries) {
      const auto* news = dynamic_cast<const bl::notification_center::IpmNewsNotification*>(entry);
      // Entries of other types are skipped, but the call itself is still recorded, possibly with
      // no texts.
      if (news == nullptr) continue;
      const IpmUnreadCount* count = news->unreadCount.get<IpmUnreadCount>();
      // The text is kind, allRead, the single list element in braces, unread count and user, as in
      // "1 1 {0} 0 S-1-5-21-1". The value 99 marks a list that doesn't hold exactly one element,
      // or a missing count.
      texts.push_back(std::to_string(news->kind) + " " + std::to_string(news->allRead) + " {" +
                      std::to_string(news->list.size() == 1 ? news->list[0] : 99) + "} " +
                      std::to_string(count != nullptr ? count->count : 99) + " " + news->userSid.c_str());
    }
    calls.push_back({category, texts});
    return 0;
  }
  struct Call {
    uint32_t category;
    std::vector<std::string> entries;
  };
  std::vector<Call> calls;

 protected:
  void DeleteThis() override {}
};

// The three flags are positional: read, security, auto-open. Record("sec", false, true) is
// therefore an unread security item.
IpmNewsRecord Record(const char* id, bool read = false, bool security = false, bool auto_open = false) {
  IpmNewsRecord record;
  record.ipmContentId = id;
  record.isRead = read;
  record.isSecurityNews = security;
  record.autoOpen = auto_open;
  return record;
}

class IpmNewsNotificationTest : public ::testing::Test {
 protected:
  // The doubles are registered before the logic is created and told to acquire its dependencies,
  // so that it can find them at that point.
  IpmNewsNotificationTest() {
    factory.locator = &setting.locator;
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(IIpmNewsProviderFactory::iid, &factory);
    setting.core.Provide(bl_lib::IUINotificationQueue::iid, &ui_queue);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
    setting.core.Provide(IIpmUserPreferences::iid, static_cast<IIpmUserPreferences*>(&preferences));
    setting.core.Provide(INewsNotifications::iid, &permission);
    setting.core.Provide(bl_lib::IBalloonSilentMode::iid, &silent_mode);
    setting.core.Provide(INotificationCenter::iid, &center);
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &sessions);
    setting.locator.Provide(IIpmNewsProviderEventsSubscription::iid, &provider_events);
    product_platform::ILogic* made = nullptr;
    kIpmNewsNotificationRegistration.creator(&made, setting.context);
    logic = static_cast<IpmNewsNotificationLogic*>(made);
    logic->AcquireDependencies();
  }
  // Queued toasts go first, because releasing their owners unlocks tags and traces, which should
  // happen while the logic is alive. The logic is released in the body, before the doubles it uses
  // are destroyed as members. The pool is emptied a second time for work added in between.
  ~IpmNewsNotificationTest() override {
    balloons.queued.clear();
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void Connect(const std::string& sid, GuiId gui) {
    UiSessionInfo session;
    session.guiId = gui;
    session.userSid = sid.c_str();
    IUiSessionEvents* sink = sessions.First<IUiSessionEvents>();
    // A fatal check in a helper leaves the helper only; the test that called Connect carries on.
    ASSERT_NE(sink, nullptr);
    sink->OnUiConnected(&session);
  }
  // The event alone is not enough: the work it leaves on the fake pool runs when RunAll is called.
  void Start() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
    pool.RunAll();
  }
  void Pass() {
    logic->OnNewsChanged();
    pool.RunAll();
  }
  // Null when the toast holds another payload type. A toast about a single item carries
  // IpmNewsItemPayload, so the list form needs at least two.
  const IpmNewsListPayload* List(size_t index) const { return balloons.queued[index].balloon.payload.get<IpmNewsListPayload>(); }
  // Handles the list and single-item payloads. A security toast has no silent flag and gives false
  // here, so false alone doesn't prove an unread news toast.
  bool Silent(size_t index) const {
    const auto& payload = balloons.queued[index].balloon.payload;
    if (const auto* list = payload.get<IpmNewsListPayload>()) return list->silent;
    if (const auto* one = payload.get<IpmNewsItemPayload>()) return one->silent;
    return false;
  }
  bool Traced(const std::string& text) const { return setting.HasLine(700, kPrefix + text); }

  // The time zone and clock doubles, with their overrides, are declared ahead of the setting and
  // the other doubles. They are thus in force before those are built and stay so until those are
  // destroyed.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IBalloonSilentModeEvents::iid, bl_lib::IDelayedStartupEvents::iid,
                                        bl::ISchedulerEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  bl::test::SchedulerDouble scheduler;
  FactoryDouble factory;
  UiQueueDouble ui_queue;
  BalloonQueueDouble balloons;
  PreferencesDouble preferences;
  PermissionDouble permission;
  SilentModeDouble silent_mode;
  NotificationCenterDouble center;
  ui_bridge::test::SubscriptionDouble<product_platform::IUiSessionEventsSubscription> sessions;
  ui_bridge::test::SubscriptionDouble<IIpmNewsProviderEventsSubscription> provider_events;
  // Holds the reference obtained from the creator as a plain pointer; the fixture's destructor
  // releases it.
  IpmNewsNotificationLogic* logic = nullptr;
};

TEST_F(IpmNewsNotificationTest, BeforeTheDelayedStartAConnectingGuiPlansNoPass) {
  factory.news[kUser] = {Record("a")};
  Connect(kUser, kGui);
  pool.RunAll();
  EXPECT_TRUE(balloons.queued.empty());
  EXPECT_TRUE(provider_events.Sinks().empty());
  Start();
  EXPECT_EQ(provider_events.Sinks().size(), 1u);
  ASSERT_EQ(balloons.queued.size(), 1u);
  // This user has no news, yet connecting after the start is enough for a second pass, seen as a
  // second call to the center.
  Connect(kOther, kSecondGui);
  pool.RunAll();
  EXPECT_EQ(center.calls.size(), 2u);
}

TEST_F(IpmNewsNotificationTest, ReadNewsRemoveTheToastAndCountInTheCenter) {
  factory.news[kUser] = {Record("a", true)};
  Connect(kUser, kGui);
  Connect(kOther, kSecondGui);
  Start();
  EXPECT_TRUE(balloons.queued.empty());
  // The second user is connected too but has an empty list, so neither a toast removal nor a
  // center entry is made for that user.
  EXPECT_EQ(balloons.removed, (std::vector<std::string>{"HasUnreadNewsToast" + kUser}));
  ASSERT_EQ(center.calls.size(), 1u);
  EXPECT_EQ(center.calls[0].category, 6u);
  EXPECT_EQ(center.calls[0].entries, (std::vector<std::string>{"1 1 {0} 0 " + kUser}));
  EXPECT_TRUE(Traced("There are 0 unread and 1 read news for " + kUser));
  EXPECT_TRUE(Traced("Sending notifications to 1 users"));
}

TEST_F(IpmNewsNotificationTest, OnlyUnreadSecurityNewsGetTheirOwnToast) {
  factory.news[kUser] = {Record("sec", false, true)};
  Connect(kUser, kGui);
  Start();
  ASSERT_EQ(balloons.queued.size(), 1u);
  const bl_lib::BalloonInfo& balloon = balloons.queued[0].balloon;
  EXPECT_EQ(balloon.notificationType, 0x40020u);
  EXPECT_EQ(balloon.target, kGui);
  EXPECT_EQ(balloon.displayType, 1u);
  EXPECT_EQ(balloon.payload.descriptor()->serid, 0xF1980FA2u);
  EXPECT_EQ(std::string(balloon.toast.tag.c_str()), "HasUnreadSecurityNewsToast" + kUser + "sec");
  EXPECT_EQ(balloon.toast.displayMode, 1u);
  EXPECT_EQ(balloon.toast.timeToLive, 604800000u);
  // A security item still counts as unread in the center: allRead is 0 and the count is 1,
  // although no regular toast was queued.
  EXPECT_EQ(center.calls[0].entries, (std::vector<std::string>{"1 0 {0} 1 " + kUser}));

  // An unread toast whose auto-open item went out leaves only security news:
  // no regular toast is made of them.
  bl_lib::BalloonInfo toast;
  toast.target = kGui;
  IpmNewsListPayload payload;
  payload.news.push_back(Record("open", false, false, true));
  payload.news.push_back(Record("sec", false, true));
  toast.payload.clone_from(payload, &setting.allocator);
  const bl_lib::UiState ui{kGui, 0, 0};
  // True means the toast is dropped. Its auto-open item went to the UI queue, and the remaining
  // "sec" would normally have come back as a new toast.
  EXPECT_TRUE(balloons.drop_check(toast, nullptr, &ui));
  EXPECT_EQ(ui_queue.added, (std::vector<std::string>{"open 1"}));
  EXPECT_TRUE(Traced("All unread news are security news. Skip sending regular unread news balloon."));
  EXPECT_EQ(balloons.queued.size(), 1u);
}

TEST_F(IpmNewsNotificationTest, SuppressedNewsStillShowSecurityToasts) {
  factory.news[kUser] = {Record("a"), Record("sec", false, true)};
  permission.suppressed = true;
  Connect(kUser, kGui);
  Start();
  EXPECT_EQ(balloons.Tags(), (std::vector<std::string>{"HasUnreadSecurityNewsToast" + kUser + "sec"}));
  EXPECT_TRUE(Traced("News notifications are suppressed by product state"));

  // The silent mode changes: the balloon step runs at once, on this thread.
  balloons.queued.clear();
  permission.suppressed = false;
  FireEvent(bus[bl_lib::IBalloonSilentModeEvents::iid], &bl_lib::IBalloonSilentModeEvents::OnSilentModeEnded);
  // The second tag is new: "a" had no toast while news were suppressed. The security toast returns
  // because clearing the queue let the earlier one go.
  EXPECT_EQ(balloons.Tags(), (std::vector<std::string>{"HasUnreadSecurityNewsToast" + kUser + "sec",
                                                       "HasUnreadNewsToast" + kUser}));
  ASSERT_NE(List(1), nullptr);
  // The regular toast lists the security item as well, next to "a".
  EXPECT_EQ(List(1)->news.size(), 2u);
  EXPECT_FALSE(List(1)->silent);
}

TEST_F(IpmNewsNotificationTest, LockedTagsKeepLaterToastsQuietUntilTheToastGoes) {
  factory.news[kUser] = {Record("a"), Record("b")};
  Connect(kUser, kGui);
  Start();
  ASSERT_EQ(balloons.queued.size(), 1u);
  EXPECT_FALSE(Silent(0));
  Pass();
  // The waiting toast holds the tags of both "a" and "b", so a pass with the same news adds
  // nothing.
  EXPECT_EQ(balloons.queued.size(), 1u);
  EXPECT_TRUE(Traced("ipm content with tag a#" + kUser + " is currently locked out"));

  // An auto-open record makes a toast anyway, a silent one.
  factory.news[kUser].push_back(Record("open", false, false, true));
  Pass();
  ASSERT_EQ(balloons.queued.size(), 2u);
  EXPECT_FALSE(Silent(1));  // "open" itself was not locked yet
  Pass();
  ASSERT_EQ(balloons.queued.size(), 3u);
  // By now "a", "b" and "open" are each held by a waiting toast. The auto-open item still forces a
  // toast, but nothing in it is new, so it is silent.
  EXPECT_TRUE(Silent(2));

  // The toasts leave unshown: their tags unlock.
  balloons.queued.clear();
  EXPECT_TRUE(Traced("Unlock ipm content with tag a#" + kUser));
  factory.news[kUser] = {Record("a")};
  // With its tag unlocked, "a" counts as new again, so the pass queues a toast that is not silent.
  Pass();
  ASSERT_EQ(balloons.queued.size(), 1u);
  EXPECT_FALSE(Silent(0));
}

TEST_F(IpmNewsNotificationTest, TwoGuisOfOneUserTheFirstGetsTheToast) {
  factory.news[kUser] = {Record("a")};
  Connect(kUser, kSecondGui);
  Connect(kUser, kGui);
  Start();
  ASSERT_EQ(balloons.queued.size(), 1u);
  // GUI 2 connected before GUI 1, so the choice follows the id and not the order of connection.
  EXPECT_EQ(balloons.queued[0].balloon.target, kGui);
  EXPECT_NE(balloons.queued[0].balloon.payload.get<IpmNewsItemPayload>(), nullptr);
}

TEST_F(IpmNewsNotificationTest, MergingJoinsUnreadToastsOfOneGuiOnly) {
  // For any kind other than the single-item payload this builds a security toast, and silent is
  // ignored.
  const auto make = [this](GuiId gui, oru::types::serid_t kind, bool silent) {
    bl_lib::BalloonInfo balloon;
    balloon.target = gui;
    if (kind == kIpmNewsItemPayloadSerId) {
      balloon.payload.clone_from(IpmNewsItemPayload{Record("a"), silent}, &setting.allocator);
    } else {
      balloon.payload.clone_from(IpmSecurityNewsPayload{Record("s")}, &setting.allocator);
    }
    return balloon;
  };
  struct Case {
    GuiId older_gui;
    oru::types::serid_t older_kind;
    bool newer_silent;
    bool older_silent;
    bool merged;
    bool silent;
  };
  // The newer toast is silent in every row. Merged with a silent one it stays silent, and merged
  // with a loud one it becomes loud. A different GUI or a security toast is not merged, and the
  // newer toast keeps its flag.
  const Case cases[] = {
      {kGui, kIpmNewsItemPayloadSerId, true, true, true, true},
      {kGui, kIpmNewsItemPayloadSerId, true, false, true, false},
      {kSecondGui, kIpmNewsItemPayloadSerId, true, true, false, true},
      {kGui, kIpmSecurityNewsPayloadSerId, true, false, false, true},
  };
  for (const Case& c : cases) {
    bl_lib::BalloonInfo merged = make(kGui, kIpmNewsItemPayloadSerId, c.newer_silent);
    const bl_lib::BalloonInfo older = make(c.older_gui, c.older_kind, c.older_silent);
    // The first argument is both input and output: it enters as the newer toast and holds the
    // merged one afterwards.
    EXPECT_EQ(balloons.merge(merged, nullptr, older, nullptr), c.merged);
    EXPECT_EQ(merged.payload.get<IpmNewsItemPayload>()->silent, c.silent);
  }
}

TEST_F(IpmNewsNotificationTest, APoppedSecurityToastIsShownForEveryoneAndRemovedOnceRead) {
  factory.news[kUser] = {Record("sec", false, true)};
  factory.news[kOther] = {Record("sec", false, true)};
  Connect(kUser, kGui);
  Connect(kOther, kSecondGui);
  Start();
  ASSERT_EQ(balloons.queued.size(), 2u);
  const bl_lib::UiState ui{kGui, 1, 0};
  ASSERT_TRUE(balloons.Pop(0, &ui));
  EXPECT_EQ(preferences.shown, (std::set<std::string>{"sec"}));
  // The shown mark is kept under one shared name and not under the user's own, which is what makes
  // it count for everyone.
  EXPECT_EQ(preferences.users.count(".SecurityNewsUsers"), 1u);
  EXPECT_TRUE(Traced("Ipm balloon with ipmContentId=sec is sent for userId=" + kUser));
  balloons.queued.clear();
  Pass();
  // Only the first user's toast was popped, but the item is now marked as shown, so the second
  // user gets no new toast either.
  EXPECT_TRUE(balloons.queued.empty());

  factory.news[kUser] = {Record("sec", true, true)};
  Pass();
  Pass();
  // Two passes ran with the item read, yet the toast is removed once, because the removed mark
  // from the first pass stops the second from repeating it.
  EXPECT_EQ(std::count(balloons.removed.begin(), balloons.removed.end(), "HasUnreadSecurityNewsToast" + kUser + "sec"),
            1);
  EXPECT_EQ(preferences.removed, (std::set<std::string>{"sec"}));
}

TEST_F(IpmNewsNotificationTest, PoppedToastsKeepTheirTagsLockedUpToTheHistoryLimit) {
  Connect(kUser, kGui);
  Start();
  const bl_lib::UiState ui{kGui, 1, 0};
  // Runs one time more than the history holds. With a limit of 3 it would pop n0 to n3, and n3
  // would push n0 out, leaving the size at 3.
  for (size_t i = 0; i <= kPoppedNewsHistory; ++i) {
    // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
    // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    std::string id = "n";
    id += std::to_string(i);
    factory.news[kUser] = {Record(id.c_str())};
    Pass();
    ASSERT_EQ(balloons.queued.size(), 1u) << i;
    // Pop takes the toast out of the queue, which the size check above relies on in the next
    // round. The tag stays locked all the same, now through the history.
    ASSERT_TRUE(balloons.Pop(0, &ui));
  }
  EXPECT_EQ(logic->PoppedHistorySize(), kPoppedNewsHistory);
  EXPECT_TRUE(Traced("Unlock ipm content with tag n0#" + kUser));
  EXPECT_FALSE(Traced("Unlock ipm content with tag n1#" + kUser));
  EXPECT_TRUE(Traced("Ui pop ipm balloon about 1 ipm news"));
}

// A UI pops a toast on its own thread while the queue it holds is what a
// pass waits for: the handlers must not wait for the pass.
TEST_F(IpmNewsNotificationTest, AToastPoppedWhileAPassAddsOneIsHandled) {
  struct Case {
    const char* name;
    bool security;
  };
  Connect(kUser, kGui);
  Start();
  for (const Case& c : {Case{"unread news toast", false}, Case{"security news toast", true}}) {
    SCOPED_TRACE(c.name);
    balloons.queued.clear();
    factory.news[kUser] = {Record(c.security ? "s1" : "a1", false, c.security)};
    Pass();
    ASSERT_EQ(balloons.queued.size(), 1u);
    // This copy keeps the owner referenced after the queue is cleared, so the handlers can still
    // be called with it during the next pass.
    const BalloonQueueDouble::Queued first = balloons.queued[0];
    balloons.queued.clear();
    const bl_lib::UiState ui{kGui, 1, 0};
    // Starts as true so that the check below also fails if the hook never runs.
    bool dropped = true;
    // Runs inside AddBalloon, in the middle of the pass, while the handlers are called from a
    // second thread.
    balloons.on_add = [&] {
      std::thread pop([&] {
        dropped = balloons.drop_check(first.balloon, first.owner.get(), &ui);
        balloons.popped(first.balloon, first.owner.get());
      });
      // The pass waits here for the other thread. A handler that waited for the pass would hang
      // the test, not fail it. Joining also makes the write to dropped visible to this thread.
      pop.join();
    };
    factory.news[kUser] = {Record(c.security ? "s2" : "a2", false, c.security)};
    Pass();
    EXPECT_FALSE(dropped);
    // An empty hook proves that the pass really added a toast and that the pop ran inside it.
    EXPECT_EQ(balloons.on_add, nullptr);
  }
  // Two toasts were popped but the history holds one: the security toast is traced as sent and
  // doesn't enter it.
  EXPECT_EQ(logic->PoppedHistorySize(), 1u);
  EXPECT_TRUE(Traced("Ipm balloon with ipmContentId=s1 is sent for userId=" + kUser));
}

TEST_F(IpmNewsNotificationTest, AutoOpenNewsGoOutOnceAnHourAndPlanTheRetry) {
  factory.news[kUser] = {Record("open", false, false, true), Record("plain")};
  Connect(kUser, kGui);
  Start();
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Adds()[0].id, 0x6C39F479u);
  EXPECT_EQ(scheduler.Adds()[0].name, "RetrySendIpmNewsBalloons");
  EXPECT_EQ(scheduler.Adds()[0].persistent, 0u);
  // One hour after the start, 13:00 UTC on the manual clock.
  EXPECT_EQ(scheduler.Adds()[0].start_time, bv_oru::ToBelvokDateTime(kNow + 36'000'000'000));
  EXPECT_TRUE(Traced("There are unread auto-open news. Schedule retry sending balloons"));

  const bl_lib::UiState ui{kGui, 1, 0};
  ASSERT_EQ(balloons.queued.size(), 1u);
  EXPECT_FALSE(balloons.Pop(0, &ui));  // dropped: its auto-open item went to the UI queue
  EXPECT_EQ(ui_queue.added, (std::vector<std::string>{"open 1"}));
  ASSERT_EQ(balloons.queued.size(), 1u);  // the rest, as a new toast
  // With "open" gone, "plain" is the single item left, so the new toast uses the single-item
  // payload.
  EXPECT_NE(balloons.queued[0].balloon.payload.get<IpmNewsItemPayload>(), nullptr);

  // A second one within the hour waits.
  balloons.queued.clear();
  factory.news[kOther] = {Record("open2", false, false, true)};
  Connect(kOther, kSecondGui);
  pool.RunAll();
  ASSERT_FALSE(balloons.queued.empty());
  const bl_lib::UiState other_ui{kSecondGui, 1, 0};
  balloons.Pop(balloons.queued.size() - 1, &other_ui);
  // The wait is shared between users: "open" went to the first user's GUI, and it holds back
  // "open2", which belongs to another user.
  EXPECT_EQ(ui_queue.added.size(), 1u);
  EXPECT_GE(setting.CountContaining("Skip sending auto-open news notification for now because 1 hour has not passed "
                                    "since "),
            1u);

  FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, kRetryNewsBalloonsScheduleId);
  EXPECT_TRUE(Traced("Resend outstanding ipm news notifications by schedule"));
  // 3'600'000 ms is exactly one hour, which is enough. The clock moves before the pool runs, so
  // the scheduled pass already sees the new time.
  clock.Advance(3'600'000);
  balloons.queued.clear();
  pool.RunAll();
  // Goes from the back because Pop erases its entry and the drop check can append new ones;
  // entries at lower indices keep their places.
  for (size_t i = balloons.queued.size(); i > 0; --i) {
    if (balloons.queued[i - 1].balloon.target == kSecondGui) balloons.Pop(i - 1, &other_ui);
  }
  // "open" is not sent again, because toasts aimed at the first GUI are skipped in the loop above.
  EXPECT_EQ(ui_queue.added, (std::vector<std::string>{"open 1", "open2 2"}));
}

TEST_F(IpmNewsNotificationTest, WithoutAGuiStateTheToastsSilenceDecides) {
  factory.news[kUser] = {Record("a")};
  Connect(kUser, kGui);
  Start();
  ASSERT_EQ(balloons.queued.size(), 1u);
  // There is no UI state to ask about, and this first toast is not silent, so it is kept. The
  // silent counterpart is not covered here.
  EXPECT_FALSE(balloons.drop_check(balloons.queued[0].balloon, balloons.queued[0].owner.get(), nullptr));
}

}  // namespace
}  // namespace ipm
