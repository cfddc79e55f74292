#include "belvok_host/belvok_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/bl_core_object.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

using belvok::ObjectRef;
using belvok::SystemRef;
using oru::result_t;
using Table = BelvokRoot::Table;

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

ObjectRef g_context{};

class ChildObjectsTest : public ::testing::Test {
 protected:
  ObjectRef* Create(uint32_t interface = belvok::kInterfaceMessageReceiver, result_t* result = nullptr) {
    ObjectRef* out = reinterpret_cast<ObjectRef*>(0x1);
    const result_t rc = belvok::SystemOperation<belvok::CreateChildOp>(root.Object(), belvok::kOpCreateChild)(
        root.System(), root.Object(), &out, interface, 0, 0);
    if (result != nullptr) *result = rc;
    return out;
  }
  static result_t Finish(ObjectRef* o) {
    return belvok::SystemOperation<belvok::FinishCreationOp>(o, belvok::kOpFinishCreation)(belvok::SystemOf(o));
  }
  static result_t Close(ObjectRef* o) {
    return belvok::SystemOperation<belvok::CloseOp>(o, belvok::kOpClose)(belvok::SystemOf(o));
  }
  static result_t Register(ObjectRef* o, uint32_t message_class, uint32_t kind, ObjectRef* target) {
    return belvok::SystemOperation<belvok::RegisterMessageClassOp>(o, belvok::kOpRegisterMessageClass)(
        belvok::SystemOf(o), message_class, kind, target, 0, 0, 0, 0);
  }
  static result_t Unregister(ObjectRef* o, uint32_t message_class, ObjectRef* target) {
    return belvok::SystemOperation<belvok::UnregisterMessageClassOp>(o, belvok::kOpUnregisterMessageClass)(
        belvok::SystemOf(o), message_class, target);
  }
  static void* Get(ObjectRef* o, uint32_t id) {
    return belvok::SystemOperation<belvok::GetPointerPropertyOp>(o, belvok::kOpGetPointerProperty)(
        belvok::SystemOf(o), id);
  }
  static result_t Set(ObjectRef* o, uint32_t id, void* value) {
    return belvok::SystemOperation<belvok::SetPointerPropertyOp>(o, belvok::kOpSetPointerProperty)(
        belvok::SystemOf(o), id, value);
  }

  BelvokRoot root;
  ObjectRef target{};
};

TEST_F(ChildObjectsTest, TheRootMakesMessageReceiversOnly) {
  result_t result = 0;
  ObjectRef* receiver = Create(belvok::kInterfaceMessageReceiver, &result);
  EXPECT_EQ(result, oru::sOk);
  ASSERT_NE(receiver, nullptr);
  EXPECT_NE(receiver, root.Object());
  EXPECT_EQ(root.Objects().Receivers(), (std::vector<ObjectRef*>{receiver}));
  EXPECT_FALSE(root.Objects().IsFinished(receiver));
  EXPECT_EQ(Finish(receiver), oru::sOk);
  EXPECT_TRUE(root.Objects().IsFinished(receiver));

  EXPECT_EQ(Create(5, &result), nullptr);
  EXPECT_EQ(result, oru::eNotImplemented);
  EXPECT_EQ(belvok::SystemOperation<belvok::CreateChildOp>(root.Object(), belvok::kOpCreateChild)(
                root.System(), root.Object(), nullptr, 9, 0, 0),
            oru::eInvalidArgument);

  const auto calls = root.Calls(Table::System);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, belvok::kOpCreateChild);
  EXPECT_EQ(calls[0].self, static_cast<const void*>(root.System()));
  EXPECT_EQ(calls[0].args[0], Word(root.Object()));
  EXPECT_EQ(calls[0].args[2], 9u);
  EXPECT_EQ(calls[1].op, belvok::kOpFinishCreation);
  EXPECT_EQ(calls[1].self, static_cast<const void*>(belvok::SystemOf(receiver)));
}

