#include "belvok_host/framework_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "core/public/bl_core_object.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace belvok_host {
namespace {

using Table = BelvokRoot::Table;

// A framework object of the simplest kind: a head from the parent's heap
// with the module's default system table.
void* CreateHeadOnly(void*, belvok::ObjectRef* parent, uint32_t class_number) {
  if (class_number != 7) return nullptr;
  void* block = nullptr;
  auto alloc = belvok::SystemOperation<belvok::AllocOp>(parent, belvok::kOpAlloc);
  if (alloc(belvok::SystemOf(parent), &block, sizeof(belvok::FrameworkObjectHead)) < 0) return nullptr;
  std::memset(block, 0, sizeof(belvok::FrameworkObjectHead));
  static_cast<belvok::FrameworkObjectHead*>(block)->ref.system_table = bv_oru::DefaultSystemTable();
  return block;
}

class FrameworkObjectsTest : public ::testing::Test {
 protected:
  FrameworkObjectsTest() {
    root.SetTraceOutput(700, [this](uint32_t level, std::string_view line) {
      lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    auto register_class = belvok::ObjectOperation<belvok::RegisterClassOp>(root.Object(), belvok::kOpRegisterClass);
    register_class(root.Object(), 7, 1, 0, 0, &CreateHeadOnly);
    root.ClearCalls();
  }

  BelvokRoot root;
  std::vector<std::string> lines;
};

TEST_F(FrameworkObjectsTest, CreatedObjectsGetTheFrameworksSystemTable) {
  EXPECT_EQ(root.CreateFrameworkObject(7, 2), nullptr);  // not registered
  auto* head = static_cast<belvok::FrameworkObjectHead*>(root.CreateFrameworkObject(7, 1));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->ref.system_table, FrameworkSystemTable());
  EXPECT_EQ(head->framework_words[0], &root);
  EXPECT_EQ(head->framework_words[1], root.Object());
  EXPECT_EQ(RootOfFrameworkSystem(belvok::SystemOf(&head->ref)), &root);

  // Slot 28 sends a system message: recorded, traced, answered 0.
  auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(&head->ref, belvok::kOpSendSystemMessage);
  root.ClearCalls();
  EXPECT_EQ(send(belvok::SystemOf(&head->ref), 0x2937151D, 0xCDE441E7, nullptr, nullptr, nullptr), 0);
  const auto calls = root.Calls(Table::System);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 28u);
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{0x2937151D, 0xCDE441E7, 0, 0, 0}));
  EXPECT_EQ(lines, (std::vector<std::string>{"700 system message 0x2937151d/0xcde441e7"}));
  root.FailOperation(Table::System, 28, oru::eAccessDenied);
  EXPECT_EQ(send(belvok::SystemOf(&head->ref), 1, 2, nullptr, nullptr, nullptr), oru::eAccessDenied);
  root.FailOperation(Table::System, 28, oru::sOk);
  // A message the host gave a handler is answered by it.
  int flushes = 0;
  RootServicesOf(root)->AddSystemMessage(0x828F2F82, 0x6D649E90, [&flushes] {
    ++flushes;
    return static_cast<int32_t>(oru::eUnexpected);
  });
  EXPECT_EQ(send(belvok::SystemOf(&head->ref), 0x828F2F82, 0x6D649E90, nullptr, nullptr, nullptr), oru::eUnexpected);
  EXPECT_EQ(send(belvok::SystemOf(&head->ref), 0x2937151D, 0xCDE441E7, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(flushes, 1);

  // The heap is the root's; an unknown slot is refused.
  auto unsupported = belvok::SystemOperation<oru::result_t (*)(belvok::SystemRef)>(&head->ref, 40);
  EXPECT_EQ(unsupported(belvok::SystemOf(&head->ref)), oru::eNotSupported);
  auto free_block = belvok::SystemOperation<belvok::FreeOp>(&head->ref, belvok::kOpFree);
  EXPECT_EQ(free_block(belvok::SystemOf(&head->ref), head), 0);
  EXPECT_EQ(root.Heap().LiveBlocks(), 0u);
}

TEST_F(FrameworkObjectsTest, HostObjectsRecordEveryCallAndAnswerZero) {
  HostObject& configuration = root.ConfigurationObject();
  EXPECT_NE(configuration.Ref(), root.TaskManagerObject().Ref());
  auto op40 = belvok::ObjectOperation<oru::result_t (*)(belvok::ObjectRef*)>(configuration.Ref(), 40);
  auto op41 = belvok::ObjectOperation<oru::result_t (*)(belvok::ObjectRef*)>(configuration.Ref(), 41);
  EXPECT_EQ(op40(configuration.Ref()), 0);
  root.FailOperation(Table::Object, 41, oru::eAccessDenied);
  EXPECT_EQ(op41(configuration.Ref()), oru::eAccessDenied);
  root.FailOperation(Table::Object, 41, oru::sOk);
  EXPECT_EQ(op41(configuration.Ref()), 0);
  std::vector<uint32_t> ops;
  for (const auto& call : root.Calls(Table::Object)) {
    EXPECT_EQ(call.self, configuration.Ref());
    ops.push_back(call.op);
  }
  EXPECT_EQ(ops, (std::vector<uint32_t>{40, 41, 41}));
  EXPECT_EQ(configuration.CallCount(41), 2u);
  EXPECT_EQ(root.TaskManagerObject().CallCount(41), 0u);

  // Waits on the installed clock: a call already made ends it at once; one
  // that does not come ends it when the time-out passed.
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  EXPECT_TRUE(configuration.WaitForCalls(41, 2, win32::INFINITE));
  EXPECT_FALSE(configuration.WaitForCalls(41, 3, 0));
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

using HandlerOp = uintptr_t (*)(belvok::ObjectRef* self, uintptr_t a, uintptr_t b);

TEST(HostObjectHandlers, ASlotHandlerAnswersWithTheArgumentsRecorded) {
  BelvokRoot root;
  HostObject& configuration = root.ConfigurationObject();
  uintptr_t seen = 0;
  configuration.SetHandler(22, [&](const HostObject::Words& args) {
    seen = args[1];
    return uintptr_t{0x1234};
  });
  auto op = belvok::ObjectOperation<HandlerOp>(configuration.Ref(), 22);
  EXPECT_EQ(op(configuration.Ref(), 0x1521, 77), 0x1234u);
  EXPECT_EQ(seen, 77u);
  const auto calls = root.Calls(BelvokRoot::Table::Object);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].self, configuration.Ref());
  EXPECT_EQ(calls[0].args[0], 0x1521u);
  EXPECT_EQ(configuration.CallCount(22), 1u);

  // An injected failure answers first; removing the handler answers 0.
  root.FailOperation(BelvokRoot::Table::Object, 22, oru::eNotSupported);
  EXPECT_EQ(op(configuration.Ref(), 0, 0), uintptr_t{static_cast<uint32_t>(oru::eNotSupported)});
  root.FailOperation(BelvokRoot::Table::Object, 22, 0);
  configuration.SetHandler(22, nullptr);
  EXPECT_EQ(op(configuration.Ref(), 0, 0), 0u);
  EXPECT_EQ(seen, 77u);
}

