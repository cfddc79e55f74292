/*
 * Tests the path of a balloon from a producer to the UI client that pulls it. Adding a balloon
 * posts work to a fake pool; running the pool puts the balloon into the queue of each bound
 * client, or into a default queue while there is none. A pull then applies target, settings, drop
 * slots and deciders, so a balloon that was queued can still be dropped or postponed there.
 * Showing is also gated by time after boot or wake-up, which the timing tests step through with a
 * manual clock and a second thread. The logic has to be made after its services are provided and
 * released before they go.
 */
#include "ui_bridge/balloon_queue.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/first_start/os_upgrade.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/balloon_doubles.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/identity_fixture.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

using bl_lib::BalloonInfo;
using bl_lib::UiState;
using product_platform::test::LogicTestSetting;
using test::BalloonClientDouble;
using test::SessionsDouble;
using test::SettingsDouble;
using test::SubscriptionDouble;
using test::UptimeDouble;

// A minimal payload whose single number identifies a balloon in the checks. Its published
// descriptor gives the queue a type to copy and a name for its traces.
struct TestPayload {
  uint32_t value = 0;
};
ORU_SER_OBJECT(TestPayload, 0x0BA11001);
constinit const oru::SerFieldDescriptor kTestPayloadFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(TestPayload, value)), oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(TestPayload, "TestPayload", kTestPayloadFields);

// A kind the name table does not know: its id is {value:type}.
constexpr uint32_t kKind = 0x00050001;
// As the traces print it: 0x00050001 is 5 * 65536 + 1 = 327681, and the payload's published type
// name follows the colon.
const std::string kId = "{7:327681}:TestPayload";
constexpr uint64_t kSecond = 10000000;  // in 100-ns units

std::string Line(const std::string& text) { return "bl\t[BalloonQueue]\t" + text; }

// Gives one preset answer to every question, so a test can change the verdict between adding and
// pulling. It is a fixture member and not reference counted.
class DeciderDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonShowAggregatedDecider> {
 public:
  oru::result_t Decide(const BalloonInfo&, const UiState* ui, bool reevaluation, uint32_t* result) override {
    ++asked;
    // A re-evaluation is not made on behalf of a particular client, so there must be no UI state
    // with it.
    if (reevaluation) {
      EXPECT_EQ(ui, nullptr);
    }
    *result = answer.load();
    return oru::sOk;
  }
  std::atomic<uint32_t> answer{0};
  std::atomic<uint32_t> asked{0};

 protected:
  // The fixture owns the object, so there is nothing to free here.
  void DeleteThis() override {}
};