TEST_F(ChildObjectsTest, PointerPropertiesAreKeptPerReceiver) {
  ObjectRef* a = Create();
  ObjectRef* b = Create();
  int value = 0;
  EXPECT_EQ(Get(a, 0x20C01001), nullptr);
  EXPECT_EQ(Set(a, 0x20C01001, &value), oru::sOk);
  EXPECT_EQ(Get(a, 0x20C01001), &value);
  EXPECT_EQ(Get(b, 0x20C01001), nullptr);
  EXPECT_EQ(root.Objects().Property(a, 0x20C01001), &value);
  EXPECT_EQ(Set(a, 0x20C01001, nullptr), oru::sOk);
  EXPECT_EQ(Get(a, 0x20C01001), nullptr);

  // On the root the properties are its host interfaces.
  auto root_set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(root.Object(), belvok::kOpSetPointerProperty);
  EXPECT_EQ(root_set(root.System(), 0x1234, &value), oru::sOk);
  EXPECT_EQ(Get(root.Object(), 0x1234), &value);
}

TEST_F(ChildObjectsTest, RegistrationsEndByReceiverOrEverywhere) {
  ObjectRef other_target{};
  ObjectRef* a = Create();
  ObjectRef* b = Create();
  EXPECT_EQ(Register(a, 0x10, 0, &target), oru::sOk);
  EXPECT_EQ(Register(b, 0x10, 1, &target), oru::sOk);
  EXPECT_EQ(Register(a, 0x10, 0, &other_target), oru::sOk);
  EXPECT_EQ(Register(a, 0x11, 0, &target), oru::sOk);
  EXPECT_EQ(Register(a, 0x10, 1, &target), oru::sOk) << "again: the place is kept, the kind taken";
  auto registrations = root.Objects().Registrations();
  ASSERT_EQ(registrations.size(), 4u);
  EXPECT_EQ(registrations[0].receiver, a);
  EXPECT_EQ(registrations[0].kind, 1u);

  EXPECT_EQ(Unregister(b, 0x11, &target), oru::eNotFound) << "not b's";
  EXPECT_EQ(Unregister(a, 0x11, &target), oru::sOk);
  EXPECT_EQ(Unregister(a, 0x11, &target), oru::eNotFound);

  auto root_unregister =
      belvok::SystemOperation<belvok::UnregisterMessageClassOp>(root.Object(), belvok::kOpUnregisterMessageClass);
  EXPECT_EQ(root_unregister(root.System(), 0x10, &target), oru::sOk);
  registrations = root.Objects().Registrations();
  ASSERT_EQ(registrations.size(), 1u) << "every receiver's (0x10, target) is gone";
  EXPECT_EQ(registrations[0].target, &other_target);
  EXPECT_EQ(root_unregister(root.System(), 0x10, &target), oru::eNotFound);
}

TEST_F(ChildObjectsTest, CloseEndsTheRegistrationsAndFreesTheReceiver) {
  ObjectRef* a = Create();
  ObjectRef* b = Create();
  Register(a, 0x10, 0, &target);
  Register(b, 0x10, 0, &target);
  EXPECT_EQ(Close(a), oru::sOk);
  EXPECT_EQ(root.Objects().Receivers(), (std::vector<ObjectRef*>{b}));
  const auto registrations = root.Objects().Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].receiver, b);
}

