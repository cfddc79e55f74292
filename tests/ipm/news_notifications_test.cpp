/*
 * Checks the logic that decides whether news notifications may be shown. It asks the balloon
 * silent mode for its current state and tells its own subscribers when the decision changes. The
 * event from the silent mode carries no state, so the logic asks again each time it arrives.
 */
#include "ipm/news_notifications.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

constexpr const char* kPrefix = "bl\t[NewsNotifications]\t";

class SilentModeDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonSilentMode> {
 public:
  bool IsSilent() override { return silent; }
  bool silent = false;

 protected:
  void DeleteThis() override {}
};

class PermissionEventsDouble final : public oru::UncountedObjectImpl<INewsNotificationsEvents> {
 public:
  oru::result_t OnShouldShowNewsNotificationsChanged(bool shouldShow) override {
    heard.push_back(shouldShow);
    return 0;
  }
  std::vector<bool> heard;

 protected:
  void DeleteThis() override {}
};

class NewsNotificationsTest : public ::testing::Test {
 protected:
  NewsNotificationsTest() {
    // Must be provided before AcquireDependencies, which looks it up.
    setting.core.Provide(bl_lib::IBalloonSilentMode::iid, &silent_mode);
    product_platform::ILogic* made = nullptr;
    kNewsNotificationsRegistration.creator(&made, setting.context);
    logic = static_cast<NewsNotifications*>(made);
    logic->AcquireDependencies();
    logic->Subscribe(static_cast<INewsNotificationsEvents*>(&listener));
  }
  // Runs before the members are destroyed, so the logic is let go while its doubles still exist.
  ~NewsNotificationsTest() override { logic->Release(); }

  void SilentModeChanged() {
    // Used for both directions, also when silence has just begun; what counts is the value
    // IsSilent returns at that moment.
    FireEvent(bus[bl_lib::IBalloonSilentModeEvents::iid], &bl_lib::IBalloonSilentModeEvents::OnSilentModeEnded);
  }

  product_platform::test::LogicTestSetting setting;
  // Needs the locator inside setting, so it has to be declared after it.
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IBalloonSilentModeEvents::iid}};
  SilentModeDouble silent_mode;
  PermissionEventsDouble listener;
  NewsNotifications* logic = nullptr;
};

TEST_F(NewsNotificationsTest, SuppressedExactlyWhileBalloonsAreSilent) {
  EXPECT_FALSE(logic->IsSuppressed());
  EXPECT_TRUE(setting.HasLine(700, std::string(kPrefix) + "We should show news notification"));
  silent_mode.silent = true;
  EXPECT_TRUE(logic->IsSuppressed());
  EXPECT_TRUE(setting.HasLine(700, std::string(kPrefix) + "No news notification because of balloons silent mode"));
}

TEST_F(NewsNotificationsTest, TheFirstChangeIsAnnouncedThenOnlyFlips) {
  EXPECT_EQ(bus.Sinks(bl_lib::IBalloonSilentModeEvents::iid), 1u);
  SilentModeChanged();
  SilentModeChanged();
  // The first event is announced though nothing flipped, since no earlier decision was announced.
  // The second finds the same decision and stays quiet. The value means "show", the opposite of
  // silent.
  EXPECT_EQ(listener.heard, (std::vector<bool>{true}));
  silent_mode.silent = true;
  SilentModeChanged();
  SilentModeChanged();
  EXPECT_EQ(listener.heard, (std::vector<bool>{true, false}));
  EXPECT_TRUE(setting.HasLine(700, std::string(kPrefix) + "updated should show news notifications: 0"));
}

}  // namespace
}  // namespace ipm