// Wires the logic to doubles but leaves its creation to Make, so that a test can first change what
// the services answer.
class BalloonQueueTest : public win32::test::IdentityFixture {
 protected:
  // The factory goes into the locator before the thread pool is created from it, so that work
  // posted by the logic ends up in the fake pool and waits there for RunAll. Session events, power
  // saving, decider events and uptime come from the locator; the session list and the settings
  // come from the core.
  BalloonQueueTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &session_events);
    setting.locator.Provide(bl_lib::IPowerSaveModeSubscription::iid, &power_save);
    setting.locator.Provide(bl_lib::IBalloonShowAggregatedDeciderEventsSubscription::iid, &decider_events);
    setting.locator.Provide(system_services::ISystemUptime::iid, &uptime);
    setting.core.Provide(product_platform::IUiSessionsProvider::iid, &sessions);
    setting.core.Provide(INotificationSettingsProvider::iid, static_cast<INotificationSettingsProvider*>(&settings));
  }
  // Pending work is dropped before the logic is released, so no task runs on it afterwards. The
  // second drop takes what the release or the removal of the pool may have posted. The logic is
  // null in a test that did not make one or has released it itself.
  ~BalloonQueueTest() override {
    pool.DropAll();
    if (logic != nullptr) logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void Make(bool with_decider = false) {
    // The decider is optional and has to be provided before the logic is created and acquires its
    // dependencies. Without it no balloon is postponed or dropped by a decision.
    if (with_decider) setting.core.Provide(bl_lib::IBalloonShowAggregatedDecider::iid, &decider);
    product_platform::ILogic* made = nullptr;
    kBalloonQueueRegistration.creator(&made, setting.context);
    logic = static_cast<BalloonQueue*>(made);
    logic->AcquireDependencies();
    // From here on the client double counts the notices and records the removed tags.
    ASSERT_EQ(Ask<bl_lib::IBalloonSourceEventsSubscription>()->Subscribe(&client), 0);
  }
  // Goes through QueryInterface, as producers and clients do, so each use also checks that the
  // logic exposes the interface.
  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> out;
    EXPECT_EQ(logic->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }
  BalloonInfo Balloon(uint32_t value, const char* tag = "", GuiId target = GuiId::Invalid()) {
    BalloonInfo info;
    info.notificationType = kKind;
    // The payload is cloned with the setting's allocator, because the temporary is gone at the end
    // of this statement.
    info.payload.clone_from(TestPayload{value}, &setting.allocator);
    info.toast.tag = tag;
    info.target = target;
    return info;
  }
  // Adding just posts the work. RunAll carries it out on the calling thread, so the balloon is in
  // its queues when this returns.
  void Add(const BalloonInfo& info) {
    Ask<bl_lib::IBalloonQueue>()->AddBalloon(info, nullptr);
    pool.RunAll();
  }
  // Calls the handler directly, as the session event source would. Besides binding the client's
  // queue, a connection allows balloons to be shown, which is why the timing tests avoid it in
  // their setup.
  void Connect(uint64_t gui) {
    UiSessionInfo info;
    info.processId = 10;
    info.guiId = GuiId::FromValue(gui);
    static_cast<IUiSessionEvents*>(logic)->OnUiConnected(&info);
  }
  // The pulled balloon's payload value, or the pull's failure code.
  int64_t Pop(uint64_t gui) {
    UiState ui;
    ui.guiId = GuiId::FromValue(gui);
    BalloonInfo out;
    oru::IObject* callback = nullptr;
    const oru::result_t rc = Ask<bl_lib::IBalloonSource>()->PopBalloon(ui, &out, &callback);
    // The signed 64-bit return type has room for a payload value as well as a result code, so one
    // comparison covers success and failure.
    if (rc != 0) return rc;
    const TestPayload* payload = out.payload.get<TestPayload>();
    return payload != nullptr ? payload->value : -1;
  }
  // Returns the count or the failure code, in the same way as Pop. Postponed balloons are not
  // counted.
  int64_t Count(uint64_t gui) {
    UiState ui;
    ui.guiId = GuiId::FromValue(gui);
    uint32_t count = 0;
    const oru::result_t rc = Ask<bl_lib::IBalloonSource>()->GetBalloonCount(ui, &count);
    return rc != 0 ? static_cast<int64_t>(rc) : static_cast<int64_t>(count);
  }
  void Started() { static_cast<bl_lib::IProductStartedEvents*>(logic)->OnProductStarted(true); }
  void PowerSave(int32_t state) { static_cast<bl_lib::IPowerSaveModeEvents*>(logic)->OnPowerSaveModeChanged(state); }
  void GoingToStop() { static_cast<bl_lib::IProductGoingToStopEvents*>(logic)->OnProductGoingToStop(); }
  // The handler hands the work to the pool, so the postponed balloons are back in their queues
  // once RunAll returns.
  void DecisionChanged() {
    static_cast<bl_lib::IBalloonShowAggregatedDeciderEvents*>(logic)->OnDecisionChanged();
    pool.RunAll();
  }

  win32::ManualClock clock;
  // Installed ahead of the members below, so whatever they and the logic time is measured on the
  // manual clock. It refers to the clock, which therefore has to be declared first.
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  SubscriptionDouble<product_platform::IUiSessionEventsSubscription> session_events;
  SubscriptionDouble<bl_lib::IPowerSaveModeSubscription> power_save;
  SubscriptionDouble<bl_lib::IBalloonShowAggregatedDeciderEventsSubscription> decider_events;
  UptimeDouble uptime;
  SessionsDouble sessions;
  SettingsDouble settings;
  DeciderDouble decider;
  BalloonClientDouble client;
  // Holds one reference, released in the destructor.
  BalloonQueue* logic = nullptr;
};

TEST_F(BalloonQueueTest, TheRecordAndTheSubscriptions) {
  EXPECT_EQ(kBalloonQueueRegistration.clsid, 0x84607B0Fu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kBalloonQueueRegistration.requiredInterfaces),
                                  bl_test::Ids{0x1D1D6868, 0xE27752AF}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(kBalloonQueueRegistration.optionalInterfaces), bl_test::Ids{0xB4FE3542}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kBalloonQueueRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0x3B24E030, 0x5791C9A4}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kBalloonQueueRegistration.publishedInterfaces),
                                  bl_test::Ids{0x6B2D083F, 0xC3532A01}));
  Make();
  // One sink per source: creating the logic subscribes it exactly once to each.
  EXPECT_EQ(session_events.Sinks().size(), 1u);
  EXPECT_EQ(power_save.Sinks().size(), 1u);
  EXPECT_EQ(decider_events.Sinks().size(), 1u);
}