TEST_F(ChildObjectsTest, EveryOperationCanBeMadeToFail) {
  ObjectRef* receiver = Create();
  int value = 0;
  struct Case {
    uint32_t slot;
  };
  const Case cases[] = {{belvok::kOpFinishCreation},
                        {belvok::kOpRegisterMessageClass},
                        {belvok::kOpUnregisterMessageClass},
                        {belvok::kOpSetPointerProperty},
                        {belvok::kOpGetPointerProperty},
                        {belvok::kOpClose}};
  Set(receiver, 0x20, &value);
  Register(receiver, 0x30, 0, &target);
  for (const Case& c : cases) {
    root.FailOperation(Table::System, c.slot, oru::eAccessDenied);
    root.ClearCalls();
    switch (c.slot) {
      case belvok::kOpFinishCreation:
        EXPECT_EQ(Finish(receiver), oru::eAccessDenied);
        EXPECT_FALSE(root.Objects().IsFinished(receiver));
        break;
      case belvok::kOpRegisterMessageClass:
        EXPECT_EQ(Register(receiver, 0x31, 0, &target), oru::eAccessDenied);
        EXPECT_EQ(root.Objects().Registrations().size(), 1u);
        break;
      case belvok::kOpUnregisterMessageClass:
        EXPECT_EQ(Unregister(receiver, 0x30, &target), oru::eAccessDenied);
        EXPECT_EQ(root.Objects().Registrations().size(), 1u);
        break;
      case belvok::kOpSetPointerProperty:
        EXPECT_EQ(Set(receiver, 0x20, nullptr), oru::eAccessDenied);
        EXPECT_EQ(root.Objects().Property(receiver, 0x20), &value);
        break;
      case belvok::kOpGetPointerProperty:
        EXPECT_EQ(Get(receiver, 0x20), nullptr);
        break;
      case belvok::kOpClose:
        EXPECT_EQ(Close(receiver), oru::eAccessDenied);
        EXPECT_EQ(root.Objects().Receivers().size(), 1u);
        break;
    }
    ASSERT_EQ(root.Calls().size(), 1u) << c.slot;
    EXPECT_EQ(root.Calls()[0].op, c.slot) << "a failing call is recorded too";
    root.FailOperation(Table::System, c.slot, oru::sOk);
  }

  result_t result = 0;
  root.FailOperation(Table::System, belvok::kOpCreateChild, oru::eOutOfMemory);
  EXPECT_EQ(Create(belvok::kInterfaceMessageReceiver, &result), nullptr);
  EXPECT_EQ(result, oru::eOutOfMemory);
}

TEST_F(ChildObjectsTest, OtherSlotsOfAReceiverAreNotSupported) {
  ObjectRef* receiver = Create();
  root.ClearCalls();
  EXPECT_EQ(belvok::ObjectOperation<result_t (*)(ObjectRef*)>(receiver, 3)(receiver), oru::eNotSupported);
  EXPECT_EQ(belvok::SystemOperation<result_t (*)(SystemRef)>(receiver, 19)(belvok::SystemOf(receiver)),
            oru::eNotSupported);
  const auto calls = root.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].table, Table::Object);
  EXPECT_EQ(calls[0].self, static_cast<const void*>(receiver));
  EXPECT_EQ(calls[1].table, Table::System);
  EXPECT_EQ(calls[1].op, 19u);
}

struct SentToSelf {
  ObjectRef* object = nullptr;
  uint32_t message_class = 0;
  uint32_t message_id = 0;
  ObjectRef* send_point = nullptr;
  ObjectRef* context = nullptr;
  ObjectRef* receive_point = nullptr;
  void* buffer = nullptr;
  uint32_t* length = nullptr;
  int calls = 0;
};
SentToSelf g_sent;

result_t RecordingCallback(ObjectRef* object, uint32_t message_class, uint32_t message_id, ObjectRef* send_point,
                           ObjectRef* context, ObjectRef* receive_point, void* buffer, uint32_t* length) {
  g_sent = {object, message_class, message_id, send_point, context, receive_point, buffer, length, g_sent.calls + 1};
  return 7;
}

