/*
 * Checks the receiver that stands between the framework's message delivery and the product's
 * message handlers. Messages are sent to its client object through a loaded root; the receiver
 * finds the handler by message class, passes the parameter as serialised bytes, and turns the
 * handler's answer into a framework code. Handlers are registered one by one or in batches with
 * the task manager, and share one table keyed by class. The tests look at the root's
 * registrations, the task manager's call counts and the traced texts to see what was really
 * entered or removed.
 */
#include "ui_bridge/belvok_message_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/public/belvok_object_ops.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "belvok_host/root_services.h"
#include "runtime/ser_descriptor.h"
#include "runtime/object_impl.h"

namespace ui_bridge {
namespace {

using belvok_host::BelvokRoot;

constexpr oru::result_t kAlreadyExists = static_cast<oru::result_t>(0x80010105);

// A structure of one counter, carried by the host's serialisation as its
// header and the counter's four bytes.
class Counter final : public cSerializableOf<Counter, cSerializable, 0x7E570001> {
 public:
  oru::result_t CopyFields(const Counter& other) {
    value = other.value;
    return oru::sOk;
  }
  // Its four bytes follow the twelve-byte header, so a serialised Counter takes 16 bytes.
  uint32_t value = 0;
};
constexpr size_t kHeaderBytes = 12;
// Describes the one field by its offset, measured on a real object, and closes the list with the
// end record. Both statics outlive the call, so the returned pointer stays valid.
const oru::SerFieldDescriptor* CounterRecords() {
  static const Counter sample;
  static const oru::SerFieldDescriptor records[] = {
      oru::SerField(0x04, "value", 0,
                    static_cast<uint32_t>(reinterpret_cast<const char*>(&sample.value) -
                                          reinterpret_cast<const char*>(&sample)),
                    4),
      oru::SerEndField()};
  return records;
}

struct Delivered {
  uint32_t message_class;
  uint32_t message_id;
  std::vector<uint8_t> parameter;
};

// Notes what arrives, then changes the parameter and answers as the test has set it.
class HandlerDouble final : public oru::UncountedObjectImpl<IMessageHandler> {
 public:
  oru::result_t OnMessage(uint32_t message_class, uint32_t message_id, int64_t, oru::vector_t<uint8_t>* parameter,
                          uint8_t* decided) override {
    // The bytes are copied before the change below, so delivered holds what came in (41) while the
    // sender gets back what went out (42).
    delivered.push_back({message_class, message_id, std::vector<uint8_t>(parameter->begin(), parameter->end())});
    // Messages without a parameter, or with one of another size, are left alone; indexing past the
    // header would be out of range for them.
    if (parameter->size() == kHeaderBytes + 4) {
      (*parameter)[kHeaderBytes] = static_cast<uint8_t>((*parameter)[kHeaderBytes] + 1);
    }
    *decided = decide ? 1 : 0;
    if (throws) throw 7;  // what no result code or standard exception carries
    return answer;
  }

  std::vector<Delivered> delivered;
  oru::result_t answer = 0;
  bool decide = false;
  bool throws = false;

 protected:
  void DeleteThis() override {}
};

class BelvokMessageReceiverTest : public ::testing::Test {
 protected:
  BelvokMessageReceiverTest() {
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(oru::ITracer::iid, &tracer);
    // The root needs the field list before a Counter can be turned into bytes.
    belvok_host::RootServicesOf(root())->AddFieldRecords(Counter::eIID, CounterRecords());
    receiver = BelvokMessageReceiver::Create(&locator);
    client = receiver->core().ClientObject();
  }
  ~BelvokMessageReceiverTest() override {
    // The handlers are declared after the receiver and would be destroyed before it; letting the
    // receiver go here means it ends while they still exist.
    receiver = nullptr;
  }

  BelvokRoot& root() { return loaded.root; }
  belvok_host::HostObject& tm() { return loaded.root.TaskManagerObject(); }