TEST_F(BalloonQueueTest, ConstructionFailsWithoutTheSessionOrPowerSaveSubscription) {
  struct Case {
    bool sessions_fail;
    // The value expected from the exception's line(), which tells the failing session subscription
    // from the failing power save one.
    uint32_t line;
  };
  for (const Case c : {Case{true, 306}, Case{false, 313}}) {
    // Each round lets one of the two subscriptions fail and the other succeed, so the exception
    // can be traced to a single cause.
    session_events.fail = c.sessions_fail ? oru::eUnexpected : 0;
    power_save.fail = c.sessions_fail ? 0 : oru::eUnexpected;
    product_platform::ILogic* made = nullptr;
    try {
      kBalloonQueueRegistration.creator(&made, setting.context);
      ADD_FAILURE() << c.line;
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
    }
  }
  // A missing decider subscription is only traced.
  session_events.fail = 0;
  power_save.fail = 0;
  decider_events.fail = oru::eUnexpected;
  // With the two required subscriptions working again, creation succeeds although the decider one
  // still fails.
  Make();
  EXPECT_TRUE(setting.HasLine(700, Line("Can't subscribe on IBalloonShowAggregatedDeciderEventsSubscription")));
}

TEST_F(BalloonQueueTest, TheFirstClientTakesTheDefaultQueueOverAndIsNotifiedOnce) {
  Make();
  // No client is bound yet, so the balloon goes to the default queue. The first connection takes
  // it over and allows showing, which produces the single notice.
  Add(Balloon(1));
  EXPECT_EQ(client.available.load(), 0u) << "showing is not allowed yet";
  Connect(1);
  EXPECT_TRUE(setting.HasLine(700, Line("Ui connected, pid = 10, sessionId = 1")));
  EXPECT_EQ(client.available.load(), 1u);
  EXPECT_EQ(setting.CountLine(Line("Balloon queue is not empty, notifying UI.")), 1u);
  // The client has been told and has not pulled yet, so the second balloon adds to the queue
  // without another notice. The pulls then return 1 and 2, in the order of adding.
  Add(Balloon(2));
  EXPECT_EQ(client.available.load(), 1u) << "a second balloon notifies nothing";
  EXPECT_EQ(Count(1), 2);
  EXPECT_EQ(Pop(1), 1);
  EXPECT_EQ(Pop(1), 2);
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("UI#1 pops balloon but no balloons for it has been found.")));
}

TEST_F(BalloonQueueTest, EveryClientGetsTheBalloonAndAnotherClientsOneIsDroppedAtPull) {
  Make();
  Connect(1);
  Connect(3);
  // Addressed to client 2, which is not connected. Both connected clients still get an entry, as
  // the target is compared at the pull. Client 1's pull drops its own entry and leaves the one of
  // client 3.
  Add(Balloon(5, "", GuiId::FromValue(2)));
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(Count(3), 1);
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon " + kId + " is dropped, it was for another UI#2")));
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(Count(3), 1);
}

TEST_F(BalloonQueueTest, RefusedBalloonsAreNotQueued) {
  struct Case {
    const char* name;
    // Changes either the balloon or the fixture's state just before the balloon is added.
    std::function<void(BalloonInfo&)> prepare;
    uint32_t level;
    const char* line;
  };
  Make();
  Connect(1);
  // Stopping has to be the last case: the settings are restored after each round, but the logic
  // stays in its stopping state.
  const std::vector<Case> cases = {
      {"no payload", [](BalloonInfo& b) { b.payload = {}; }, 0, nullptr},
      {"tray off", [this](BalloonInfo&) { settings.SetTray(kKind, false); }, 300, "Should not shown balloon"},
      {"settings fail", [this](BalloonInfo&) { settings.SetFailing(kKind); }, 300,
       "Can't get settings for this balloon"},
      {"stopping", [this](BalloonInfo&) { GoingToStop(); }, 700, "Don't show balloon, because going to stop"},
  };
  for (const Case& c : cases) {
    BalloonInfo balloon = Balloon(1);
    c.prepare(balloon);
    Add(balloon);
    EXPECT_EQ(Count(1), 0) << c.name;
    if (c.line != nullptr) {
      EXPECT_TRUE(setting.HasLine(c.level, Line(c.line))) << c.name;
    }
    settings.tray_off.clear();
    settings.failing.clear();
  }
}