TEST_F(ChildObjectsTest, ASystemMessageOfAReceiverGoesToItsOwnCallback) {
  const auto send = [](ObjectRef* o, uint32_t* length, void* buffer) {
    return belvok::SystemOperation<belvok::SendSystemMessageOp>(o, belvok::kOpSendSystemMessage)(
        belvok::SystemOf(o), 0x506E3AE5, 0x387E4B05, &g_context, buffer, length);
  };
  g_sent = {};
  ObjectRef* receiver = Create();
  uint32_t length = 12;
  char buffer[12] = {};
  Set(receiver, belvok::kPropertyReceiveCallback, reinterpret_cast<void*>(&RecordingCallback));
  EXPECT_EQ(send(receiver, &length, buffer), oru::eNotSupported) << "not finished";
  Finish(receiver);
  EXPECT_EQ(send(receiver, &length, buffer), 7) << "the callback's answer";
  EXPECT_EQ(g_sent.calls, 1);
  EXPECT_EQ(g_sent.object, receiver);
  EXPECT_EQ(g_sent.send_point, receiver);
  EXPECT_EQ(g_sent.receive_point, receiver);
  EXPECT_EQ(g_sent.context, &g_context);
  EXPECT_EQ(g_sent.message_class, 0x506E3AE5u);
  EXPECT_EQ(g_sent.message_id, 0x387E4B05u);
  EXPECT_EQ(g_sent.buffer, buffer);
  EXPECT_EQ(g_sent.length, &length);

  ObjectRef* silent = Create();
  Finish(silent);
  EXPECT_EQ(send(silent, &length, buffer), oru::sOk) << "no callback";
  root.FailOperation(Table::System, belvok::kOpSendSystemMessage, oru::eAccessDenied);
  EXPECT_EQ(send(receiver, &length, buffer), oru::eAccessDenied);
  EXPECT_EQ(g_sent.calls, 1);
}

// ---- Close and running callbacks -----------------------------------------

struct CloseScene {
  std::promise<void> entered;
  std::shared_future<void> go_on;
  std::atomic<bool> ended{false};
  ObjectRef* close_from_inside = nullptr;
  result_t inside_result = 1;
};
CloseScene* g_scene = nullptr;

result_t BlockingCallback(ObjectRef*, uint32_t, uint32_t, ObjectRef*, ObjectRef*, ObjectRef*, void*, uint32_t*) {
  g_scene->entered.set_value();
  g_scene->go_on.wait();
  g_scene->ended = true;
  return 0;
}

result_t ClosingCallback(ObjectRef* receiver, uint32_t, uint32_t, ObjectRef*, ObjectRef*, ObjectRef*, void*,
                         uint32_t*) {
  g_scene->inside_result =
      belvok::SystemOperation<belvok::CloseOp>(receiver, belvok::kOpClose)(belvok::SystemOf(receiver));
  return 0;
}

TEST_F(ChildObjectsTest, CloseWaitsForACallbackOnAnotherThread) {
  CloseScene scene;
  std::promise<void> go_on;
  scene.go_on = go_on.get_future().share();
  g_scene = &scene;
  ObjectRef* receiver = Create();
  Set(receiver, belvok::kPropertyReceiveCallback, reinterpret_cast<void*>(&BlockingCallback));
  Finish(receiver);
  Register(receiver, 0x10, 0, &target);

  std::thread delivering([&] { root.Deliver(&target, 0x10, 1); });
  scene.entered.get_future().wait();
  bool ended_before_close_returned = false;
  std::thread closing([&] {
    Close(receiver);
    ended_before_close_returned = scene.ended;
  });
  // Once the close is under way, let the callback end.
  while (root.Calls(Table::System).back().op != belvok::kOpClose) std::this_thread::yield();
  go_on.set_value();
  closing.join();
  delivering.join();
  EXPECT_TRUE(ended_before_close_returned);
  EXPECT_TRUE(root.Objects().Receivers().empty());
  g_scene = nullptr;
}

TEST_F(ChildObjectsTest, CloseFromItsOwnCallbackDoesNotWaitForIt) {
  CloseScene scene;
  g_scene = &scene;
  ObjectRef* receiver = Create();
  Set(receiver, belvok::kPropertyReceiveCallback, reinterpret_cast<void*>(&ClosingCallback));
  Finish(receiver);
  Register(receiver, 0x10, 0, &target);
  EXPECT_EQ(root.Deliver(&target, 0x10, 1), oru::sOk);
  EXPECT_EQ(scene.inside_result, oru::sOk);
  EXPECT_TRUE(root.Objects().Receivers().empty());
  EXPECT_EQ(root.Deliver(&target, 0x10, 1), oru::sOk);
  g_scene = nullptr;
}

}  // namespace
}  // namespace belvok_host
