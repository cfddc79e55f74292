#include "ui_bridge/ui_notification_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/balloon_doubles.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/identity_fixture.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"
#include "win32/security/token.h"

namespace ui_bridge {
namespace {

using product_platform::test::LogicTestSetting;
using test::SessionsDouble;
using test::SettingsDouble;
using test::SubscriptionDouble;

std::string Line(const std::string& text) { return "bl\t[uin.UINotificationQueue]\t" + text; }

struct News {
  uint32_t value = 0;
};
ORU_SER_OBJECT(News, 0x0E0E0001);
constinit const oru::SerFieldDescriptor kNewsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(News, value)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(News, "News", kNewsFields);

struct Survey {
  uint32_t value = 0;
};
ORU_SER_OBJECT(Survey, 0x0E0E0002);
constinit const oru::SerFieldDescriptor kSurveyFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(Survey, value)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(Survey, "Survey", kSurveyFields);

const std::string kNews = "[0x0e0e0001] News";

class ClientEvents final
    : public oru::UncountedObjectImpl<bl_lib::IUINotificationSourceEvents, bl_lib::IUINotificationPopEvents> {
 public:
  oru::result_t OnNotificationsAvailable() override {
    ++available;
    return oru::sOk;
  }
  oru::result_t OnNotificationRemoved(uint32_t low, uint32_t, const oru::string8_t& tag) override {
    std::lock_guard lock(m_mutex);
    removed.push_back(std::to_string(low) + ":" + tag.c_str());
    return oru::sOk;
  }
  oru::result_t OnNotificationPopped(const bl_lib::UINotificationItem& item, uint32_t low, uint32_t) override {
    std::lock_guard lock(m_mutex);
    popped.push_back(std::to_string(low) + ":" + item.tag.c_str());
    return oru::sOk;
  }
  std::atomic<uint32_t> available{0};
  std::vector<std::string> removed;
  std::vector<std::string> popped;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class DeciderDouble final : public oru::UncountedObjectImpl<bl_lib::IUINotificationShowDecider> {
 public:
  oru::result_t Decide(const bl_lib::UINotificationItem&, const bl_lib::UiState*, uint32_t* result) override {
    *result = answer.load();
    return oru::sOk;
  }
  std::atomic<uint32_t> answer{0};

 protected:
  void DeleteThis() override {}
};

class UINotificationQueueTest : public win32::test::IdentityFixture {
 protected:
  UINotificationQueueTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &session_events);
    setting.locator.Provide(bl_lib::IUINotificationShowDeciderEventsSubscription::iid, &decider_events);
    setting.core.Provide(product_platform::IUiSessionsProvider::iid, &sessions);
    setting.core.Provide(INotificationSettingsProvider::iid, static_cast<INotificationSettingsProvider*>(&settings));
  }
  ~UINotificationQueueTest() override {
    pool.DropAll();
    if (logic != nullptr) logic->Release();
  }
  void Make(bool with_decider = false) {
    if (with_decider) setting.core.Provide(bl_lib::IUINotificationShowDecider::iid, &decider);
    product_platform::ILogic* made = nullptr;
    kUINotificationQueueRegistration.creator(&made, setting.context);
    logic = static_cast<UINotificationQueue*>(made);
    logic->AcquireDependencies();
    Ask<bl_lib::IUINotificationSourceEventsSubscription>()->Subscribe(
        static_cast<bl_lib::IUINotificationSourceEvents*>(&events));
    Ask<bl_lib::IUINotificationPopEventsSubscription>()->Subscribe(
        static_cast<bl_lib::IUINotificationPopEvents*>(&events));
  }
  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> out;
    EXPECT_EQ(logic->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }
  template <class T>
  void Add(uint32_t value, const char* tag, GuiId gui = GuiId::Any(), bool update = false) {
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(T{value}, &setting.allocator);
    auto queue = Ask<bl_lib::IUINotificationQueue>();
    if (update) {
      queue->AddOrUpdate(holder, nullptr, tag, gui);
    } else {
      queue->Add(holder, nullptr, tag, gui);
    }
    pool.RunAll();
  }
  void Connect(uint64_t gui) {
    UiSessionInfo info;
    info.guiId = GuiId::FromValue(gui);
    static_cast<IUiSessionEvents*>(logic)->OnUiConnected(&info);
  }
  // "tag=value" of the pulled notification, or the failure code.
  std::string Pop(uint64_t gui) {
    bl_lib::UiState ui;
    ui.guiId = GuiId::FromValue(gui);
    bl_lib::UINotificationItem item;
    oru::IObject* callback = nullptr;
    const oru::result_t rc = Ask<bl_lib::IUINotificationSource>()->PopNotification(ui, &item, &callback);
    if (rc != 0) return std::to_string(static_cast<uint32_t>(rc));
    uint32_t value = 0;
    if (const News* n = item.notification.get<News>()) value = n->value;
    if (const Survey* s = item.notification.get<Survey>()) value = s->value;
    return std::string(item.tag.c_str()) + "=" + std::to_string(value);
  }
  int64_t Count(uint64_t gui) {
    uint32_t count = 0;
    const oru::result_t rc = Ask<bl_lib::IUINotificationSource>()->GetNotificationCount(GuiId::FromValue(gui), &count);
    return rc != 0 ? static_cast<int64_t>(rc) : static_cast<int64_t>(count);
  }
  void DecisionChanged() {
    static_cast<bl_lib::IUINotificationShowDeciderEvents*>(logic)->OnDecisionChanged();
    pool.RunAll();
  }