// Shows how a producer's arguments become a queued record: the toast's display mode 7 also turns
// up as the settings value, the target becomes any client and sound is on. The mode has no name,
// so the traces print it as unknown with its number.
TEST_F(BalloonQueueTest, ShowBalloonQueuesTheProducersRecordWithItsToast) {
  Make();
  Connect(1);
  TestPayload payload{9};
  bl_lib::ToastParams toast;
  toast.tag = "T";
  toast.displayMode = 7;
  const oru::anydescrptr_holder_t<> holder(&payload, oru::SerObjDescriptorImpl<TestPayload>::GetDescriptor(), nullptr);
  Ask<bl_lib::IBalloonQueue>()->ShowBalloon(kKind, holder, nullptr, toast);
  // The payload is a local variable and outlives this call, after which the queue holds what the
  // pull returns.
  pool.RunAll();
  UiState ui;
  ui.guiId = GuiId::FromValue(1);
  BalloonInfo out;
  oru::IObject* callback = nullptr;
  ASSERT_EQ(Ask<bl_lib::IBalloonSource>()->PopBalloon(ui, &out, &callback), 0);
  EXPECT_EQ(out.notificationType, kKind);
  EXPECT_EQ(out.target, GuiId::Any());
  EXPECT_EQ(out.settingsValue, 7u);
  EXPECT_EQ(out.soundEnabled, 1u);
  EXPECT_EQ(std::string(out.toast.tag.c_str()), "T");
  EXPECT_EQ(callback, nullptr);
  // Both traces are there by the time the balloon has been pulled.
  EXPECT_EQ(setting.CountContaining("(toast: T, ttl=604800000, <unknown display mode> (7)), display type: 0"), 2u);
}

TEST_F(BalloonQueueTest, TheOsUpgradeBalloonReachesAClientsQueue) {
  Make();
  Connect(1);
  // As the OS upgrade logic shows it: a borrowed payload, no callback, Ghost.
  bl_lib::OsUpgradeBalloonParams params;
  bl_lib::ToastParams toast;
  toast.displayMode = bl_lib::kToastGhost;
  {
    // The holder ends with this block, before the pool runs, so the posted work must not depend on
    // it. The parameters themselves live until the end of the test.
    const oru::anydescrptr_holder_t<> holder(
        &params, oru::SerObjDescriptorImpl<bl_lib::OsUpgradeBalloonParams>::GetDescriptor(), nullptr);
    Ask<bl_lib::IBalloonQueue>()->ShowBalloon(bl_lib::kOsUpgradeBalloonId, holder, nullptr, toast);
  }
  pool.RunAll();
  UiState ui;
  ui.guiId = GuiId::FromValue(1);
  BalloonInfo out;
  oru::IObject* callback = nullptr;
  ASSERT_EQ(Ask<bl_lib::IBalloonSource>()->PopBalloon(ui, &out, &callback), 0);
  // Pins the number behind the balloon's constant, since the balloon was shown by name.
  EXPECT_EQ(out.notificationType, 0x4002Eu);
  EXPECT_EQ(out.toast.displayMode, bl_lib::kToastGhost);
  ASSERT_NE(out.payload.get<bl_lib::OsUpgradeBalloonParams>(), nullptr);
}

TEST_F(BalloonQueueTest, The33rdBalloonRemovesTheOldest) {
  Make();
  Connect(1);
  // Adds 0 to 32 to a queue that holds 32 by default. The last one pushes out balloon 0, so 32
  // remain and the first pull returns 1.
  for (uint32_t i = 0; i < 33; ++i) Add(Balloon(i));
  EXPECT_EQ(Count(1), 32);
  EXPECT_EQ(setting.CountLine(Line("Balloon " + kId + " removed on overflow")), 1u);
  EXPECT_TRUE(setting.HasLine(500, Line("Balloon " + kId + " removed on overflow")));
  EXPECT_EQ(Pop(1), 1);
}