  oru::result_t Send(belvok::ObjectRef* target, uint32_t message_class, uint32_t message_id,
                     cSerializable* parameter = nullptr) {
    // A structure is sent with the length 0xFFFFFFFF, and no parameter with 0.
    uint32_t length = parameter != nullptr ? 0xFFFFFFFF : 0;
    return root().Deliver(target, message_class, message_id, nullptr, nullptr, nullptr, parameter, &length);
  }
  // Counts registrations in the root that belong to this client, so those of other receivers do
  // not disturb the numbers.
  size_t RegistrationsOf(uint32_t message_class) {
    const auto all = root().Objects().Registrations();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) {
      return r.receiver == client && r.message_class == message_class;
    }));
  }
  bool Traced(const std::string& part) {
    const auto texts = tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  // Created from the loaded root, which must therefore be declared above it. The constructor body
  // then offers it to the receiver through the locator.
  oru::objptr_t<oru_host::BelvokBridge> bridge = oru_host::BelvokBridge::Create(root().Object(), tm().Ref());
  oru::objptr_t<BelvokMessageReceiver> receiver;
  belvok::ObjectRef* client = nullptr;
  HandlerDouble handler;
  HandlerDouble other;
};

TEST_F(BelvokMessageReceiverTest, TheClientObjectPointsBackAndListensForTheRelease) {
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(root().Objects().KindOf(client), kClientKindReceiver);
  EXPECT_TRUE(root().Objects().IsFinished(client));
  EXPECT_EQ(root().Objects().Property(client, kPropertyReceiverCore), &receiver->core());
  EXPECT_NE(root().Objects().Property(client, belvok::kPropertyReceiveCallback), nullptr);
  // Creating the receiver already makes one registration with the task manager, so later tests
  // measure against a count and not against zero.
  EXPECT_EQ(tm().CallCount(belvok::kOpTmRegisterMessageClass), 1u);
  oru::IObject* asked = nullptr;
  EXPECT_EQ(receiver->QueryInterface(0x663D2118, reinterpret_cast<void**>(&asked)), 0);
  asked->Release();
  // An unsupported interface also sets the out pointer to null; it still held the released pointer
  // from the query before.
  EXPECT_EQ(receiver->QueryInterface(0xAC94C1A7, reinterpret_cast<void**>(&asked)), oru::kInterfaceNotSupported);
  EXPECT_EQ(asked, nullptr);
}

TEST_F(BelvokMessageReceiverTest, OneHandlerPerClassWhicheverRoadRegisteredIt) {
  ASSERT_EQ(receiver->RegisterHandler(0, 0x100, &handler), 0);
  // The class alone is the key: another handler, another kind or the task manager road meets the
  // same refusal.
  EXPECT_EQ(receiver->RegisterHandler(0, 0x100, &other), kAlreadyExists);
  EXPECT_EQ(receiver->RegisterTmHandler(1, 0x100, &other), kAlreadyExists);
  EXPECT_TRUE(Traced("Handler already registered for class 256"));
  EXPECT_EQ(RegistrationsOf(0x100), 1u);

  // A batch with one class already present registers none of it.
  ASSERT_EQ(receiver->core().AddTmHandlers({{0, 0x200}, {1, 0x300}}, &other), 0);
  EXPECT_EQ(tm().CallCount(belvok::kOpTmRegisterMessageClasses), 1u);
  EXPECT_EQ(receiver->RegisterHandler(0, 0x300, &handler), kAlreadyExists);
  // 0x400 is free but 0x100 is taken, so the batch is refused before the task manager is called
  // and its count stays at 1.
  EXPECT_EQ(receiver->core().AddTmHandlers({{0, 0x400}, {0, 0x100}}, &other), kAlreadyExists);
  EXPECT_EQ(tm().CallCount(belvok::kOpTmRegisterMessageClasses), 1u);
  EXPECT_EQ(receiver->RegisterHandler(0, 0x400, &handler), 0) << "0x400 was not entered";
}

