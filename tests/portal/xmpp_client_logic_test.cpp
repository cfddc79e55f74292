#include "portal/xmpp_client_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/push_channel_fixture.h"

namespace hbx::xmpp {
namespace {

using hbx::test::PushChannelFixture;

class SubscriberDouble final : public oru::UncountedObjectImpl<IXmppMessageHandler> {
 public:
  oru::result_t OnMessage(const oru::anydescrptr_holder_t<>& message, IXmppReply* reply) override {
    ++calls;
    last_reply = oru::objptr_t<IXmppReply>::share(reply);
    return answer;
  }
  int calls = 0;
  oru::result_t answer = 0;
  oru::objptr_t<IXmppReply> last_reply;

 protected:
  void DeleteThis() override {}
};

class ConnectionSinkDouble final : public oru::UncountedObjectImpl<IXmppConnectionEvents> {
 public:
  oru::result_t OnInitialized() override { return oru::sOk; }
  oru::result_t OnConnectionStatusChanged(bool) override { return oru::sOk; }

 protected:
  void DeleteThis() override {}
};

template <class T>
oru::anydescrptr_holder_t<> Hold(T& value) {
  return oru::anydescrptr_holder_t<>(&value, oru::SerObjDescriptorImpl<T>::GetDescriptor(), nullptr);
}

class XmppClientLogicTest : public PushChannelFixture {
 protected:
  XmppClientLogicTest() {
    product_platform::ILogic* made = nullptr;
    kXmppClientLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<XmppClientLogic*>(made));
  }
  ~XmppClientLogicTest() override {
    pool.DropAll();
    subscriber.last_reply.reset();
    pool.DropAll();
    logic.reset();
  }
  oru::result_t Push(const std::string& from) {
    NewDeviceInAccountMessage message;
    return push.transport->FireMessage("m1", from, Hold(message)).front();
  }

  oru::objptr_t<XmppClientLogic> logic;
  SubscriberDouble subscriber;
};

TEST_F(XmppClientLogicTest, OnlyAChangeOfTheConnectedValueIsTold) {
  for (uint32_t status : {kStatusNotConnected, kStatusConnected, kStatusConnected}) {
    logic->OnConnectionStatusChanged(status);
  }
  EXPECT_EQ(setting.CountContaining("Connection status changed: 1"), 1u);
  EXPECT_EQ(setting.CountContaining("Connection status changed: 0"), 0u);
}

TEST_F(XmppClientLogicTest, SubscriptionsAndTheirAnswers) {
  SubscriberDouble first;
  ASSERT_EQ(logic->Subscribe(NewDeviceInAccountMessage_SerObjTraits::eIID, &first), 0);
  ASSERT_EQ(logic->Subscribe(NewDeviceInAccountMessage_SerObjTraits::eIID, &subscriber), 0);
  push.transport->SetServerDomain("portal.example");
  EXPECT_EQ(Push("portal.example"), 0);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(subscriber.calls, 1);
  EXPECT_EQ(logic->Unsubscribe(0x12345678u), oru::eNotFound);
  ConnectionSinkDouble sink;
  EXPECT_EQ(logic->Unsubscribe(static_cast<oru::IObject*>(&sink)), oru::eNotFound);
  ASSERT_EQ(logic->Unsubscribe(NewDeviceInAccountMessage_SerObjTraits::eIID), 0);
  EXPECT_EQ(Push("portal.example"), 0) << "no subscriber";
  EXPECT_EQ(subscriber.calls, 1);

  logic->Subscribe(NewDeviceInAccountMessage_SerObjTraits::eIID, &subscriber);
  setting.core.SetStopping(true);
  EXPECT_EQ(Push("portal.example"), static_cast<oru::result_t>(0x80000051));
  EXPECT_EQ(subscriber.calls, 1);
  setting.core.SetStopping(false);
}

TEST_F(XmppClientLogicTest, OnlyTrustedSendersReachTheSubscriber) {
  struct Case {
    const char* domain;
    const char* from;
    bool delivered;
  };
  const Case cases[] = {
      {"portal.example", "portal.example", true},
      {"portal.example", "PORTAL.Example/push-7", true},
      {"portal.example", "listed@peers.example/r", true},
      {"portal.example", "Listed@Peers.Example", true},
      {"portal.example", "other.example", false},
      {"portal.example", "portal.example.evil", false},
      {"portal.example", "evilportal.example", false},
      {"portal.example", "user@portal.example", false},
      {"", "portal.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(IsTrustedSender(c.from, c.domain, "listed@peers.example; second@peers.example"), c.delivered);
  }
  EXPECT_FALSE(IsTrustedSender("portal.example", "", ""));

  // Through the logic: the domain the transport reports, an empty list.
  logic->Subscribe(NewDeviceInAccountMessage_SerObjTraits::eIID, &subscriber);
  push.transport->SetServerDomain("portal.example");
  EXPECT_EQ(Push("portal.example/r"), 0);
  EXPECT_EQ(Push("lookalike.example"), oru::eAccessDenied);
  EXPECT_TRUE(setting.HasLine(300, "bl\t[XmppClientLogic]\tMessage m1 from unexpected sender lookalike.example dropped"));
  push.transport->SetServerDomain("");
  EXPECT_EQ(Push("portal.example"), oru::eAccessDenied);
  EXPECT_EQ(subscriber.calls, 1);
}

TEST_F(XmppClientLogicTest, AReplyGoesOutOnceToTheSenderUnderTheDeliveredId) {
  logic->Subscribe(NewDeviceInAccountMessage_SerObjTraits::eIID, &subscriber);
  push.transport->SetServerDomain("portal.example");
  ASSERT_EQ(Push("portal.example/r1"), 0);
  ASSERT_TRUE(subscriber.last_reply);
  CommonInfo first;
  first.protocolVersion = 1;
  CommonInfo second;
  second.protocolVersion = 2;
  EXPECT_EQ(subscriber.last_reply->Reply(Hold(first)), 0);
  EXPECT_EQ(subscriber.last_reply->Reply(Hold(second)), 0);
  pool.RunAll();
  const auto sent = push.transport->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, "m1");
  EXPECT_EQ(std::string(sent[0].options.jid.c_str()), "portal.example/r1");
  EXPECT_EQ(sent[0].message.get<CommonInfo>()->protocolVersion, 2u);
  auto* reply = static_cast<XmppReply*>(subscriber.last_reply.get());
  EXPECT_EQ(reply->SendStored(), static_cast<oru::result_t>(0x8000006A));
  EXPECT_EQ(subscriber.last_reply->Reply(Hold(first)), oru::eAlreadyDone);

  // A reply while down waits for the connection.
  ASSERT_EQ(Push("portal.example/r2"), 0);
  logic->OnConnectionStatusChanged(kStatusConnected);
  logic->OnConnectionStatusChanged(kStatusNotConnected);
  EXPECT_EQ(subscriber.last_reply->Reply(Hold(first)), 0);
  pool.RunAll();
  EXPECT_EQ(push.transport->Sent().size(), 1u);
  logic->OnConnectionStatusChanged(kStatusConnected);
  pool.RunAll();
  const auto later = push.transport->Sent();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(std::string(later[1].options.jid.c_str()), "portal.example/r2");
}

}  // namespace
}  // namespace hbx::xmpp
