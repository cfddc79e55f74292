/*
 * Drives the notification-state logic against recording doubles and checks the activity calls,
 * results and trace lines that come out. The fixture provides the activities double, creates the
 * logic from its registration record and lets it subscribe, so each test starts with a logic that
 * already hears the bus. Tests then report a state through the interface or fire the startup
 * event. Calls and trace lines pile up, so a test with several steps clears them in between.
 */
#include "ui_bridge/user_notification_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/alert_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/identity_fixture.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "win32/security/token.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::RecordingUserActivities;
using Call = RecordingUserActivities::Call;

std::string Line(const std::string& text) { return "bl\t[uin.UserNotificationState]\t" + text; }

class UserNotificationStateTest : public win32::test::IdentityFixture {
 protected:
  // The bus member is built before this body runs, so its event source is there when
  // AcquireDependencies subscribes.
  UserNotificationStateTest() {
    setting.core.Provide(IUserActivities::iid, &activities);
    product_platform::ILogic* made = nullptr;
    kUserNotificationStateRegistration.creator(&made, setting.context);
    logic = static_cast<UserNotificationState*>(made);
    logic->AcquireDependencies();
  }
  // Released in the destructor body, while the activities, the bus and the setting the logic was
  // given are still alive.
  ~UserNotificationStateTest() override { logic->Release(); }

  IUserNotificationState* State() { return logic; }

  LogicTestSetting setting;
  RecordingUserActivities activities;
  EventBus bus{setting.locator, {bl_lib::IDelayedStartupEvents::iid}};
  UserNotificationState* logic = nullptr;
};

TEST_F(UserNotificationStateTest, TheRecordWaitsForTheUserActivities) {
  const auto& record = kUserNotificationStateRegistration;
  EXPECT_EQ(record.clsid, 0x4DE738A0u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.requiredInterfaces), bl_test::Ids{0x27F18228}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.publishedInterfaces), bl_test::Ids{0xCD997FDE}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.subscribedEvents), bl_test::Ids{0xBD759B4F}));
  EXPECT_EQ(bus.Sinks(bl_lib::IDelayedStartupEvents::iid), 1u);
}

TEST_F(UserNotificationStateTest, EachStateSetsTheBusyAndQuietTimeActivities) {
  struct Case {
    uint32_t state;
    std::vector<Call> calls;
  };
  // States 2, 3 and 4 set activity 6 and clear 4, state 6 does the reverse, and the others, 9
  // included, clear both. Whole vectors are compared, so the order counts too: state 6 must first
  // set 4, then clear 6.
  const Case cases[] = {
      {2, {{1, 0, 6, true}, {1, 0, 4, false}}},  {3, {{1, 0, 6, true}, {1, 0, 4, false}}},
      {4, {{1, 0, 6, true}, {1, 0, 4, false}}},  {6, {{1, 0, 4, true}, {1, 0, 6, false}}},
      {0, {{1, 0, 6, false}, {1, 0, 4, false}}}, {1, {{1, 0, 6, false}, {1, 0, 4, false}}},
      {5, {{1, 0, 6, false}, {1, 0, 4, false}}}, {7, {{1, 0, 6, false}, {1, 0, 4, false}}},
      {9, {{1, 0, 6, false}, {1, 0, 4, false}}},
  };
  for (const Case& c : cases) {
    activities.Clear();
    EXPECT_EQ(State()->OnUserStateChanged(GuiId::FromSession(1), c.state), 0) << c.state;
    EXPECT_EQ(activities.Calls(), c.calls) << c.state;
  }
  EXPECT_TRUE(setting.HasLine(700, Line("New state 4 in session 1")));
}

TEST_F(UserNotificationStateTest, AClientReportsForItsOwnSessionOnly) {
  win32::HANDLE token = TokenOf(User(u"u2", 1502), 2);
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  EXPECT_EQ(State()->OnUserStateChanged(GuiId::FromSession(1), 4), oru::eAccessDenied);
  EXPECT_TRUE(activities.Calls().empty());
  EXPECT_TRUE(setting.HasLine(300, Line("State 4 for session 1 is refused: the caller is in session 2")));
  EXPECT_EQ(State()->OnUserStateChanged(GuiId::FromSession(2), 4), 0);
  EXPECT_EQ(activities.Calls().size(), 2u);
  // Impersonation sticks to the thread, so without this the code that runs later on it would still
  // act as u2.
  win32::RevertToSelf();
  win32::CloseHandle(token);
}

TEST_F(UserNotificationStateTest, AConfigurationChangeIsOnlyTraced) {
  product_platform::FireEvent(bus[bl_lib::IDelayedStartupEvents::iid],
                              &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  EXPECT_TRUE(setting.HasLine(700, Line("Updatable configuration changed, untracked activity mask0x0")));
  // Cleared so that the empty trace below speaks only for the second event, fired while the core
  // is stopping.
  setting.tracer.ClearRecords();
  setting.core.SetStopping(true);
  product_platform::FireEvent(bus[bl_lib::IDelayedStartupEvents::iid],
                              &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  EXPECT_TRUE(setting.tracer.Lines().empty());
  EXPECT_TRUE(activities.Calls().empty());
}

}  // namespace
}  // namespace ui_bridge