// Covers the merge slot, which gets a chance to combine balloons when the queue is over its limit.
TEST_F(BalloonQueueTest, AMergingSlotLeavesTheMergedCopyOfTheNewerBalloon) {
  Make();
  Connect(1);
  // The slot is tied to the lifetime of this object; what it points to is of no importance.
  auto owner = boost::make_shared<int>(0);
  auto queue = Ask<bl_lib::IBalloonQueue>();
  queue->ConnectMerge(
      [](BalloonInfo& merged, oru::IObject*, const BalloonInfo&, oru::IObject*) {
        // The slot changes the first argument, and that record is what ends up in the queue.
        // Returning true reports the merge as done.
        merged.displayType = 4;
        return true;
      },
      owner);
  // Zero is refused; one is the smallest limit accepted here, and it makes the second balloon
  // overflow the queue.
  EXPECT_EQ(Ask<bl_lib::IBalloonQueueSettings>()->SetMaxQueueSize(0), oru::eInvalidArgument);
  EXPECT_EQ(Ask<bl_lib::IBalloonQueueSettings>()->SetMaxQueueSize(1), 0);
  Add(Balloon(1));
  Add(Balloon(2));
  EXPECT_EQ(Count(1), 1);
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon " + kId + " was merged with newer one.")));
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon merged on overflow")));
  UiState ui;
  ui.guiId = GuiId::FromValue(1);
  BalloonInfo out;
  oru::IObject* callback = nullptr;
  ASSERT_EQ(Ask<bl_lib::IBalloonSource>()->PopBalloon(ui, &out, &callback), 0);
  // The payload is that of balloon 2, while display type 4 comes from the slot: the newer balloon
  // survives, with the slot's changes.
  EXPECT_EQ(out.payload.get<TestPayload>()->value, 2u);
  EXPECT_EQ(out.displayType, 4u);
  // Once the owner is gone the slot is not called.
  owner.reset();
  // The earlier pull emptied the queue, and the limit is raised again so that balloons 3 and 4
  // both fit. Both stay, as no slot merges them.
  EXPECT_EQ(Ask<bl_lib::IBalloonQueueSettings>()->SetMaxQueueSize(32), 0);
  Add(Balloon(3));
  Add(Balloon(4));
  EXPECT_EQ(Count(1), 2);
}

// The slot asks for tag T to be removed while balloon 4, itself tagged T, is being added. Balloons
// 1 and 2 go, 3 has another tag and stays, and 4 is appended after the removal. The other order
// would remove the new balloon as well.
TEST_F(BalloonQueueTest, ARemovalSlotRemovesTaggedBalloonsBeforeTheNewOneIsAppended) {
  Make();
  Connect(1);
  Add(Balloon(1, "T"));
  Add(Balloon(2, "T"));
  Add(Balloon(3, "U"));
  auto owner = boost::make_shared<int>(0);
  Ask<bl_lib::IBalloonQueue>()->ConnectToastRemoval(
      [](const BalloonInfo&, oru::IObject*, std::vector<oru::string8_t>& tags) {
        tags.emplace_back("T");
        return true;
      },
      owner);
  Add(Balloon(4, "T"));
  EXPECT_TRUE(setting.HasLine(700, Line("Removing balloons with toast tag T")));
  EXPECT_EQ(client.Removed(), std::vector<std::string>{"T"});
  EXPECT_EQ(Pop(1), 3);
  EXPECT_EQ(Pop(1), 4) << "the new balloon is not removed by itself";
}

TEST_F(BalloonQueueTest, AThrowingSlotCountsAsFalseAndTheWalkGoesOn) {
  Make();
  Connect(1);
  auto owner = boost::make_shared<int>(0);
  auto queue = Ask<bl_lib::IBalloonQueue>();
  int asked = 0;
  // Connected ahead of the counting slot, which must still be asked after this one throws. The
  // exception counts as "do not drop".
  queue->ConnectDropCheck([](const BalloonInfo&, oru::IObject*, const UiState*) -> bool { throw std::runtime_error("x"); },
                          owner);
  queue->ConnectDropCheck(
      [&asked](const BalloonInfo&, oru::IObject*, const UiState* ui) {
        ++asked;
        EXPECT_NE(ui, nullptr);
        // True for the first balloon and false for the second. One pull therefore drops balloon 1,
        // goes on and returns balloon 2, leaving two questions asked.
        return asked == 1;
      },
      owner);
  int popped = 0;
  queue->ConnectPopped([&popped](const BalloonInfo&, oru::IObject*) { ++popped; }, owner);
  Add(Balloon(1));
  Add(Balloon(2));
  EXPECT_EQ(Pop(1), 2);
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon " + kId + " is dropped by BL")));
  EXPECT_EQ(asked, 2);
  // The popped slot hears of balloon 2 alone; a balloon dropped during the pull is not reported as
  // popped.
  EXPECT_EQ(popped, 1);
}

