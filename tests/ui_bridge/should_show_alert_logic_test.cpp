/*
 * Tests a logic that decides whether an alert is shown. It asks the query event's subscribers
 * first, then the registered decision makers in order, then the notification settings, and the
 * first of these to settle the matter ends the search. A maker may also postpone, which blocks the
 * asking thread until the maker lets go or the product's stop event cancels the wait; those tests
 * ask from other threads. The fixture owns the doubles for all these parties, and the logic must
 * be released before the makers it knows by plain pointer are destroyed.
 */
#include "ui_bridge/should_show_alert_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/alert_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/object_impl.h"
#include "ui_bridge/modern_alert_handles.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::FakeDecisionMaker;

// The one answer for every cancelled case below: an observer cancelled beforehand, a stop event
// during or before the wait, and a core that is already stopping.
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
// The id carried by the fixture's alert view and the key under which the notification settings are
// asked. A tray entry with this id therefore decides about the fixture's alert.
constexpr oru::types::serid_t kRequestSerId = 0x0BAD0001;

std::string Line(const std::string& text) { return "bl\t[ShouldShowAlertLogic]\t" + text; }

// The notification settings as the decision asks them: IsEnabled answers
// per id, unknown ids 0x8000004C.
class SettingsDouble final : public oru::UncountedObjectImpl<INotificationSettingsProvider, INotificationSettings> {
 public:
  INotificationSettings* GetNotificationSettings(uint32_t reserved) override {
    last_argument = reserved;
    // One object plays both the provider and the settings. It adds a reference because the caller
    // receives one of its own to release.
    AddRef();
    return this;
  }
  oru::result_t SetVisibility(uint32_t, uint32_t, bool) override { return oru::eNotImplemented; }
  oru::result_t IsEnabled(uint32_t id, uint32_t kind, bool* enabled) override {
    // Fails the test if the logic asks about any place other than the tray.
    EXPECT_EQ(kind, kNotificationTray);
    const auto it = tray.find(id);
    if (it == tray.end()) {
      *enabled = false;
      // An unknown id reports false together with an error. A logic that read only the flag would
      // hide such an alert, while the tests expect it to be shown.
      return oru::eNotFound;
    }
    *enabled = it->second;
    return oru::sOk;
  }
  oru::result_t GetNotificationValue(uint32_t, uint32_t*) override { return oru::eNotImplemented; }

  std::map<uint32_t, bool> tray;
  uint32_t last_argument = 0;

 protected:
  void DeleteThis() override {}
};

// A subscriber of the four events the decision fires.
class DecisionEvents final : public oru::UncountedObjectImpl<IAlertShowQueryEvents, IAlertShowDecisionStartingEvents,
                                                             IAlertDefaultActionEvents, IAlertWillBeShownEvents> {
 public:
  oru::result_t OnAlertShowQuery(const TaskDescriptor*, const AlertRequestView*) override {
    ++queries;
    return query_answer;
  }
  bool OnAlertShowDecisionStarting(const TaskDescriptor*, const AlertRequestView*) override {
    ++starting;
    return false;
  }
  bool OnAlertDefaultAction(const TaskDescriptor*, const AlertRequestView*) override {
    ++default_actions;
    return false;
  }
  void OnAlertWillBeShown(const TaskDescriptor*, const AlertRequestView*) override { ++will_be_shown; }

  // The default leaves the decision to the makers; a test sets 0 to let the subscriber settle it.
  oru::result_t query_answer = product_platform::kEventNotHandled;
  // The counters are atomic because the postponement tests fire these events from threads started
  // with std::async.
  std::atomic<uint32_t> queries{0};
  std::atomic<uint32_t> starting{0};
  std::atomic<uint32_t> default_actions{0};
  std::atomic<uint32_t> will_be_shown{0};

 protected:
  void DeleteThis() override {}
};

