/*
 * Checks that the logic subscribes to one kind of push message and turns each message into a
 * balloon. The fixture supplies a client double that notes the subscription, then creates the
 * logic and lets it acquire its dependencies. No message passes through the client: the test calls
 * OnMessage itself and reads the balloons from the base fixture.
 */
#include "edition/new_device_in_account_notification.h"

#include <gtest/gtest.h>

#include "doubles/fake_meta_info_provider.h"
#include "portal/push_channel_fixture.h"

namespace edition {
namespace {

class XmppClientDouble final : public oru::UncountedObjectImpl<hbx::xmpp::IXmppClient> {
 public:
  // Keeps only the id and drops the handler, so this double can never deliver a message.
  oru::result_t Subscribe(oru::types::serid_t serid, hbx::xmpp::IXmppMessageHandler*) override {
    subscribed = serid;
    return oru::sOk;
  }
  oru::result_t Unsubscribe(oru::types::serid_t) override { return oru::sOk; }
  oru::types::serid_t subscribed = 0;

 protected:
  void DeleteThis() override {}
};

class NewDeviceInAccountNotificationTest : public hbx::test::PushChannelFixture {
 protected:
  // Both services must be provided before AcquireDependencies, because the subscription is made by
  // the time it returns. The attach takes over the reference that the creator handed out.
  NewDeviceInAccountNotificationTest() {
    setting.core.Provide(hbx::xmpp::IXmppClient::iid, &client);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta_info);
    product_platform::ILogic* made = nullptr;
    kNewDeviceInAccountNotificationRegistration.creator(&made, setting.context);
    logic.attach(static_cast<NewDeviceInAccountNotification*>(made));
    logic->AcquireDependencies();
  }
  ~NewDeviceInAccountNotificationTest() override { logic.reset(); }

  XmppClientDouble client;
  oru::test::FakeMetaInfoProvider meta_info;
  oru::objptr_t<NewDeviceInAccountNotification> logic;
};

TEST_F(NewDeviceInAccountNotificationTest, EachPushBecomesABalloon) {
  EXPECT_EQ(client.subscribed, 0x15532723u);
  hbx::xmpp::NewDeviceInAccountMessage message;
  message.device1 = 0x11223344;
  message.device2 = 0x55667788;
  const oru::anydescrptr_holder_t<> held(
      &message, oru::SerObjDescriptorImpl<hbx::xmpp::NewDeviceInAccountMessage>::GetDescriptor(), nullptr);
  EXPECT_EQ(logic->OnMessage(held, nullptr), 0);
  // The same message again gives a second balloon, so equal pushes are not merged.
  EXPECT_EQ(logic->OnMessage(held, nullptr), 0);
  const auto added = balloons.Added();
  ASSERT_EQ(added.size(), 2u);
  for (const auto& balloon : added) {
    EXPECT_EQ(balloon.notificationType, 0x400DFu);
    EXPECT_EQ(balloon.displayType, 1u);
    const auto* params = balloon.payload.get<hbx::xmpp::NewDeviceInAccountParams>();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->device1, 0x11223344u);
    EXPECT_EQ(params->device2, 0x55667788u);
    EXPECT_TRUE(balloon.toast.tag.empty());
    EXPECT_EQ(balloon.toast.timeToLive, 604800000u);
    EXPECT_EQ(balloon.toast.displayMode, bl_lib::kToastShow);
  }
  EXPECT_TRUE(setting.HasLine(700, "bl\t[NewDeviceInAccountNotificaiton]\tNew device added notification arrived"));

  hbx::xmpp::CommonInfo other;
  const oru::anydescrptr_holder_t<> wrong(&other, oru::SerObjDescriptorImpl<hbx::xmpp::CommonInfo>::GetDescriptor(),
                                          nullptr);
  // The type is checked before anything is shown: the call fails and the number of balloons stays
  // at 2.
  EXPECT_EQ(logic->OnMessage(wrong, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(balloons.Added().size(), 2u);
}

}  // namespace
}  // namespace edition