TEST_F(BalloonQueueTest, RemovalByEmptyTagReachesPostponedBalloonsAndClearAllKeepsThem) {
  Make(true);
  Connect(1);
  // Deciders are asked at the pull, so the answer does not hinder the adding.
  decider.answer = bl_lib::kShowDecisionPostpone;
  Add(Balloon(1));
  Add(Balloon(2, "T"));
  // This pull moves balloons 1 and 2 to the postponed list. Balloon 3 is added afterwards and so
  // waits in the queue itself, which gives the removal something to find in both lists.
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_EQ(Count(1), 0);
  Add(Balloon(3));
  decider.answer = bl_lib::kShowDecisionShow;
  // The untagged ones go from both lists; the sinks hear of it.
  Ask<bl_lib::IBalloonQueue>()->RemoveByToastTag("");
  pool.RunAll();
  EXPECT_EQ(client.Removed(), std::vector<std::string>{""});
  EXPECT_TRUE(setting.HasLine(700, Line("Removed balloons with toast tag '', notifying UI.")));
  EXPECT_EQ(Count(1), 0);
  Ask<bl_lib::IBalloonQueue>()->ClearAll();
  // Brings back what is still postponed. Balloons 1 and 3 were removed by tag, which leaves
  // balloon 2.
  DecisionChanged();
  EXPECT_EQ(Count(1), 1) << "the postponed tagged balloon survived ClearAll";
  EXPECT_EQ(Pop(1), 2);
}

TEST_F(BalloonQueueTest, PostponedBalloonsComeBackOnADecisionChange) {
  Make(true);
  Connect(1);
  decider.answer = bl_lib::kShowDecisionPostpone;
  Add(Balloon(1));
  Add(Balloon(2));
  // Adding has already caused a notice, so the later check compares with this number and not with
  // zero.
  const uint32_t notices = client.available.load();
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon " + kId + " is postponed by deciders")));
  EXPECT_EQ(Count(1), 0);
  decider.answer = bl_lib::kShowDecisionShow;
  // Both postponed balloons are evaluated again and return to the queue. The first finds it empty,
  // hence the 0 items in the trace, and the client gets one notice for the two.
  DecisionChanged();
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon decision changed")));
  EXPECT_TRUE(setting.HasLine(700, Line("Queue for gui 1 has 2 postponed balloons")));
  EXPECT_TRUE(setting.HasLine(
      700, Line("Postponed balloon " + kId + " for UI '1' is ready to show, there are 0 items in the queue now.")));
  EXPECT_EQ(setting.CountContaining("[ProcessPostponedBalloons]\t[Pipeline]"), 3u) << "a named task";
  EXPECT_EQ(client.available.load(), notices + 1);
  EXPECT_EQ(Count(1), 2);
  // A drop decision removes them at pull time.
  decider.answer = bl_lib::kShowDecisionDrop;
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon " + kId + " is dropped by deciders")));
}

TEST_F(BalloonQueueTest, AFailingSettingsCallAtPullHandsTheBalloonOut) {
  Make();
  Connect(1);
  auto owner = boost::make_shared<int>(0);
  int popped = 0;
  Ask<bl_lib::IBalloonQueue>()->ConnectPopped([&popped](const BalloonInfo&, oru::IObject*) { ++popped; }, owner);
  Add(Balloon(1));
  Add(Balloon(2));
  // The settings fail only after both balloons are queued. A failure while adding refuses the
  // balloon, but at the pull it is handed out and the popped slot is called.
  settings.SetFailing(kKind);
  EXPECT_EQ(Pop(1), 1);
  EXPECT_EQ(popped, 1);
  EXPECT_EQ(setting.CountContaining("\tUI#1 pops balloon #"), 1u);
  EXPECT_EQ(setting.CountContaining(" " + kId + " (toast: ttl=604800000, Show), display type: 0, 1 balloons left in the queue."),
            1u);
  // Tray switched off at pull time drops it.
  settings.failing.clear();
  settings.SetTray(kKind, false);
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon " + kId + " is dropped by notifications settings")));
}

TEST_F(BalloonQueueTest, UnknownClientsAndOtherSessionsAreRefused) {
  Make();
  Connect(1);
  Add(Balloon(1));
  // GUI 5 has not connected, so it has no queue. Pulling and counting both report that as not
  // found, each with its own trace.
  EXPECT_EQ(Pop(5), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(500, Line("Unknown client, guiId = 5")));
  EXPECT_EQ(Count(5), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(500, Line("Unknown client. GUI id: 5")));
  // A client impersonated by the calling thread reaches its own session's
  // queue only.
  win32::HANDLE token = TokenOf(User(u"u2", 1502), 2);
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  EXPECT_EQ(Pop(1), oru::eAccessDenied);
  EXPECT_EQ(Count(1), oru::eAccessDenied);
  EXPECT_TRUE(setting.HasLine(300, Line("UI#1 is refused: the caller is in session 2")));
  // Ends the impersonation before the last count, which has to run as the service again. It finds
  // the balloon still there, so the refusal came before anything was taken.
  win32::RevertToSelf();
  win32::CloseHandle(token);
  EXPECT_EQ(Count(1), 1) << "nothing was popped";
}