class ShouldShowAlertLogicTest : public ::testing::Test {
 protected:
  ShouldShowAlertLogicTest() {
    // The provider must be known to the core before AcquireDependencies below is called.
    setting.core.Provide(INotificationSettingsProvider::iid, static_cast<INotificationSettingsProvider*>(&settings));
    product_platform::ILogic* made = nullptr;
    kShouldShowAlertLogicRegistration.creator(&made, setting.context);
    logic = static_cast<ShouldShowAlertLogic*>(made);
    logic->AcquireDependencies();
    // Each cast picks the base that belongs to the event. The four interfaces lie at different
    // addresses within the one subscriber.
    bus[IAlertShowQueryEvents::iid]->Subscribe(static_cast<IAlertShowQueryEvents*>(&subscriber));
    bus[IAlertShowDecisionStartingEvents::iid]->Subscribe(static_cast<IAlertShowDecisionStartingEvents*>(&subscriber));
    bus[IAlertDefaultActionEvents::iid]->Subscribe(static_cast<IAlertDefaultActionEvents*>(&subscriber));
    bus[IAlertWillBeShownEvents::iid]->Subscribe(static_cast<IAlertWillBeShownEvents*>(&subscriber));
    task.first = u"vpn.wifi.alert";
  }
  ~ShouldShowAlertLogicTest() override {
    // Callbacks that a maker still keeps are let go without resuming, before the logic they came
    // from is released.
    for (auto& maker : makers) maker->ResumeAll(true);
    logic->Release();
  }

  IAlertShowDecisionMakerRegistry* Registry() { return logic; }
  IShouldShowAlert* Decision() { return logic; }
  // The registry receives a plain pointer and the caller a reference. Holding the maker through
  // unique_ptr keeps both valid when the vector grows.
  FakeDecisionMaker& AddMaker(uint32_t decision) {
    makers.push_back(std::make_unique<FakeDecisionMaker>(decision));
    EXPECT_EQ(Registry()->AddDecisionMaker(makers.back().get()), 0);
    return *makers.back();
  }
  // With no observer given, a fresh one that has not been cancelled is made and held until the
  // call returns. Only tests that cancel need to pass their own.
  oru::result_t Ask(IAlertPostponeObserver* observer = nullptr) {
    oru::objptr_t<SimpleAlertPostponeObserver> own;
    if (observer == nullptr) {
      own = oru::objptr_t<SimpleAlertPostponeObserver>(new SimpleAlertPostponeObserver());
      observer = own.get();
    }
    return Decision()->ShouldShowAlert(&task, &view, observer);
  }
  void Stop() {
    // Fires the event over the bus, so the stop reaches the logic through its own subscription.
    product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }

  LogicTestSetting setting;
  SettingsDouble settings;
  DecisionEvents subscriber;  // outlives the dispatchers
  EventBus bus{setting.locator,
               {IAskActionShowVetoEvents::iid, bl_lib::IProductGoingToStopEvents::iid, IAlertShowQueryEvents::iid,
                IAlertShowDecisionStartingEvents::iid, IAlertDefaultActionEvents::iid, IAlertWillBeShownEvents::iid}};
  std::vector<std::unique_ptr<FakeDecisionMaker>> makers;
  ShouldShowAlertLogic* logic = nullptr;
  TaskDescriptor task;
  uint32_t request_value = 0;
  // Holds the address of request_value, which is declared above it for that reason.
  AlertRequestView view{&request_value, kRequestSerId};
};

