#include "belvok_host/task_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

using Table = BelvokRoot::Table;

uintptr_t W(const void* p) { return reinterpret_cast<uintptr_t>(p); }

oru::result_t GetTaskManager(BelvokRoot& root, ITaskManager** out) {
  auto op = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root.Object(), belvok::kOpGetTaskManager);
  return op(root.Object(), out);
}

oru::objptr_t<ITaskManager> TaskManagerOf(BelvokRoot& root) {
  ITaskManager* out = nullptr;
  EXPECT_EQ(GetTaskManager(root, &out), 0);
  return oru::objptr_t<ITaskManager>(out);
}

// The calls of objects other than the root itself.
std::vector<BelvokRoot::Call> ObjectCalls(const BelvokRoot& root) {
  std::vector<BelvokRoot::Call> calls;
  for (auto& call : root.Calls(Table::Object)) {
    if (call.op != belvok::kOpGetTaskManager) calls.push_back(call);
  }
  return calls;
}

TEST(TaskManagerTest, RootOperation46HandsOutOneTaskManagerWithAReferenceEachTime) {
  BelvokRoot root;
  auto first = TaskManagerOf(root);
  auto second = TaskManagerOf(root);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // Not the framework's own task-manager object of the core.
  EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(root.TaskManagerObject().Ref()));
  EXPECT_EQ(GetTaskManager(root, nullptr), oru::eInvalidArgument);
  const auto calls = root.Calls(Table::Object);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, 46u);
  EXPECT_EQ(calls[0].self, root.Object());
  // An injected failure answers first and hands out nothing.
  root.FailOperation(Table::Object, 46, 0x800000C5);
  ITaskManager* none = nullptr;
  EXPECT_EQ(GetTaskManager(root, &none), static_cast<oru::result_t>(0x800000C5));
  EXPECT_EQ(none, nullptr);
}

TEST(TaskManagerTest, CallsAreRecordedWithTheirArgumentsAndAnswerTheInjectedCode) {
  BelvokRoot root;
  auto tm = TaskManagerOf(root);
  int record = 7;
  struct Case {
    uint32_t slot;
    std::function<oru::result_t(ITaskManager*)> call;
    std::vector<uintptr_t> args;
  };
  const Case cases[] = {
      {3, [](ITaskManager* t) { return t->Operation3(); }, {}},
      {4, [](ITaskManager* t) { return t->Operation4(); }, {}},
      {5, [](ITaskManager* t) { return t->Operation5(1); }, {1}},
      {6, [](ITaskManager* t) { return t->Operation6(1, 2); }, {1, 2}},
      {7, [](ITaskManager* t) { return t->Operation7(1, 2); }, {1, 2}},
      {11, [&](ITaskManager* t) { return t->Operation11(&record, 2); }, {W(&record), 2}},
      {12, [](ITaskManager* t) { return t->Operation12(1, 2, 3); }, {1, 2, 3}},
      {13, [&](ITaskManager* t) { return t->Operation13(&record, 2, 3); }, {W(&record), 2, 3}},
      {14, [&](ITaskManager* t) { return t->Operation14(&record, 2); }, {W(&record), 2}},
      {15, [&](ITaskManager* t) { return t->Operation15(&record); }, {W(&record)}},
      {16, [&](ITaskManager* t) { return t->Operation16(&record); }, {W(&record)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    root.ClearCalls();
    EXPECT_EQ(c.call(tm.get()), 0);
    root.FailOperation(Table::Object, c.slot, 0xA6410005);
    EXPECT_EQ(c.call(tm.get()), static_cast<oru::result_t>(0xA6410005));
    root.FailOperation(Table::Object, c.slot, 0);
    const auto calls = ObjectCalls(root);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, c.slot);
    EXPECT_EQ(calls[0].self, tm.get());
    EXPECT_EQ(calls[0].args, c.args);
  }
}

TEST(TaskManagerTest, ObjectsComeFromSlots8To10AndSubObjectsFromTheirSlots12And13) {
  BelvokRoot root;
  auto tm = TaskManagerOf(root);
  int record = 7;
  ITmObject* profile = nullptr;
  ITmObject* from9 = nullptr;
  ITmObject* from10 = nullptr;
  ASSERT_EQ(tm->Operation8("Protection", &profile), 0);
  ASSERT_EQ(tm->Operation9(&record, 1, 2, 3, &from9), 0);
  ASSERT_EQ(tm->Operation10(&record, 1, 2, 3, &from10), 0);
  const oru::objptr_t<ITmObject> objects[] = {oru::objptr_t<ITmObject>(profile), oru::objptr_t<ITmObject>(from9),
                                              oru::objptr_t<ITmObject>(from10)};
  ASSERT_NE(profile, nullptr);
  EXPECT_NE(profile, from9);
  EXPECT_NE(from9, from10);
  void* answered = nullptr;
  ASSERT_EQ(profile->QueryInterface(ITmObject::iid, &answered), 0);
  static_cast<ITmObject*>(answered)->Release();

  root.ClearCalls();
  ITmSubObject* from12 = nullptr;
  ITmSubObject* from13 = nullptr;
  ASSERT_EQ(profile->Operation12(4, 5, &from12), 0);
  ASSERT_EQ(profile->Operation13(&from13), 0);
  const oru::objptr_t<ITmSubObject> hold12(from12);
  const oru::objptr_t<ITmSubObject> hold13(from13);
  ASSERT_NE(from12, nullptr);
  EXPECT_NE(from12, from13);
  EXPECT_EQ(from12->Operation9(&record, 2, 3, 4), 0);
  EXPECT_EQ(profile->Operation4(&record, 2, 3, 4), 0);
  const auto calls = ObjectCalls(root);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, 12u);
  EXPECT_EQ(calls[0].self, profile);
  EXPECT_EQ(calls[0].args[0], 4u);
  EXPECT_EQ(calls[1].op, 13u);
  EXPECT_EQ(calls[2].op, 9u);
  EXPECT_EQ(calls[2].self, from12);
  EXPECT_EQ(calls[2].args, (std::vector<uintptr_t>{W(&record), 2, 3, 4}));
  EXPECT_EQ(calls[3].self, profile);

  // A refused or misdirected call hands out nothing.
  root.FailOperation(Table::Object, 13, 0xA6410005);
  ITmSubObject* none = nullptr;
  EXPECT_EQ(profile->Operation13(&none), static_cast<oru::result_t>(0xA6410005));
  EXPECT_EQ(none, nullptr);
  root.FailOperation(Table::Object, 13, 0);
  EXPECT_EQ(profile->Operation13(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(tm->Operation8("Protection", nullptr), oru::eInvalidArgument);
}

TEST(TaskManagerTest, ObjectsHeldPastTheirRootAnswerWithoutRecording) {
  oru::objptr_t<ITaskManager> tm;
  oru::objptr_t<ITmObject> profile;
  {
    auto root = std::make_unique<BelvokRoot>();
    tm = TaskManagerOf(*root);
    ASSERT_EQ(tm->Operation8("Protection", profile.put()), 0);
  }
  EXPECT_EQ(tm->Operation15(nullptr), 0);
  ITmSubObject* sub = nullptr;
  ASSERT_EQ(profile->Operation13(&sub), 0);
  const oru::objptr_t<ITmSubObject> hold(sub);
  EXPECT_EQ(sub->Operation3(0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace belvok_host
