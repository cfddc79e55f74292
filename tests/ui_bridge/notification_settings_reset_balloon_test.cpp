/*
 * Runs the reset balloon logic against doubles: the fixture provides the reset subscription and
 * the meta info through the locator and the balloon queue through the core, and Make() then
 * creates the logic through its registration record. The first test calls the sink that the logic
 * subscribed and reads what reached the queue; the second makes the subscription fail and expects
 * the creator itself to throw.
 */
#include "ui_bridge/notification_settings_reset_balloon.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/balloon_doubles.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "ui_bridge/public/notification_records.h"

namespace ui_bridge {
namespace {

using product_platform::test::LogicTestSetting;

class NotificationSettingsResetBalloonTest : public ::testing::Test {
 protected:
  NotificationSettingsResetBalloonTest() {
    setting.locator.Provide(INotificationSettingsResetSubscription::iid, &resets);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
  }
  // A test that does not call Make() leaves logic null, as the failing-subscription test does, so
  // there may be nothing to release.
  ~NotificationSettingsResetBalloonTest() override {
    if (logic != nullptr) logic->Release();
  }
  void Make() {
    product_platform::ILogic* made = nullptr;
    kNotificationSettingsResetBalloonRegistration.creator(&made, setting.context);
    logic = static_cast<NotificationSettingsResetBalloon*>(made);
    logic->AcquireDependencies();
  }

  LogicTestSetting setting;
  test::SubscriptionDouble<INotificationSettingsResetSubscription> resets;
  oru::test::FakeMetaInfoProvider meta{{&kNotificationSettingsResetParamsDescriptor}};
  bl_lib::test::BalloonQueueDouble balloons;
  NotificationSettingsResetBalloon* logic = nullptr;
};

TEST_F(NotificationSettingsResetBalloonTest, EachResetShowsOneConfirmingBalloon) {
  EXPECT_EQ(kNotificationSettingsResetBalloonRegistration.clsid, 0x953E9A5Fu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kNotificationSettingsResetBalloonRegistration.requiredInterfaces),
                                  bl_test::Ids{0x3B24E030}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kNotificationSettingsResetBalloonRegistration.receivedEvents),
                                  bl_test::Ids{0x9A4BD4CA}));
  Make();
  ASSERT_EQ(resets.Sinks().size(), 1u);
  // The reset is delivered through the subscribed sink rather than by a call on the logic, so the
  // subscription is covered too.
  auto* sink = resets.First<INotificationSettingsResetEvents>();
  void* out = &out;
  EXPECT_EQ(sink->QueryInterface(0x3D9008F7, &out), static_cast<oru::result_t>(0x80000042));
  // Even the sink's own iid is refused, with a code different from the one for a foreign iid.
  EXPECT_EQ(sink->QueryInterface(INotificationSettingsResetEvents::iid, &out), oru::eUnexpected);
  sink->OnNotificationSettingsReset();
  sink->OnNotificationSettingsReset();
  ASSERT_EQ(balloons.balloons.size(), 2u);
  for (const auto& shown : balloons.balloons) {
    EXPECT_EQ(shown.id, 0x400D7u);
    EXPECT_EQ(shown.params_serid, 0xD906C453u);
    EXPECT_EQ(shown.callback, nullptr);
    EXPECT_EQ(std::string(shown.toast.tag.c_str()), "NotificationSettingsReset");
    EXPECT_EQ(shown.toast.displayMode, bl_lib::kToastShow);
    EXPECT_EQ(shown.toast.timeToLive, 604800000u);
  }
}

TEST_F(NotificationSettingsResetBalloonTest, AFailingSubscriptionFailsConstruction) {
  resets.fail = oru::eUnexpected;
  product_platform::ILogic* made = nullptr;
  try {
    kNotificationSettingsResetBalloonRegistration.creator(&made, setting.context);
    // Reached only if the creator returns normally despite the failing subscription.
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    // The exception carries the source position of the check that failed, so moving that check in
    // the logic changes this number.
    EXPECT_EQ(e.line(), 22u);
  }
}

}  // namespace
}  // namespace ui_bridge