TEST_F(ShouldShowAlertLogicTest, TheRecordAndTheSubscriptions) {
  const auto& record = kShouldShowAlertLogicRegistration;
  EXPECT_EQ(record.clsid, 0x5D673CCDu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.requiredInterfaces), bl_test::Ids{0xE27752AF}));
  // Exactly two ids are read from the plain pointer, so the record's array must hold at least that
  // many.
  EXPECT_EQ(std::vector<uint32_t>(record.exclusiveInterfaces, record.exclusiveInterfaces + 2),
            (std::vector<uint32_t>{0xBCCF06D1, 0x5436DBE6}));
  EXPECT_EQ(std::vector<uint32_t>(record.subscribedEvents, record.subscribedEvents + 2),
            (std::vector<uint32_t>{0x728C0726, 0x3483E482}));
  EXPECT_EQ(std::vector<uint32_t>(record.firedEvents, record.firedEvents + 4),
            (std::vector<uint32_t>{0xC43AC8A9, 0x6D104E80, 0x493E269F, 0x978DDB6C}));
  EXPECT_EQ(bus.Sinks(IAskActionShowVetoEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
}

TEST_F(ShouldShowAlertLogicTest, MakersAreAskedInOrderUntilOneHasAnOpinion) {
  FakeDecisionMaker& first = AddMaker(kAlertMakerNoOpinion);
  FakeDecisionMaker& second = AddMaker(kAlertMakerHide);
  FakeDecisionMaker& third = AddMaker(kAlertMakerShow);
  EXPECT_TRUE(setting.HasLine(800, Line("Decision makers: 3")));
  // A hiding maker does not give a plain refusal but the code that asks for the default action,
  // traced as 0x21910001. The default action event fires and the event for a shown alert does not.
  EXPECT_EQ(Ask(), kAlertUseDefaultAction);
  EXPECT_EQ(first.Decides(), 1u);
  EXPECT_EQ(second.Decides(), 1u);
  EXPECT_EQ(third.Decides(), 0u) << "not asked after the deciding one";
  EXPECT_EQ(subscriber.default_actions.load(), 1u);
  EXPECT_EQ(subscriber.starting.load(), 1u);
  EXPECT_EQ(subscriber.will_be_shown.load(), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Alert will not be shown due to deciders, using a default action")));
  EXPECT_TRUE(setting.HasLine(700, Line("Should not show alert, result is: 0x21910001")));
}

TEST_F(ShouldShowAlertLogicTest, WithoutAnOpinionTheAlertIsShownByDefault) {
  // The first round has no makers and the second has two without an opinion. Both end the same
  // way, so an empty registry equals one where nobody decides.
  for (const size_t count : {0u, 2u}) {
    for (size_t i = makers.size(); i < count; ++i) AddMaker(kAlertMakerNoOpinion);
    setting.tracer.ClearRecords();
    EXPECT_EQ(Ask(), 0) << count;
    EXPECT_TRUE(setting.HasLine(700, Line("Alert will be shown by default (no any forced decisions)")));
    EXPECT_TRUE(setting.HasLine(700, Line("Alert will be shown because it's not hidden by notification settings")));
  }
  EXPECT_EQ(subscriber.will_be_shown.load(), 2u);
  EXPECT_EQ(settings.last_argument, kNotificationSettingsArgument);
}

TEST_F(ShouldShowAlertLogicTest, AQuerySubscriberAnsweringZeroDecides) {
  subscriber.query_answer = 0;
  FakeDecisionMaker& maker = AddMaker(kAlertMakerShow);
  // Three results must be kept apart: 0 shows the alert, 1 means a subscriber settled it, and
  // kAlertUseDefaultAction means a maker or the settings hid it.
  EXPECT_EQ(Ask(), 1);
  EXPECT_EQ(maker.Decides(), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Alert will not be shown, decided via a subscriber")));
  // Any other answer goes on to the makers.
  subscriber.query_answer = 5;
  EXPECT_EQ(Ask(), 0);
  EXPECT_EQ(maker.Decides(), 1u);
}

TEST_F(ShouldShowAlertLogicTest, TheNotificationSettingsHideOnlyAKnownIdTurnedOffInTheTray) {
  struct Case {
    const char* name;
    std::map<uint32_t, bool> tray;
    oru::result_t expected;
  };
  const Case cases[] = {
      {"hidden in the tray", {{kRequestSerId, false}}, kAlertUseDefaultAction},
      {"shown in the tray", {{kRequestSerId, true}}, 0},
      {"unknown id", {}, 0},
  };
  for (const Case& c : cases) {
    settings.tray = c.tray;
    EXPECT_EQ(Ask(), c.expected) << c.name;
  }
  EXPECT_TRUE(
      setting.HasLine(700, Line("Alert will not be shown due to notification settings, using a default action")));
  // The count covers all three cases. Only the one turned off in the tray adds to it.
  EXPECT_EQ(subscriber.default_actions.load(), 1u);
}

// The maker postpones twice and passes the third time, so it is asked three times. Each pass is
// followed by a decision round, which gives three decisions for two waits.
TEST_F(ShouldShowAlertLogicTest, APostponedAlertIsDecidedAfterAPassWithoutPostponement) {
  FakeDecisionMaker& maker = AddMaker(kAlertMakerNoOpinion);
  maker.PostponeTimes(2);
  std::promise<void> postponed_twice;
  std::atomic<int> postpones{0};
  maker.SetDuringPostpone([&] {
    // The test is for exactly 2 because a promise may be set only once.
    if (++postpones == 2) postponed_twice.set_value();
  });
  // Ask blocks while the maker postpones, so it runs on another thread and this one plays the part
  // that resumes it.
  auto asked = std::async(std::launch::async, [&] { return Ask(); });
  // Resume once: the makers are asked again and postpone again.
  while (maker.Kept() == 0) std::this_thread::yield();
  // Resuming before the maker holds a callback would find nothing to wake, hence the spin on Kept
  // above.
  maker.ResumeAll();
  postponed_twice.get_future().wait();
  // This time the maker lets the callback go without resuming.
  maker.ResumeAll(true);
  EXPECT_EQ(asked.get(), 0);
  EXPECT_EQ(maker.Postpones(), 3u) << "asked after every wake-up";
  EXPECT_EQ(maker.Decides(), 3u) << "decided after each wait and after the pass without postponement";
  EXPECT_EQ(setting.CountLine(Line("Alert was postponed")), 2u);
}

TEST_F(ShouldShowAlertLogicTest, GoingToStopWakesEveryWaitingAlertCancelled) {
  FakeDecisionMaker& maker = AddMaker(kAlertMakerNoOpinion);
  maker.PostponeTimes(2);
  auto one = std::async(std::launch::async, [&] { return Ask(); });
  auto two = std::async(std::launch::async, [&] { return Ask(); });
  while (maker.Kept() < 2) std::this_thread::yield();
  // Sent only when both callbacks are kept, so that two alerts really are waiting and one event
  // has to wake both.
  Stop();
  EXPECT_EQ(one.get(), kOperationCancelled);
  EXPECT_EQ(two.get(), kOperationCancelled);
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel all active async alerts")));
  // Postponed after the stop: it does not wait.
  maker.PostponeTimes(1);
  // Called on the test's own thread: the stop is remembered, so this returns at once. If it
  // waited, nobody would be left to resume it.
  EXPECT_EQ(Ask(), kOperationCancelled);
}

TEST_F(ShouldShowAlertLogicTest, ACancelledAlertIsNotDecided) {
  FakeDecisionMaker& maker = AddMaker(kAlertMakerShow);
  const oru::objptr_t<SimpleAlertPostponeObserver> observer(new SimpleAlertPostponeObserver());
  observer->Cancel();
  EXPECT_EQ(Ask(observer.get()), kOperationCancelled);
  EXPECT_EQ(maker.Decides(), 0u);
  setting.core.SetStopping(true);
  // This observer is fresh, so the cancellation comes from the core's stopping state alone.
  EXPECT_EQ(Ask(), kOperationCancelled);
}

// From the cases, 2 passes the question on, 0 hides and 1 shows. {2, 0, 1} is settled by the 0 and
// gives false, {1, 0} by the 1 and gives true, and without a deciding maker the alert is shown.
TEST_F(ShouldShowAlertLogicTest, TheVetoAsksTheMakersOnly) {
  struct Case {
    std::vector<uint32_t> decisions;
    bool shown;
  };
  const Case cases[] = {
      {{}, true},
      {{2, 2}, true},
      {{2, 0, 1}, false},
      {{1, 0}, true},
  };
  // Would hide the alert if the settings were asked; the cases that expect true show that the veto
  // leaves them out.
  settings.tray = {{kRequestSerId, false}};
  for (const Case& c : cases) {
    // Makers can only be added, so each case needs a new logic. The old one is released before its
    // makers are destroyed, since it knows them by plain pointer.
    logic->Release();
    makers.clear();
    product_platform::ILogic* made = nullptr;
    kShouldShowAlertLogicRegistration.creator(&made, setting.context);
    logic = static_cast<ShouldShowAlertLogic*>(made);
    for (const uint32_t d : c.decisions) AddMaker(d);
    EXPECT_EQ(static_cast<IAskActionShowVetoEvents*>(logic)->ShouldShowAskAction(7, nullptr), c.shown);
  }
  EXPECT_EQ(subscriber.queries.load(), 0u) << "no event takes part";
  EXPECT_EQ(subscriber.default_actions.load(), 0u);
}

TEST_F(ShouldShowAlertLogicTest, WithoutNotificationSettingsNothingIsHidden) {
  settings.tray = {{kRequestSerId, false}};
  // Shows first that the tray entry does hide the alert, so that the change of answer below is due
  // to the absent provider.
  EXPECT_EQ(Ask(), kAlertUseDefaultAction);
  logic->Release();
  setting.core.Provide(INotificationSettingsProvider::iid, nullptr);
  product_platform::ILogic* made = nullptr;
  kShouldShowAlertLogicRegistration.creator(&made, setting.context);
  logic = static_cast<ShouldShowAlertLogic*>(made);
  // The new logic has no settings to ask, and the same alert is now shown.
  EXPECT_EQ(Ask(), 0);
}

TEST_F(ShouldShowAlertLogicTest, ANullMakerIsRefused) {
  EXPECT_EQ(Registry()->AddDecisionMaker(nullptr), oru::eInvalidArgument);
  EXPECT_TRUE(setting.HasLine(300, Line("A decision maker that does not exist is not added")));
  // Asking afterwards still works, so the refused null did not enter the list.
  EXPECT_EQ(Ask(), 0);
}

}  // namespace
}  // namespace ui_bridge
