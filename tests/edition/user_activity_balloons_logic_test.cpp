#include "edition/user_activity_balloons_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/balloon_doubles.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/ui_locator_doubles.h"
#include "doubles/vpn_doubles.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace edition {
namespace {

using ui_bridge::test::SubscriptionDouble;

constexpr uint64_t kMs = 10000;  // file-time units

class UserActivityBalloonsTest : public ::testing::Test {
 protected:
  UserActivityBalloonsTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(product_platform::ISessionChangeEventsSubscription::iid, &session_changes);
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &ui_sessions);
    setting.locator.Provide(IUiServiceLocatorEventsSubscription::iid, &registrations);
    setting.locator.Provide(IUiServiceLocator::iid, &registry);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(product_platform::IUiSessionsProvider::iid, &sessions);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &queue);
    setting.core.Provide(IUserActivitySubscription::iid, &activities);
    registry.Offer(&detector);
    logic = oru::objptr_t<UserActivityBalloonsLogic>(new UserActivityBalloonsLogic(setting.context));
    logic->AcquireDependencies();
  }
  ~UserActivityBalloonsTest() override {
    logic->OnStop();
    logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void Drain() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  void SessionChange(uint8_t code) {
    session_changes.First<ISessionChangeEvents>()->OnSessionChange(code, 1);
    Drain();
  }
  void RegisterUi() {
    registrations.First<IUiServiceLocatorEvents>()->OnServiceLocatorRegistered(GuiId::FromSession(1));
    Drain();
  }
  void Publish(uint32_t id, const char* tag) {
    IUserActivityBalloons* publisher = logic.get();
    publisher->PublishBalloon(id, oru::anydescrptr_holder_t<>(), 1, oru::string8_t(tag));
  }
  void ActivityAgo(uint64_t ms) {
    activities.Fire(clock.SystemTimeAsFileTime() - ms * kMs);
    Drain();
  }
  // "<id> <tag> <display mode>" of each balloon handed on, in order.
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (const auto& b : queue.Balloons())
      out.push_back(std::to_string(b.notificationType) + " " + std::string(b.toast.tag.view()) + " " +
                    std::to_string(b.toast.displayMode));
    return out;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  SubscriptionDouble<product_platform::ISessionChangeEventsSubscription> session_changes;
  SubscriptionDouble<product_platform::IUiSessionEventsSubscription> ui_sessions;
  SubscriptionDouble<IUiServiceLocatorEventsSubscription> registrations;
  ui_bridge::test::UiLocatorRegistryDouble registry;
  ui_bridge::test::DetectorDouble detector;
  ui_bridge::test::ActivitySubscriptionDouble activities;
  ui_bridge::test::SessionsDouble sessions;
  oru::test::MemoryPersistentStorage storage;
  vpn::test::NotificationJournal journal;
  vpn::test::BalloonQueueDouble queue{journal};
  oru::objptr_t<UserActivityBalloonsLogic> logic;
};

TEST_F(UserActivityBalloonsTest, HeldWhileLockedThenAllGoInOrderOnceSomebodyIsActive) {
  RegisterUi();
  SessionChange(7);
  Publish(1, "VpnConnection");
  Publish(2, "Wifi");
  Drain();
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(detector.starts, 0u) << "nothing is tried while the station is locked";

  SessionChange(8);
  EXPECT_EQ(detector.starts, 1u) << "nobody active: the detectors go on";
  EXPECT_TRUE(Shown().empty());

  ActivityAgo(120001);
  EXPECT_TRUE(Shown().empty()) << "too old to count";
  ActivityAgo(120000);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1 VpnConnection 2", "2 Wifi 2"}));
  EXPECT_EQ(detector.stops, 1u);
  EXPECT_EQ(setting.CountContaining("detectors were disabled"), 1u);

  Publish(3, "Wifi");
  Drain();
  EXPECT_EQ(Shown().size(), 2u) << "userActive was cleared with the detectors";
  EXPECT_EQ(detector.starts, 2u);
}

TEST_F(UserActivityBalloonsTest, NothingGoesBeforeAUserInterfaceRegisters) {
  Publish(1, "Wifi");
  Drain();
  ActivityAgo(0);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(registry.Lookups(), 0u);
  RegisterUi();
  EXPECT_EQ(Shown(), std::vector<std::string>{"1 Wifi 2"});
}

TEST_F(UserActivityBalloonsTest, AnActivityWithNothingHeldLetsTheNextBalloonsGoAtOnce) {
  RegisterUi();
  ActivityAgo(10);
  Publish(1, "Wifi");
  Drain();
  Publish(2, "Wifi");
  Drain();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1 Wifi 2", "2 Wifi 2"})) << "userActive stays without detectors";
  EXPECT_EQ(registry.Lookups(), 0u);
  EXPECT_EQ(detector.starts, 0u);
}

TEST_F(UserActivityBalloonsTest, DetectorsAlreadyOnAreNotAskedForAgain) {
  RegisterUi();
  Publish(1, "Wifi");
  Drain();
  Publish(2, "Wifi");
  Drain();
  EXPECT_EQ(registry.Lookups(), 1u);
  EXPECT_EQ(detector.starts, 1u);
  EXPECT_EQ(setting.CountContaining("Detectors already active, skipping"), 1u);
}

TEST_F(UserActivityBalloonsTest, RemovingATagLeavesTheOthersAndMissesNoFreshBalloon) {
  RegisterUi();
  Publish(1, "VpnConnection");
  Publish(2, "Wifi");
  Publish(3, "VpnConnection");
  IUserActivityBalloons* publisher = logic.get();
  EXPECT_EQ(publisher->RemoveBalloons(oru::string8_t("VpnConnection")), 0) << "before any planned step ran";
  Drain();
  ActivityAgo(0);
  EXPECT_EQ(Shown(), std::vector<std::string>{"2 Wifi 2"});
}

TEST_F(UserActivityBalloonsTest, WithDetectionOffBalloonsGoOnceUnlockedAndRegistered) {
  environment.SetVariable(u"UseUserActivityDetector", u"0");
  SessionChange(7);
  Publish(1, "Wifi");
  Drain();
  RegisterUi();
  EXPECT_TRUE(Shown().empty());
  SessionChange(8);
  EXPECT_EQ(Shown(), std::vector<std::string>{"1 Wifi 2"});
  EXPECT_EQ(registry.Lookups(), 0u);
}

TEST_F(UserActivityBalloonsTest, DisconnectsLogoffAndLockHoldBalloonsConnectsLogonAndUnlockRelease) {
  environment.SetVariable(u"UseUserActivityDetector", u"0");
  RegisterUi();
  const struct {
    uint8_t code;
    bool releases;  // from a locked station
  } cases[] = {{1, true}, {2, false}, {3, true}, {4, false}, {5, true}, {6, false}, {7, false}, {8, true}, {9, false}};
  uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    SessionChange(7);
    Publish(++id, "Wifi");
    Drain();
    const size_t before = Shown().size();
    SessionChange(c.code);
    EXPECT_EQ(Shown().size(), before + (c.releases ? 1 : 0));
    SessionChange(8);
    EXPECT_EQ(Shown().size(), before + 1);
  }
  // Unlocked, a code of no meaning leaves the station unlocked.
  SessionChange(9);
  Publish(++id, "Wifi");
  Drain();
  EXPECT_EQ(Shown().back(), std::to_string(id) + " Wifi 2");
}

}  // namespace
}  // namespace edition