TEST_F(BelvokMessageReceiverTest, RemovingChecksEveryPairFirst) {
  ASSERT_EQ(receiver->core().AddTmHandlers({{0, 0x200}, {0, 0x300}}, &handler), 0);
  // 0x200 would match, yet nothing is removed because 0x999 (2457) is unknown. The next call names
  // a known class with the wrong handler and gets the same code, but a different trace.
  EXPECT_EQ(receiver->core().RemoveTmHandlers({{0, 0x200}, {0, 0x999}}, &handler), oru::eNotFound);
  EXPECT_EQ(receiver->core().RemoveTmHandlers({{0, 0x200}}, &other), oru::eNotFound);
  EXPECT_TRUE(Traced("Handler for class 2457 not registered"));
  EXPECT_TRUE(Traced("Handler callback for class 512 not match"));
  EXPECT_EQ(tm().CallCount(belvok::kOpTmUnregisterMessageClasses), 0u);
  EXPECT_EQ(receiver->core().RemoveTmHandlers({{0, 0x200}, {0, 0x300}}, &handler), 0);
  EXPECT_EQ(tm().CallCount(belvok::kOpTmUnregisterMessageClasses), 1u);

  ASSERT_EQ(receiver->RegisterHandler(1, 0x100, &handler), 0);
  EXPECT_EQ(receiver->UnregisterHandler(0x100, &other), oru::eNotFound);
  EXPECT_EQ(RegistrationsOf(0x100), 1u);
  // Removal needs both the class and the handler that was registered for it; doing it twice gives
  // eNotFound.
  EXPECT_EQ(receiver->UnregisterHandler(0x100, &handler), 0);
  EXPECT_EQ(RegistrationsOf(0x100), 0u);
  EXPECT_EQ(receiver->UnregisterHandler(0x100, &handler), oru::eNotFound);
}

TEST_F(BelvokMessageReceiverTest, MessagesReachTheHandlerWithTheirParameterAsBytes) {
  ASSERT_EQ(receiver->RegisterHandler(0, 0x100, &handler), 0);
  EXPECT_EQ(Send(client, 0x100, 7), 0);
  ASSERT_EQ(handler.delivered.size(), 1u);
  EXPECT_TRUE(handler.delivered[0].parameter.empty());
  EXPECT_TRUE(Traced("Passing message class: 0x100, id: 0x7, sendPoint: 0x0, parameter: 0"));

  // The handler's change comes back into the structure; its decision is the
  // delivery's answer.
  Counter counter;
  counter.value = 41;
  handler.decide = true;
  // The answer 1 stands for a decided message whose handler succeeded.
  EXPECT_EQ(Send(client, 0x100, 8, &counter), 1);
  ASSERT_EQ(handler.delivered.size(), 2u);
  const std::vector<uint8_t>& bytes = handler.delivered[1].parameter;
  ASSERT_EQ(bytes.size(), kHeaderBytes + 4);
  // The counter travels with its lowest byte first: 41 is 41, 0, 0, 0. The handler raises that
  // first byte, and the bytes are read back into the structure after the call.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kHeaderBytes, bytes.end()), (std::vector<uint8_t>{41, 0, 0, 0}));
  EXPECT_EQ(counter.value, 42u);
  EXPECT_TRUE(Traced("parameter: " + std::to_string(0x7E570001)));
  EXPECT_TRUE(Traced("Result is 0x00000000, is decided yes"));

  // A message the framework brings for a class without a handler here.
  EXPECT_EQ(BaseBelvokMessageReceiverImpl::OnBelvokMessage(client, 0x555, 1, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr),
            0);
  EXPECT_TRUE(Traced("No handler found"));
}