  const std::string kNotFound = std::to_string(0x8000004Cu);
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  SubscriptionDouble<product_platform::IUiSessionEventsSubscription> session_events;
  SubscriptionDouble<bl_lib::IUINotificationShowDeciderEventsSubscription> decider_events;
  SessionsDouble sessions;
  SettingsDouble settings;
  DeciderDouble decider;
  ClientEvents events;
  UINotificationQueue* logic = nullptr;
};

TEST_F(UINotificationQueueTest, TheRecord) {
  EXPECT_EQ(kUINotificationQueueRegistration.clsid, 0x0DA92DF8u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kUINotificationQueueRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0xE504074C}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kUINotificationQueueRegistration.publishedInterfaces),
                                  bl_test::Ids{0x284E189F, 0xEC20C5BC, 0x3E6FA78A}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kUINotificationQueueRegistration.optionalInterfaces),
                                  bl_test::Ids{0x4BA56B13}));
  Make();
  EXPECT_EQ(session_events.Sinks().size(), 1u);
  EXPECT_EQ(decider_events.Sinks().size(), 1u);
}

TEST_F(UINotificationQueueTest, PendingNotificationsGoToTheFirstClientAndThoseForOneClientNowhere) {
  Make();
  Add<News>(1, "any");
  Add<News>(2, "one", GuiId::FromValue(1));
  EXPECT_EQ(events.available.load(), 1u);
  Connect(1);
  EXPECT_TRUE(setting.HasLine(700, Line("Ui connected 1")));
  EXPECT_EQ(events.available.load(), 2u) << "connecting notifies: the queue taken over is not empty";
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(Pop(1), "any=1");
  EXPECT_EQ(events.popped, std::vector<std::string>{"1:any"});
  EXPECT_TRUE(setting.HasLine(700, Line("UI#1 pops notification " + kNews + ", 0 notification left in the queue.")));
  Connect(2);
  EXPECT_TRUE(setting.HasLine(700, Line("Queue is empty, don't need to notify")));
}

TEST_F(UINotificationQueueTest, ATargetedNotificationReachesItsClientOnlyAndASecondDoesNotNotify) {
  Make();
  Connect(1);
  Connect(2);
  Add<News>(1, "a", GuiId::FromValue(2));
  Add<News>(2, "b", GuiId::FromValue(2));
  Add<News>(3, "c", GuiId::FromValue(9));
  EXPECT_EQ(events.available.load(), 1u);
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(Count(2), 2);
}

TEST_F(UINotificationQueueTest, AddOrUpdateReplacesAPostponedItemInPlace) {
  Make(true);
  Connect(1);
  decider.answer = bl_lib::kShowDecisionPostpone;
  Add<News>(1, "n1");
  Add<Survey>(1, "s1");
  EXPECT_EQ(Pop(1), kNotFound);
  EXPECT_EQ(Count(1), 2) << "postponed items are counted";
  Add<News>(2, "n2", GuiId::Any(), true);
  EXPECT_EQ(Count(1), 2) << "replaced, not appended";
  EXPECT_TRUE(setting.HasLine(700, Line("Notification " + kNews + " for UI '1' updated, there are 2 items in the queue now.")));
  decider.answer = bl_lib::kShowDecisionShow;
  DecisionChanged();
  EXPECT_EQ(Pop(1), "n2=2") << "the replaced item kept its place";
  EXPECT_EQ(Pop(1), "s1=1");
}