TEST_F(BalloonQueueTest, ADisconnectDropsTheClientsQueue) {
  Make();
  Connect(1);
  Add(Balloon(1));
  UiSessionInfo info;
  info.processId = 10;
  info.guiId = GuiId::FromValue(1);
  static_cast<IUiSessionEvents*>(logic)->OnUiDisconnected(&info);
  EXPECT_TRUE(setting.HasLine(700, Line("Ui disconnected, pid = 10, sessionId = 1")));
  EXPECT_EQ(Count(1), oru::eNotFound);
  // The client gets a new, empty queue: balloon 1 went with the old one and does not return to a
  // default queue.
  Connect(1);
  EXPECT_EQ(Count(1), 0);
}

// ---- timing ----

class BalloonTimingTest : public BalloonQueueTest {
 protected:
  // A client listed by the sessions provider, bound without a connection
  // (which would allow showing at once), with one balloon.
  void Prepare() {
    // The session has to be listed before the logic is made, so that the client has a queue
    // without the connection event.
    sessions.List(1);
    Make();
    Add(Balloon(1));
    // Counting works while showing is still held back; the tests see the delay through Pop.
    ASSERT_EQ(Count(1), 1);
  }
  // Runs the hold-back wait on a thread of its own, advancing the clock by
  // `first` ms and, when it is still waiting, by `second` more.
  void RunWait(const std::function<void()>& while_waiting) {
    // RunAll blocks inside the wait, so it needs a thread of its own while the test moves the
    // clock.
    std::thread runner([this] { pool.RunAll(); });
    // Returns once the wait is registered. Moving the clock earlier could pass the time before the
    // wait has begun. The callback must then do something that ends the wait, or the join below
    // would not return.
    clock.AwaitPendingWaits(1);
    while_waiting();
    runner.join();
  }
};

TEST_F(BalloonTimingTest, BalloonsWaitForTheRestOfTheWindowAfterBoot) {
  Prepare();
  // The window is 90 seconds from boot. With 30 already gone, 60 are left to wait.
  uptime.boot = 30 * kSecond;
  Started();
  EXPECT_TRUE(setting.HasLine(700, Line("Set balloons delay schedule for 60 seconds")));
  RunWait([this] {
    EXPECT_EQ(Pop(1), oru::eNotFound);
    // One millisecond short of the 60,000 the pull still finds nothing; the next one ends the wait
    // and allows showing.
    clock.Advance(59999);
    EXPECT_EQ(Pop(1), oru::eNotFound);
    clock.Advance(1);
  });
  EXPECT_EQ(Pop(1), 1);
  EXPECT_TRUE(setting.HasLine(700, Line("Show balloons event received")));
}

TEST_F(BalloonTimingTest, AClientConnectingDuringTheWaitAllowsBalloonsAtOnce) {
  Prepare();
  uptime.boot = 30 * kSecond;
  Started();
  // The wait was posted but has not run, as the pool is not started here. The connection alone
  // allows the pull.
  Connect(1);
  EXPECT_EQ(Pop(1), 1);
}

TEST_F(BalloonTimingTest, AFinishedWindowOrNoUptimeAllowsBalloonsAtOnce) {
  struct Case {
    const char* name;
    bool service;
    bool fails;
    const char* line;
  };
  // Three ways to end up with no delay: 90 of 90 seconds have passed, the uptime service is
  // missing, or its reading fails. Without a usable uptime the balloons are shown and not held
  // back.
  for (const Case c : {Case{"90 s", true, false, nullptr},
                       Case{"no service", false, false, "Failed to get system_services::ISystemUptime"},
                       Case{"failing reading", true, true, nullptr}}) {
    SCOPED_TRACE(c.name);
    setting.locator.Provide(system_services::ISystemUptime::iid, c.service ? &uptime : nullptr);
    uptime.boot = 90 * kSecond;
    uptime.fail_boot = c.fails;
    Prepare();
    Started();
    EXPECT_EQ(Pop(1), 1);
    // No wait was started, so showing did not depend on the clock.
    EXPECT_EQ(clock.PendingWaits(), 0u);
    if (c.line != nullptr) {
      EXPECT_TRUE(setting.HasLine(300, Line(c.line)));
    }
    if (c.fails) {
      EXPECT_EQ(setting.CountContaining("ORU_SUCCEEDED(systemUptime->GetUptimeFromFullBoot(uptime))"), 1u);
    }
    // Takes the logic down as the fixture's destructor does, because the next round makes a new
    // one. The null pointer keeps the destructor from releasing it twice, and the session list is
    // emptied since Prepare fills it again.
    pool.DropAll();
    logic->Release();
    logic = nullptr;
    sessions.listed.clear();
  }
}