TEST(RootHandlers, SlotsWithoutBehaviourTakeAHandler) {
  BelvokRoot root;
  auto object_op = belvok::ObjectOperation<HandlerOp>(root.Object(), 70);
  EXPECT_EQ(object_op(root.Object(), 1, 2), uintptr_t{static_cast<uint32_t>(oru::eNotSupported)});

  void* seen_self = nullptr;
  root.SetOpHandler(BelvokRoot::Table::Object, 70, [&](void* self, const BelvokRoot::Words& args) {
    seen_self = self;
    return args[0] + args[1];
  });
  EXPECT_EQ(object_op(root.Object(), 1, 2), 3u);
  EXPECT_EQ(seen_self, root.Object());
  const auto calls = root.Calls(BelvokRoot::Table::Object);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_EQ(calls[1].args[1], 2u);

  // A system-table handler serves framework objects too.
  using SystemHandlerOp = uintptr_t (*)(belvok::SystemRef system, uintptr_t a);
  root.SetOpHandler(BelvokRoot::Table::System, 30, [](void*, const BelvokRoot::Words& args) { return args[0] * 2; });
  belvok::FrameworkObjectHead head{};
  AdoptFrameworkObject(root, &head, root.Object());
  auto system_op = belvok::SystemOperation<SystemHandlerOp>(&head.ref, 30);
  EXPECT_EQ(system_op(belvok::SystemOf(&head.ref), 21), 42u);
  root.SetOpHandler(BelvokRoot::Table::System, 40, [](void*, const BelvokRoot::Words& args) { return args[0] * 2; });
  auto root_system_op = belvok::SystemOperation<SystemHandlerOp>(root.Object(), 40);
  EXPECT_EQ(root_system_op(root.System(), 5), 10u);
  root.SetOpHandler(BelvokRoot::Table::System, 30, nullptr);
  EXPECT_EQ(system_op(belvok::SystemOf(&head.ref), 21), uintptr_t{static_cast<uint32_t>(oru::eNotSupported)});
}

}  // namespace
}  // namespace belvok_host