TEST_F(UINotificationQueueTest, RemoveByTagLeavesPostponedItemsAndAlwaysTellsTheSinks) {
  Make(true);
  Connect(1);
  decider.answer = bl_lib::kShowDecisionPostpone;
  Add<News>(1, "t");
  EXPECT_EQ(Pop(1), kNotFound);
  decider.answer = bl_lib::kShowDecisionShow;
  Add<Survey>(2, "t");
  Ask<bl_lib::IUINotificationQueue>()->RemoveByTag("t", GuiId::Any());
  Ask<bl_lib::IUINotificationQueue>()->RemoveByTag("none", GuiId::FromValue(1));
  Ask<bl_lib::IUINotificationQueue>()->RemoveByTag("", GuiId::Any());
  pool.RunAll();
  EXPECT_EQ(events.removed, (std::vector<std::string>{std::to_string(0xFFFFFFFEu) + ":t", "1:none"}));
  EXPECT_TRUE(setting.HasLine(700, Line("UI notification: t is removed")));
  EXPECT_EQ(Count(1), 1) << "the postponed one stays";
}

TEST_F(UINotificationQueueTest, HiddenKindsAreNotPublishedAndSettingsFilterAtPull) {
  Make();
  Connect(1);
  settings.SetTray(0x0E0E0001, false);
  Add<News>(1, "hidden");
  EXPECT_TRUE(setting.HasLine(700, Line("Notification - hidden is hidden. skip publishing")));
  EXPECT_EQ(Count(1), 0);
  settings.SetTray(0x0E0E0001, true);
  Add<News>(2, "later");
  settings.SetTray(0x0E0E0001, false);
  EXPECT_EQ(Pop(1), kNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Notification " + kNews + " is dropped by notification settings")));
  // A failing settings call lets the notification through.
  settings.SetFailing(0x0E0E0001);
  Add<News>(3, "through");
  EXPECT_EQ(Pop(1), "through=3");
}

TEST_F(UINotificationQueueTest, DecisionsAtPullAndTheirReevaluation) {
  Make(true);
  Connect(1);
  decider.answer = bl_lib::kShowDecisionPostpone;
  Add<News>(1, "a");
  Add<Survey>(2, "b");
  EXPECT_EQ(Pop(1), kNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Notification " + kNews + " is postponed by BL, 1 notifications postponed for UI#1")));
  const uint32_t notices = events.available.load();
  decider.answer = bl_lib::kShowDecisionDrop;
  DecisionChanged();
  EXPECT_TRUE(setting.HasLine(700, Line("Queue for gui 1 has 2 postponed notifications")));
  EXPECT_TRUE(setting.HasLine(700, Line("Postponed notification " + kNews + " for UI '1' is dropped")));
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(events.available.load(), notices);
  Add<News>(3, "c");
  EXPECT_EQ(Pop(1), kNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Notification " + kNews + " is dropped by BL")));
}

TEST_F(UINotificationQueueTest, UnknownClientsAndOtherSessionsAreRefused) {
  Make();
  Connect(1);
  Add<News>(1, "a");
  EXPECT_EQ(Pop(5), kNotFound);
  EXPECT_TRUE(setting.HasLine(500, Line("Unknown client. GUI id: 5")));
  EXPECT_EQ(setting.CountContaining("FindClientQueue(uiState.guiId, clientQueuePtr)"), 1u);
  EXPECT_EQ(Count(5), oru::eNotFound);
  EXPECT_EQ(setting.CountContaining("FindClientQueue(guiId, clientQueuePtr)"), 1u);
  win32::HANDLE token = TokenOf(User(u"u2", 1502), 2);
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  EXPECT_EQ(Pop(1), std::to_string(0x80000045u));
  EXPECT_EQ(Count(1), oru::eAccessDenied);
  EXPECT_TRUE(setting.HasLine(300, Line("UI#1 is refused: the caller is in session 2")));
  win32::RevertToSelf();
  win32::CloseHandle(token);
  EXPECT_EQ(Count(1), 1);
  UiSessionInfo info;
  info.guiId = GuiId::FromValue(1);
  static_cast<IUiSessionEvents*>(logic)->OnUiDisconnected(&info);
  EXPECT_EQ(Count(1), oru::eNotFound);
}

}  // namespace
}  // namespace ui_bridge
