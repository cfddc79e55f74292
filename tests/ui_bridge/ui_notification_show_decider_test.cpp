#include "ui_bridge/ui_notification_show_decider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "doubles/balloon_doubles.h"
#include "doubles/logic_test_core.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"

namespace ui_bridge {
namespace {

using product_platform::test::LogicTestSetting;
using test::SubscriptionDouble;

std::string Line(const std::string& text) { return "bl\t[uin.UINotificationShowDecider]\t" + text; }

struct Kind {
  uint32_t value = 0;
};
ORU_SER_OBJECT(Kind, 0x0DEC0001);
constinit const oru::SerFieldDescriptor kKindFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(Kind, value)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(Kind, "Kind", kKindFields);

// A decision maker of both kinds with one answer.
class MakerDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonShowDecisionMaker,
                                                          bl_lib::IUINotificationShowDecisionMaker> {
 public:
  explicit MakerDouble(uint32_t a = 0) : answer(a) {}
  oru::result_t Decide(const bl_lib::BalloonInfo&, const bl_lib::UiState*, bool reevaluation,
                       uint32_t* result) override {
    ++asked;
    last_reevaluation = reevaluation;
    *result = answer;
    return oru::sOk;
  }
  oru::result_t Decide(const bl_lib::UINotificationItem&, const bl_lib::UiState*, uint32_t* result) override {
    ++asked;
    *result = answer;
    return oru::sOk;
  }
  uint32_t answer;
  uint32_t asked = 0;
  bool last_reevaluation = false;

 protected:
  void DeleteThis() override {}
};

class QueueEventsDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonShowAggregatedDeciderEvents,
                                                                bl_lib::IUINotificationShowDeciderEvents> {
 public:
  oru::result_t OnDecisionChanged() override {
    ++changes;
    return oru::sOk;
  }
  std::atomic<uint32_t> changes{0};

 protected:
  void DeleteThis() override {}
};

class UINotificationShowDeciderTest : public ::testing::Test {
 protected:
  UINotificationShowDeciderTest() {
    product_platform::ILogic* made = nullptr;
    kUINotificationShowDeciderRegistration.creator(&made, setting.context);
    logic = static_cast<UINotificationShowDecider*>(made);
  }
  ~UINotificationShowDeciderTest() override { logic->Release(); }

  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> out;
    EXPECT_EQ(logic->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }
  uint32_t DecideBalloon(bool with_payload = true) {
    bl_lib::BalloonInfo balloon;
    if (with_payload) balloon.payload.clone_from(Kind{}, &setting.allocator);
    uint32_t result = 9;
    EXPECT_EQ(Ask<bl_lib::IBalloonShowAggregatedDecider>()->Decide(balloon, nullptr, true, &result), 0);
    return result;
  }
  uint32_t DecideNotification() {
    bl_lib::UINotificationItem item;
    item.notification.clone_from(Kind{}, &setting.allocator);
    uint32_t result = 9;
    EXPECT_EQ(Ask<bl_lib::IUINotificationShowDecider>()->Decide(item, nullptr, &result), 0);
    return result;
  }

