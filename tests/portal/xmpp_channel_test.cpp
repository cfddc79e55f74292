/*
 * Checks the channel that queues messages for one peer, sends them through a transport and brings
 * the outcome back to the sender's handler. Messages wait until the client logic has had its
 * delayed start and the agent is connected; the channel then posts a task to the pool, and nothing
 * moves until the test calls RunAll. After sending, a message stays pending under its id until a
 * result, an ack or a response from the right peer closes it. The last tests cover FillCommonInfo,
 * which stamps version, time and device data into the common part of a message.
 */
#include "portal/xmpp_channel.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "doubles/scoped_tz.h"
#include "portal/push_channel_fixture.h"
#include "portal/xmpp_client_logic.h"

namespace hbx::xmpp {
namespace {

using hbx::test::PushChannelFixture;

// Handlers take a signed result, so the code is turned into a negative number: 0x80000051 is heard
// as -2147483567.
constexpr int32_t kCancelled = static_cast<int32_t>(0x80000051);

// Records what every handler slot heard.
class HandlerDouble final
    : public oru::UncountedObjectImpl<IXmppResultHandler, IXmppAckHandler, IXmppResponseHandler> {
 public:
  // The one object can be given for any of the three handler kinds. The text it records tells
  // which of them was called, and the vector keeps the order.
  oru::result_t OnResult(int32_t result) override {
    heard.push_back("result " + std::to_string(result));
    return oru::sOk;
  }
  oru::result_t OnAck() override {
    heard.push_back("ack");
    return oru::sOk;
  }
  oru::result_t OnResponse(const oru::anydescrptr_holder_t<>& message) override {
    // A holder without content has no descriptor, so the name is left empty then.
    heard.push_back(std::string("response ") + (message.descriptor() ? message.descriptor()->name : ""));
    return oru::sOk;
  }
  std::vector<std::string> heard;

 protected:
  void DeleteThis() override {}
};

// Two bases deep: Outer { Middle { CommonInfo } }.
struct MiddleMessage {
  // The base is a plain first member; the field table below is what marks it as a base for the
  // serializer.
  CommonInfo common;
  uint32_t middle = 0;
};
ORU_SER_OBJECT(MiddleMessage, 0x7E57A001);
struct OuterMessage {
  MiddleMessage base;
  uint32_t outer = 0;
};
ORU_SER_OBJECT(OuterMessage, 0x7E57A002);
// No CommonInfo at all.
struct PlainMessage {
  oru::string8_t first;
  uint32_t second = 0;
};
ORU_SER_OBJECT(PlainMessage, 0x7E57A003);

constinit const oru::SerFieldDescriptor kCommonBase = oru::SerStructTypeRecord<CommonInfo>(oru::ser_flags::kStructByValue);
// The first entry has no name and the base flag, and points to the record of CommonInfo. Code that
// has only the descriptor can thus find the common part by its offset. The end entry closes the
// list.
constinit const oru::SerFieldDescriptor kMiddleFields[] = {
    oru::SerTypedField(CommonInfo_SerObjTraits::eIID, nullptr, oru::ser_flags::kBaseRecord,
                       ORU_SER_OFFSET_SIZE(MiddleMessage, common), &kCommonBase),
    oru::SerField(oru::ser_type::kUInt32, "middle", 0, ORU_SER_OFFSET_SIZE(MiddleMessage, middle)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(MiddleMessage, "MiddleMessage", kMiddleFields);
constinit const oru::SerFieldDescriptor kMiddleBase =
    oru::SerStructTypeRecord<MiddleMessage>(oru::ser_flags::kStructByValue);
// The base here is MiddleMessage, whose own table leads on to CommonInfo, so two steps are needed
// to reach the common part.
constinit const oru::SerFieldDescriptor kOuterFields[] = {
    oru::SerTypedField(MiddleMessage_SerObjTraits::eIID, nullptr, oru::ser_flags::kBaseRecord,
                       ORU_SER_OFFSET_SIZE(OuterMessage, base), &kMiddleBase),
    oru::SerField(oru::ser_type::kUInt32, "outer", 0, ORU_SER_OFFSET_SIZE(OuterMessage, outer)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(OuterMessage, "OuterMessage", kOuterFields);
// There is no base entry, so a walk through this table finds no common part to fill.
constinit const oru::SerFieldDescriptor kPlainFields[] = {
    oru::SerField(oru::ser_type::kString8, "first", 0, ORU_SER_OFFSET_SIZE(PlainMessage, first)),
    oru::SerField(oru::ser_type::kUInt32, "second", 0, ORU_SER_OFFSET_SIZE(PlainMessage, second)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(PlainMessage, "PlainMessage", kPlainFields);

template <class T>
oru::anydescrptr_holder_t<> Hold(T& value) {
  // Wraps the caller's object in place without copying it: FillCommonInfoTest reads the stamped
  // fields back from the original. The object must therefore outlive the holder.
  return oru::anydescrptr_holder_t<>(&value, oru::SerObjDescriptorImpl<T>::GetDescriptor(), nullptr);
}

class XmppChannelTest : public PushChannelFixture {
 protected:
  void MakeLogic() {
    product_platform::ILogic* made = nullptr;
    kXmppClientLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<XmppClientLogic*>(made));
  }
  // Sets some options and leaves number2 alone, so that a test can see both that given values
  // survive the queue and that the default does.
  oru::objptr_t<IXmppChannel> Channel() {
    XmppSendOptions options;
    options.jid = "bot@portal.example";
    options.hasNumber1 = true;
    options.number1 = 17;
    options.hasText = true;
    options.text = "kept";
    oru::objptr_t<IXmppChannel> channel;
    EXPECT_EQ(logic->CreateChannel(options, channel.put()), 0);
    return channel;
  }
  void StartUp(uint32_t status) {
    // Set first, because the logic asks for the current status during its delayed start.
    status_info.status = status;
    logic->OnDelayedStartup();
  }
  // Ids in the order of sending, so back() is the latest one. Run the pool before using it, as the
  // list is empty until something was sent.
  std::vector<std::string> SentIds() {
    std::vector<std::string> ids;
    for (const auto& sent : push.transport->Sent()) ids.push_back(sent.id);
    return ids;
  }
  // The handler is declared after the logic and would be destroyed before it. Dropping the tasks
  // and releasing the logic here makes sure that neither can still call it.
  ~XmppChannelTest() override {
    pool.DropAll();
    logic.reset();
  }

  oru::objptr_t<XmppClientLogic> logic;
  HandlerDouble handler;
};

TEST_F(XmppChannelTest, QueuedMessagesWaitForStartUpAndConnectionThenGoOutInOrder) {
  MakeLogic();
  oru::objptr_t<IXmppChannel> channel = Channel();
  CommonInfo message;
  // One message of each kind goes in, so that the order of sending can be told from the wait
  // strategy: 0 for a plain message, 1 for an ack, 2 for a response.
  ASSERT_EQ(channel->SendMessage(Hold(message), &handler), 0);
  ASSERT_EQ(channel->SendMessageWaitAck(Hold(message), &handler, nullptr), 0);
  ASSERT_EQ(channel->SendMessageWaitResponse(Hold(message), &handler, nullptr), 0);
  pool.RunAll();
  EXPECT_TRUE(push.transport->Sent().empty()) << "not initialized";
  // Being initialized is not enough. While the agent is not connected, the messages stay in the
  // queue.
  StartUp(kStatusNotConnected);
  pool.RunAll();
  EXPECT_TRUE(push.transport->Sent().empty()) << "status 3";

  logic->OnConnectionStatusChanged(kStatusConnected);
  pool.RunAll();
  const auto sent = push.transport->Sent();
  ASSERT_EQ(sent.size(), 3u);
  // An id is the name of the message type, an underscore and a GUID in capitals. Matching the
  // whole text also rules out anything before or after it.
  const std::regex id("hbx::xmpp::CommonInfo_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_match(sent[i].id, id)) << sent[i].id;
    EXPECT_EQ(sent[i].options.waitStrategy, i);
    EXPECT_EQ(std::string(sent[i].options.jid.c_str()), "bot@portal.example");
    EXPECT_TRUE(sent[i].options.hasNumber1);
    EXPECT_EQ(sent[i].options.number1, 17u);
    EXPECT_EQ(std::string(sent[i].options.text.c_str()), "kept");
    // Never set by the sender, so it has to arrive with its default.
    EXPECT_EQ(sent[i].options.number2, 0xFFFFFFFFu);
  }
  EXPECT_TRUE(setting.HasLine(700, "bl\t[XmppChannel]\tBot: bot@portal.example Send message " + sent[2].id +
                                       " with 2 strategy. Queue size: 0"));

  // Nothing new: no task is posted.
  const size_t posted = pool.AddCalls().size();
  static_cast<XmppChannel*>(channel.get())->OnInitialized();
  logic->OnConnectionStatusChanged(kStatusConnected);
  static_cast<XmppChannel*>(channel.get())->OnConnectionStatusChanged(true);
  EXPECT_EQ(pool.AddCalls().size(), posted);
}

TEST_F(XmppChannelTest, AChannelMadeAfterStartUpWhileConnectedSendsAtOnce) {
  // The channel is made only after start-up and no further event follows, so it has to be given
  // the current state when it is created.
  MakeLogic();
  StartUp(kStatusConnected);
  oru::objptr_t<IXmppChannel> channel = Channel();
  CommonInfo message;
  // A sender that does not care about the outcome may pass no handler.
  ASSERT_EQ(channel->SendMessage(Hold(message), nullptr), 0);
  pool.RunAll();
  EXPECT_EQ(push.transport->Sent().size(), 1u);
}

TEST_F(XmppChannelTest, OutcomesReachTheHandlerTheSenderChose) {
  MakeLogic();
  StartUp(kStatusConnected);
  oru::objptr_t<IXmppChannel> channel = Channel();
  CommonInfo message;

  // A refused send: every set handler once, nothing pending.
  push.transport->SetSendResult(-2);
  ASSERT_EQ(channel->SendMessageWaitAck(Hold(message), &handler, nullptr), 0);
  pool.RunAll();
  EXPECT_EQ(handler.heard, std::vector<std::string>{"result -2"});
  EXPECT_EQ(setting.CountContaining("Can't send xmpp message - "), 1u);
  const std::string refused = SentIds().back();
  // The answers are those of the client logic and then of the channel. The channel's 1 means that
  // it knows no such id: a refused message has been reported once and is not kept as pending.
  EXPECT_EQ(push.transport->FireResult(refused, 0), std::vector<oru::result_t>({0, 1}));
  push.transport->SetSendResult(0);

  struct Case {
    const char* name;
    int strategy;
    std::function<std::vector<oru::result_t>(const std::string& id)> event;
    std::vector<oru::result_t> answers;  // the client logic's, then the channel's
    std::vector<std::string> heard;
    bool still_pending;
  };
  // An ack for a plain message closes it silently, since only a result handler was given. A
  // response from a foreign jid is answered with 1 and leaves the message waiting, while the same
  // response from the peer is passed on and closes it. A result ends a message that waits for an
  // ack, and is heard as a result.
  const Case cases[] = {
      {"ack of a result message", 0, [&](const std::string& id) { return push.transport->FireAck(id); },
       {0, 0}, {}, false},
      {"response from another jid", 2,
       [&](const std::string& id) { return push.transport->FireMessage(id, "other@portal.example", Hold(message)); },
       {oru::eAccessDenied, 1}, {}, true},
      {"response from the peer", 2,
       [&](const std::string& id) { return push.transport->FireMessage(id, "bot@portal.example", Hold(message)); },
       {oru::eAccessDenied, 0}, {"response hbx::xmpp::CommonInfo"}, false},
      {"result of an ack message", 1, [&](const std::string& id) { return push.transport->FireResult(id, 5); },
       {0, 0}, {"result 5"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerDouble h;
    if (c.strategy == 0) channel->SendMessage(Hold(message), &h);
    if (c.strategy == 1) channel->SendMessageWaitAck(Hold(message), &h, nullptr);
    if (c.strategy == 2) channel->SendMessageWaitResponse(Hold(message), &h, nullptr);
    pool.RunAll();
    const std::string id = SentIds().back();
    EXPECT_EQ(c.event(id), c.answers);
    // Compared before the later result below is fired, because that result can itself reach a
    // handler that is still waiting.
    EXPECT_EQ(h.heard, c.heard);
    // A later result tells whether the entry was still there.
    EXPECT_EQ(push.transport->FireResult(id, 9).back(), c.still_pending ? 0 : 1);
  }
  // The peer answering an id that is not pending.
  EXPECT_EQ(push.transport->FireMessage("unknown", "bot@portal.example", Hold(message)).back(), 0);
}

TEST_F(XmppChannelTest, CancellingAQueuedMessageAnswersItAndSendsNothing) {
  MakeLogic();
  oru::objptr_t<IXmppChannel> channel = Channel();
  CommonInfo message;
  oru::objptr_t<ICancellable> cancel;
  ASSERT_EQ(channel->SendMessageWaitResponse(Hold(message), &handler, cancel.put()), 0);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->Cancel(), 0);
  // A message still in the queue is answered within Cancel itself, so no task has to run.
  EXPECT_EQ(handler.heard, std::vector<std::string>{"result " + std::to_string(kCancelled)});
  // Cancelling again is harmless to the caller: it answers 0, and the handler is not called a
  // second time.
  EXPECT_EQ(cancel->Cancel(), 0);
  EXPECT_EQ(handler.heard.size(), 1u);
  StartUp(kStatusConnected);
  pool.RunAll();
  EXPECT_TRUE(push.transport->Sent().empty());

  // Once sent, the transport decides.
  HandlerDouble sent_handler;
  oru::objptr_t<ICancellable> cancel_sent;
  ASSERT_EQ(channel->SendMessageWaitAck(Hold(message), &sent_handler, cancel_sent.put()), 0);
  pool.RunAll();
  push.transport->SetCancelResult(0x3);
  // The transport's own answer is handed back unchanged, here 3, and the channel does not call the
  // handler by itself.
  EXPECT_EQ(cancel_sent->Cancel(), 3);
  EXPECT_EQ(push.transport->Cancelled(), SentIds());
  EXPECT_TRUE(sent_handler.heard.empty());
}

// A transport that breaks down on its first message.
class ThrowingTransport final : public oru::UncountedObjectImpl<IXmppTransport> {
 public:
  oru::result_t Send(const oru::anydescrptr_holder_t<>&, const XmppSendOptions&, const oru::string8_t&) override {
    throw std::bad_alloc();
  }
  oru::result_t Cancel(const oru::string8_t&) override { return oru::sOk; }

 protected:
  void DeleteThis() override {}
};

TEST_F(XmppChannelTest, ABreakdownWhileSendingAnswersEveryMessageTakenFromTheQueue) {
  ThrowingTransport transport;
  // Replaced before the logic is made, so that the logic and its channel pick up this transport
  // and not the simulation.
  setting.locator.Provide(IXmppTransport::iid, &transport);
  MakeLogic();
  oru::objptr_t<IXmppChannel> channel = Channel();
  CommonInfo message;
  HandlerDouble first;
  HandlerDouble second;
  HandlerDouble third;
  channel->SendMessage(Hold(message), &first);
  channel->SendMessageWaitAck(Hold(message), &second, nullptr);
  channel->SendMessageWaitResponse(Hold(message), &third, nullptr);
  StartUp(kStatusConnected);
  pool.RunAll();
  // The exception comes out as the result 0x80000041, heard as -2147483583. The transport breaks
  // on the first message, yet the other two have already left the queue and would be lost without
  // an answer.
  const std::string out_of_memory = "result " + std::to_string(static_cast<int32_t>(0x80000041));
  for (const HandlerDouble* h : {&first, &second, &third}) {
    EXPECT_EQ(h->heard, std::vector<std::string>{out_of_memory});
  }
  // Both hold the transport, which goes with this test.
  channel.reset();
  logic.reset();
}

class FillCommonInfoTest : public PushChannelFixture {};

TEST_F(FillCommonInfoTest, StampsTheCommonPartWhereverItLies) {
  // In this notation a minus means east of UTC, so local time is one hour ahead. The offset
  // expected below is positive: 3600 seconds of 10,000,000 units of 100 nanoseconds make
  // 36000000000.
  const win32::test::ScopedTz zone("UTC-1");
  struct Case {
    uint32_t device;
    uint32_t os;
    int32_t device_sent;
    int32_t os_sent;
  };
  // Device type 13 and system type 5 are still sent as they are, while 14 and 6 are sent as 0.
  const Case cases[] = {{7, 1, 7, 1}, {14, 6, 0, 0}, {13, 5, 13, 5}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    devices.deviceType = c.device;
    devices.osType = c.os;
    CommonInfo plain;
    OuterMessage outer;
    outer.outer = 99;
    oru::anydescrptr_holder_t<> a = Hold(plain);
    oru::anydescrptr_holder_t<> b = Hold(outer);
    bl::FillCommonInfo(a, setting.context->locator(), "1.2.3");
    bl::FillCommonInfo(b, setting.context->locator(), "1.2.3");
    // The same checks run on a message that is itself the common part and on one that holds it two
    // levels down.
    for (const CommonInfo* common : {&plain, &outer.base.common}) {
      EXPECT_EQ(std::string(common->productVersion.c_str()), "1.2.3");
      // The manual clock stands still between the stamping and this check, so exact equality can
      // be asked for.
      EXPECT_EQ(common->sendTime, clock.SystemTimeAsFileTime());
      EXPECT_EQ(common->localOffset, 36000000000);
      EXPECT_EQ(common->deviceType, c.device_sent);
      EXPECT_EQ(common->osType, c.os_sent);
    }
    // Stamping the nested part must not spill into the fields of the outer message.
    EXPECT_EQ(outer.outer, 99u);
  }
}

TEST_F(FillCommonInfoTest, AStructureWithoutCommonInfoKeepsEveryField) {
  PlainMessage plain;
  plain.first = "mine";
  plain.second = 5;
  oru::anydescrptr_holder_t<> held = Hold(plain);
  // With no common part in the type's table there is nothing to stamp. Writing at a fixed offset
  // instead would overwrite the sender's first field.
  bl::FillCommonInfo(held, setting.context->locator(), "1.2.3");
  EXPECT_EQ(std::string(plain.first.c_str()), "mine");
  EXPECT_EQ(plain.second, 5u);
}

TEST_F(XmppChannelTest, WithoutADeviceProviderTheMessageIsTracedAndStillSent) {
  // Takes away the provider that the fixture had registered, before the logic is made.
  setting.locator.Provide(facade::IDeviceInfoProvider::iid, nullptr);
  MakeLogic();
  StartUp(kStatusConnected);
  oru::objptr_t<IXmppChannel> channel = Channel();
  CommonInfo message;
  channel->SendMessage(Hold(message), nullptr);
  pool.RunAll();
  const auto all = push.transport->Sent();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(setting.CountContaining("bl::FillCommonInfo"), 1u);
  const auto* sent = all[0].message.get<CommonInfo>();
  ASSERT_NE(sent, nullptr);
  // The time is stamped even though the device data cannot be had, so a missing provider costs a
  // message only part of its common data.
  EXPECT_NE(sent->sendTime, 0u);
}

}  // namespace
}  // namespace hbx::xmpp