TEST_F(BalloonTimingTest, PowerSaveHoldsBalloonsBackAndLeavingItWaitsForTheWakeUpWindow) {
  Prepare();
  // The connection allows showing, so the refusal below comes from entering power save mode.
  Connect(1);
  PowerSave(bl_lib::kPowerSaveEnter);
  EXPECT_TRUE(setting.HasLine(700, Line("Entering power save mode")));
  EXPECT_EQ(Pop(1), oru::eNotFound);
  // After power saving the window is counted from the wake-up: 90 - 10 = 80 seconds. The client
  // that is already connected does not shorten it.
  uptime.wakeup = 10 * kSecond;
  PowerSave(bl_lib::kPowerSaveLeave);
  EXPECT_TRUE(setting.HasLine(700, Line("Leave power save mode")));
  EXPECT_TRUE(setting.HasLine(700, Line("Set balloons delay schedule for 80 seconds")));
  RunWait([this] {
    EXPECT_EQ(Pop(1), oru::eNotFound);
    clock.Advance(80000);
  });
  EXPECT_EQ(Pop(1), 1);
}

// A second delay step ends the pending wait at once, although it resets the
// delay event straight after setting it: the old wait never shows balloons at
// its own time-out, the new one shows them at the end of its window.
TEST_F(BalloonTimingTest, ANewDelayStepEndsThePendingWaitWithoutShowing) {
  Prepare();
  // Nothing of the 90 seconds has passed, so the first wait is for the whole window.
  uptime.boot = 0;
  Started();
  EXPECT_TRUE(setting.HasLine(700, Line("Set balloons delay schedule for 90 seconds")));
  // Started by hand and not through RunWait, since tracing has to be switched off and on around
  // the step before the thread is joined.
  std::thread first([this] { pool.RunAll(); });
  clock.AwaitPendingWaits(1);
  // Leaves 90 - 80 = 10 seconds for the second wait, clearly shorter than the first.
  uptime.wakeup = 80 * kSecond;
  // Without its trace between the set and the reset, the step leaves a
  // waiter no time to see the set.
  setting.tracer.EnableUpTo(600);
  PowerSave(bl_lib::kPowerSaveLeave);
  // Back to full tracing before the clock moves, so that a wrong "Show balloons" line from the
  // first wait would be recorded and fail the check below.
  setting.tracer.EnableUpTo(0xFFFFFFFF);
  // Only the first wait has started: the clock reaches its time-out.
  clock.Advance(90000);
  first.join();
  EXPECT_FALSE(setting.HasLine(700, Line("Show balloons event received"))) << "the ended wait showed balloons";
  // The second wait is posted but not started, so showing is still not allowed.
  EXPECT_EQ(Pop(1), oru::eNotFound);

  // Runs the second wait, which needs its own 10,000 ms although the clock has already moved on by
  // 90,000.
  RunWait([this] {
    EXPECT_EQ(Pop(1), oru::eNotFound);
    clock.Advance(10000);
  });
  EXPECT_TRUE(setting.HasLine(700, Line("Show balloons event received")));
  EXPECT_EQ(Pop(1), 1);
}

TEST_F(BalloonTimingTest, GoingToStopEndsAPendingWaitAndNothingIsShown) {
  Prepare();
  uptime.boot = 30 * kSecond;
  Started();
  // The clock does not move here, so the join in RunWait returns because stopping itself ended the
  // wait.
  RunWait([this] { GoingToStop(); });
  // Passes the 60 seconds the wait was set for, to show that its time-out no longer has an effect.
  clock.Advance(60000);
  EXPECT_EQ(Pop(1), oru::eNotFound);
  EXPECT_FALSE(setting.HasLine(700, Line("Show balloons event received")));
  // No wait starts once stopping.
  PowerSave(bl_lib::kPowerSaveLeave);
  EXPECT_TRUE(setting.HasLine(800, Line("Will not wait on stop")));
}

}  // namespace
}  // namespace ui_bridge