  LogicTestSetting setting;
  SubscriptionDouble<bl_lib::IDecisionMakerEventsSubscription> balloon_events;
  SubscriptionDouble<bl_lib::IDecisionMakerEventsSubscription> uin_events;
  MakerDouble maker;
  MakerDouble postpone{1};
  QueueEventsDouble balloon_queue;
  QueueEventsDouble uin_queue;
  UINotificationShowDecider* logic = nullptr;
};

TEST_F(UINotificationShowDeciderTest, TheLargestAnswerWinsAndADropEndsTheWalk) {
  struct Case {
    std::vector<uint32_t> answers;
    uint32_t result;
    std::vector<uint32_t> asked;
  };
  const std::vector<Case> cases = {
      {{}, 0, {}}, {{1, 2, 0}, 2, {1, 1, 0}}, {{0, 1}, 1, {1, 1}}, {{3, 1}, 3, {1, 1}}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<MakerDouble>> makers;
    auto registry = Ask<bl_lib::IBalloonShowDecisionMakerRegistry>();
    for (const uint32_t a : c.answers) {
      makers.push_back(std::make_unique<MakerDouble>(a));
      EXPECT_EQ(registry->AddDecisionMaker(static_cast<bl_lib::IBalloonShowDecisionMaker*>(makers.back().get()),
                                           nullptr),
                0);
    }
    EXPECT_EQ(DecideBalloon(), c.result);
    for (size_t i = 0; i < makers.size(); ++i) EXPECT_EQ(makers[i]->asked, c.asked[i]);
    EXPECT_TRUE(setting.HasLine(800, Line("Deciding for 0x0dec0001, has " + std::to_string(c.answers.size()) +
                                          " deciders")));
    EXPECT_TRUE(setting.HasLine(700, Line("Decision for balloon 0xdec0001 is " + std::to_string(c.result))));
    for (auto& m : makers) registry->RemoveDecisionMaker(static_cast<bl_lib::IBalloonShowDecisionMaker*>(m.get()));
  }
  // A balloon without payload is asked about as id 0.
  EXPECT_EQ(DecideBalloon(false), 0u);
  EXPECT_TRUE(setting.HasLine(800, Line("Deciding for 0x00000000, has 0 deciders")));
}

TEST_F(UINotificationShowDeciderTest, TheTwoKindsKeepTheirOwnLists) {
  Ask<bl_lib::IUINotificationShowDecisionMakerRegistry>()->AddDecisionMaker(
      static_cast<bl_lib::IUINotificationShowDecisionMaker*>(&postpone), nullptr);
  EXPECT_EQ(DecideNotification(), 1u);
  EXPECT_EQ(DecideBalloon(), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Decision for UI notification 0xdec0001 is 1")));
}

TEST_F(UINotificationShowDeciderTest, ChangesOfSubscribedMakersReachTheQueuesOfTheirKind) {
  Ask<bl_lib::IBalloonShowAggregatedDeciderEventsSubscription>()->Subscribe(
      static_cast<bl_lib::IBalloonShowAggregatedDeciderEvents*>(&balloon_queue));
  Ask<bl_lib::IUINotificationShowDeciderEventsSubscription>()->Subscribe(
      static_cast<bl_lib::IUINotificationShowDeciderEvents*>(&uin_queue));
  auto balloons = Ask<bl_lib::IBalloonShowDecisionMakerRegistry>();
  auto uins = Ask<bl_lib::IUINotificationShowDecisionMakerRegistry>();
  balloons->AddDecisionMaker(static_cast<bl_lib::IBalloonShowDecisionMaker*>(&maker), &balloon_events);
  uins->AddDecisionMaker(static_cast<bl_lib::IUINotificationShowDecisionMaker*>(&maker), &uin_events);
  EXPECT_TRUE(setting.HasLine(800, Line("Subscribing to decision maker events")));
  ASSERT_EQ(balloon_events.Sinks().size(), 1u);
  ASSERT_EQ(uin_events.Sinks().size(), 1u);
  balloon_events.First<bl_lib::IBalloonShowDecisionMakerEvents>()->OnDecisionChanged();
  EXPECT_EQ(balloon_queue.changes.load(), 1u);
  EXPECT_EQ(uin_queue.changes.load(), 0u);
  uin_events.First<bl_lib::IUINotificationShowDecisionMakerEvents>()->OnDecisionChanged();
  EXPECT_EQ(uin_queue.changes.load(), 1u);
  // Removed: unsubscribed, its changes no longer reach anyone.
  balloons->RemoveDecisionMaker(static_cast<bl_lib::IBalloonShowDecisionMaker*>(&maker));
  EXPECT_TRUE(setting.HasLine(800, Line("Unsubcribed from decision maker events")));
  EXPECT_TRUE(balloon_events.Sinks().empty());
  EXPECT_EQ(DecideBalloon(), 0u);
  EXPECT_EQ(maker.asked, 0u);
  uins->RemoveDecisionMaker(static_cast<bl_lib::IUINotificationShowDecisionMaker*>(&maker));
}

TEST_F(UINotificationShowDeciderTest, AFailingSubscriptionThrowsAndTheMakerIsNotAdded) {
  SubscriptionDouble<bl_lib::IDecisionMakerEventsSubscription>& events = balloon_events;
  events.fail = oru::eUnexpected;
  MakerDouble& drop = postpone;
  drop.answer = 2;
  try {
    Ask<bl_lib::IBalloonShowDecisionMakerRegistry>()->AddDecisionMaker(
        static_cast<bl_lib::IBalloonShowDecisionMaker*>(&drop), &events);
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 107u);
  }
  EXPECT_EQ(DecideBalloon(), 0u);
  // Removing one never added only traces.
  Ask<bl_lib::IBalloonShowDecisionMakerRegistry>()->RemoveDecisionMaker(
      static_cast<bl_lib::IBalloonShowDecisionMaker*>(&drop));
  EXPECT_EQ(setting.CountContaining("Removed decision maker: p = 0x"), 1u);
}

}  // namespace
}  // namespace ui_bridge
