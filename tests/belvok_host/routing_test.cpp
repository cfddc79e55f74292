#include "belvok_host/routing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

using belvok::ObjectRef;
using oru::result_t;

// What a callback saw.
struct Seen {
  ObjectRef* receiver;
  uint32_t message_class;
  uint32_t message_id;
  ObjectRef* object;
  ObjectRef* context;
  ObjectRef* receive_point;
  void* buffer;
  uint32_t* length;
  std::thread::id thread;
};

struct Scene {
  std::vector<Seen> seen;
  // Answers by receiver, in creation order of the test.
  std::vector<std::pair<ObjectRef*, result_t>> answers;
  ObjectRef* close_on_call = nullptr;  // closed by the first callback
};
Scene* g_scene = nullptr;

result_t Callback(ObjectRef* receiver, uint32_t message_class, uint32_t message_id, ObjectRef* object,
                  ObjectRef* context, ObjectRef* receive_point, void* buffer, uint32_t* length) {
  g_scene->seen.push_back({receiver, message_class, message_id, object, context, receive_point, buffer, length,
                           std::this_thread::get_id()});
  if (ObjectRef* victim = g_scene->close_on_call) {
    g_scene->close_on_call = nullptr;
    belvok::SystemOperation<belvok::CloseOp>(victim, belvok::kOpClose)(belvok::SystemOf(victim));
  }
  for (const auto& [who, answer] : g_scene->answers) {
    if (who == receiver) return answer;
  }
  return 0;
}

class RoutingTest : public ::testing::Test {
 protected:
  RoutingTest() { g_scene = &scene; }
  ~RoutingTest() override { g_scene = nullptr; }

  // A finished receiver with the callback, registered for (class, target).
  ObjectRef* Receiver(uint32_t message_class, uint32_t kind, bool finish = true, bool with_callback = true) {
    ObjectRef* out = nullptr;
    belvok::SystemOperation<belvok::CreateChildOp>(root.Object(), belvok::kOpCreateChild)(
        root.System(), root.Object(), &out, belvok::kInterfaceMessageReceiver, 0, 0);
    if (with_callback) {
      belvok::SystemOperation<belvok::SetPointerPropertyOp>(out, belvok::kOpSetPointerProperty)(
          belvok::SystemOf(out), belvok::kPropertyReceiveCallback, reinterpret_cast<void*>(&Callback));
    }
    if (finish) {
      belvok::SystemOperation<belvok::FinishCreationOp>(out, belvok::kOpFinishCreation)(belvok::SystemOf(out));
    }
    belvok::SystemOperation<belvok::RegisterMessageClassOp>(out, belvok::kOpRegisterMessageClass)(
        belvok::SystemOf(out), message_class, kind, &target, 0, 0, 0, 0);
    return out;
  }

  std::vector<ObjectRef*> Called() const {
    std::vector<ObjectRef*> called;
    for (const Seen& s : scene.seen) called.push_back(s.receiver);
    return called;
  }

  Scene scene;
  BelvokRoot root;
  ObjectRef target{};
};

TEST_F(RoutingTest, EveryFinishedReceiverOfTheTargetAndClassIsCalledInRegistrationOrder) {
  ObjectRef* first = Receiver(0x10, 0);
  Receiver(0x10, 0, /*finish=*/false);
  Receiver(0x10, 0, true, /*with_callback=*/false);
  Receiver(0x11, 0);
  ObjectRef* second = Receiver(0x10, 0);

  ObjectRef object{}, context{}, receive_point{};
  char buffer[2];
  uint32_t length = 2;
  EXPECT_EQ(root.Deliver(&target, 0x10, 0x77, &object, &context, &receive_point, buffer, &length), oru::sOk);
  EXPECT_EQ(Called(), (std::vector<ObjectRef*>{first, second}));
  const Seen& seen = scene.seen[0];
  EXPECT_EQ(seen.message_class, 0x10u);
  EXPECT_EQ(seen.message_id, 0x77u);
  EXPECT_EQ(seen.object, &object);
  EXPECT_EQ(seen.context, &context);
  EXPECT_EQ(seen.receive_point, &receive_point);
  EXPECT_EQ(seen.buffer, buffer);
  EXPECT_EQ(seen.length, &length);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());

  scene.seen.clear();
  ObjectRef elsewhere{};
  EXPECT_EQ(root.Deliver(&elsewhere, 0x10, 1), oru::sOk);
  EXPECT_TRUE(scene.seen.empty());
}

TEST_F(RoutingTest, ADeciderEndsTheWalkWithANegativeAnswerOrOne) {
  struct Case {
    const char* name;
    uint32_t kind;
    result_t answer;
    result_t expected;
    size_t called;
  };
  const Case cases[] = {
      {"decider 1", 1, 1, 1, 1},
      {"decider failure", 1, oru::eAccessDenied, oru::eAccessDenied, 1},
      {"decider 2", 1, 2, 0, 2},
      {"decider 0", 1, 0, 0, 2},
      {"listener 1", 0, 1, 0, 2},
      {"listener failure", 0, oru::eAccessDenied, 0, 2},
  };
  uint32_t message_class = 0x100;
  for (const Case& c : cases) {
    ++message_class;
    scene.seen.clear();
    ObjectRef* answering = Receiver(message_class, c.kind);
    Receiver(message_class, 0);
    scene.answers = {{answering, c.answer}};
    EXPECT_EQ(root.Deliver(&target, message_class, 1), c.expected) << c.name;
    EXPECT_EQ(scene.seen.size(), c.called) << c.name;
  }
}

TEST_F(RoutingTest, AReceiverClosedDuringTheWalkIsNotCalled) {
  Receiver(0x10, 0);
  ObjectRef* later = Receiver(0x10, 0);
  scene.close_on_call = later;
  EXPECT_EQ(root.Deliver(&target, 0x10, 1), oru::sOk);
  EXPECT_EQ(scene.seen.size(), 1u);
  EXPECT_EQ(root.Objects().Receivers().size(), 1u);
}

}  // namespace
}  // namespace belvok_host