TEST_F(BelvokMessageReceiverTest, AFailingHandlerReachesTheFrameworkTranslated) {
  struct Case {
    uint32_t kind;
    oru::result_t answer;
    oru::result_t delivered;
    const char* trace;
  };
  uint32_t message_class = 0x100;
  // For kind 0 the handler's failure becomes the delivery's answer, translated from 0x8000004C to
  // 0x800000C5. For kind 1 it is only traced and the delivery answers 0.
  for (const Case c : {Case{0, oru::eNotFound, static_cast<oru::result_t>(0x800000C5), "Failed to decide, rc 0x8000004c"},
                       Case{1, oru::eNotFound, 0, "Failed to process message, rc 0x8000004c"}}) {
    // A class takes one handler, so the two cases use 0x101 and 0x102.
    ++message_class;
    ASSERT_EQ(receiver->RegisterHandler(c.kind, message_class, &handler), 0);
    handler.answer = c.answer;
    EXPECT_EQ(Send(client, message_class, 1), c.delivered) << c.kind;
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
}

// Whatever a handler throws ends at the core as a translated code: nothing
// may unwind into the framework's delivery.
TEST_F(BelvokMessageReceiverTest, AHandlerThrowingAnythingReachesTheFrameworkTranslated) {
  ASSERT_EQ(receiver->RegisterHandler(0, 0x100, &handler), 0);  // a deciding handler: its answer counts
  handler.throws = true;
  oru::result_t delivered = 0;
  // The handler throws an int, which a catch for std::exception would let through.
  EXPECT_NO_THROW(delivered = Send(client, 0x100, 1));
  EXPECT_EQ(delivered, bv_oru::OruResultToBelvokError(oru::eUnexpected));
  EXPECT_TRUE(Traced("Failed to process message, rc 0x80000040"));
}

TEST_F(BelvokMessageReceiverTest, TheReleaseUnregistersAllYetReachesItsHandler) {
  ASSERT_EQ(receiver->RegisterHandler(0, 0x100, &other), 0);
  ASSERT_EQ(receiver->core().AddTmHandlers({{0, 0x200}}, &other), 0);
  ASSERT_EQ(receiver->RegisterHandler(1, kBlReleaseClass, &handler), 0);
  // Taken before the release because creation and registration may already have used this
  // operation. The 0x200 entry came in through the batch call but leaves through this single-class
  // one.
  const size_t tm_unregistered = tm().CallCount(belvok::kOpTmUnregisterMessageClass);
  // The handler for the release itself must still get the message, although its own registration
  // is gone by the end.
  EXPECT_EQ(Send(client, kBlReleaseClass, kBlReleaseId), 0);
  ASSERT_EQ(handler.delivered.size(), 1u);
  EXPECT_EQ(handler.delivered[0].message_id, kBlReleaseId);
  EXPECT_TRUE(Traced("Cleanup handlers on bl release"));
  EXPECT_TRUE(Traced("Removing handler 0x200, is on tm: yes"));
  EXPECT_EQ(RegistrationsOf(0x100), 0u);
  EXPECT_EQ(RegistrationsOf(kBlReleaseClass), 0u);
  // The task manager's entry and the client's release registration.
  EXPECT_EQ(tm().CallCount(belvok::kOpTmUnregisterMessageClass), tm_unregistered + 2);
  // The client may register again afterwards.
  EXPECT_EQ(receiver->RegisterHandler(0, 0x100, &other), 0);
}

TEST_F(BelvokMessageReceiverTest, ReadingAnObjectsProperty) {
  uint32_t value = 9;
  EXPECT_EQ(receiver->ReadObjectProperty(nullptr, 0, &value), oru::eInvalidArgument);
  // The property is written through the framework's own operation, so the read below does not rely
  // on the receiver having stored it.
  const auto set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(client, belvok::kOpSetPointerProperty);
  ASSERT_EQ(set(belvok::SystemOf(client), kPropertyObjectValue, reinterpret_cast<void*>(uintptr_t{0x1234})), 0);
  EXPECT_EQ(receiver->ReadObjectProperty(client, 0, &value), 0);
  EXPECT_EQ(value, 0x1234u);
}

}  // namespace
}  // namespace ui_bridge
