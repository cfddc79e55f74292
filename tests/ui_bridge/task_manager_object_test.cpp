/*
 * Checks that a numbered task manager operation goes through the bridge found in the service
 * locator, passes its arguments on, and has the framework's answer translated into the caller's
 * result codes.
 */
#include "ui_bridge/task_manager_object.h"

#include <gtest/gtest.h>

#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "oru_host/ui_transport/belvok_bridge.h"

namespace ui_bridge {
namespace {

TEST(TaskManagerObjectTest, AnOperationThroughTheBridgeWithItsAnswerMapped) {
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  EXPECT_EQ(CallTaskManagerObject(&locator, 1, 4), oru::kInterfaceNotSupported) << "no bridge";
  EXPECT_EQ(CallTaskManagerObject(nullptr, 1, 4), oru::eUnexpected);

  // A bridge made without a task manager object is found but cannot carry the call, which gives an
  // error different from that for a missing bridge.
  const auto without = oru_host::BelvokBridge::Create(loaded.root.Object());
  locator.Provide(IBelvokBridge::iid, without.get());
  EXPECT_EQ(CallTaskManagerObject(&locator, 1, 4), static_cast<oru::result_t>(0x8000006B));

  const auto bridge = oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  locator.Provide(IBelvokBridge::iid, bridge.get());
  uintptr_t heard[2] = {};
  uintptr_t answer = 3;
  loaded.root.TaskManagerObject().SetHandler(6, [&](const auto& args) -> uintptr_t {
    heard[0] = args[0];
    heard[1] = args[1];
    return answer;
  });
  EXPECT_EQ(CallTaskManagerObject(&locator, 6, 4, 9), 1) << "the framework's 3 is 1";
  EXPECT_EQ(heard[0], 4u);
  EXPECT_EQ(heard[1], 9u);
  // The handler reads this variable by reference, so the second call answers an error, which
  // arrives as 0x80010105.
  answer = 0x800000D1;
  EXPECT_EQ(CallTaskManagerObject(&locator, 6, 0), static_cast<oru::result_t>(0x80010105));
  // The handler refers to locals of this test and is removed before they go.
  loaded.root.TaskManagerObject().SetHandler(6, nullptr);
  locator.Provide(IBelvokBridge::iid, nullptr);
}

}  // namespace
}  // namespace ui_bridge
