#include "updates/task_manager_helpers.h"

#include <gtest/gtest.h>

#include "belvok_host/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace task_manager_helpers {
namespace {

using belvok_host::BelvokRoot;
using belvok_host::ProfileOp;

oru::objptr_t<ITaskManager> TaskManagerOf(BelvokRoot& root) {
  ITaskManager* out = nullptr;
  auto op = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root.Object(), belvok::kOpGetTaskManager);
  EXPECT_EQ(op(root.Object(), &out), 0);
  return oru::objptr_t<ITaskManager>(out);
}

TEST(TaskManagerHelpersTest, GetProfileOpensOrThrowsTheTaskManagersResult) {
  BelvokRoot root;
  root.Profiles().Add({.name = "Protection"});
  auto tm = TaskManagerOf(root);
  EXPECT_TRUE(GetProfile(*tm, "Protection"));
  try {
    GetProfile(*tm, "Unknown");
    FAIL() << "no throw";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eNotFound);
    EXPECT_STREQ(e.file(), "task_manager_helpers");
    EXPECT_EQ(e.line(), 323u);
  }
}

TEST(TaskManagerHelpersTest, ASuccessWithoutAProfileIsAFailure) {
  // A task manager whose slot 8 answers 0 and hands out nothing.
  class Empty final : public oru::UncountedObjectImpl<ITaskManager> {
   public:
    oru::result_t Operation3() override { return 0; }
    oru::result_t Operation4() override { return 0; }
    oru::result_t Operation5(uintptr_t) override { return 0; }
    oru::result_t Operation6(uintptr_t, uintptr_t) override { return 0; }
    oru::result_t Operation7(uintptr_t, uintptr_t) override { return 0; }
    oru::result_t Operation8(const char*, ITmObject** out) override {
      *out = nullptr;
      return 0;
    }
    oru::result_t Operation9(void*, uintptr_t, uintptr_t, uintptr_t, ITmObject**) override { return 0; }
    oru::result_t Operation10(void*, uintptr_t, uintptr_t, uintptr_t, ITmObject**) override { return 0; }
    oru::result_t Operation11(void*, uintptr_t) override { return 0; }
    oru::result_t Operation12(uintptr_t, uintptr_t, uintptr_t) override { return 0; }
    oru::result_t Operation13(void*, uintptr_t, uintptr_t) override { return 0; }
    oru::result_t Operation14(void*, uintptr_t) override { return 0; }
    oru::result_t Operation15(void*) override { return 0; }
    oru::result_t Operation16(void*) override { return 0; }

   protected:
    void DeleteThis() override {}
  } empty;
  try {
    GetProfile(empty, "Protection");
    FAIL() << "no throw";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eUnexpected);
  }
}

TEST(TaskManagerHelpersTest, IsProfileEnabledReadsTheFirstFieldOfTheInformation) {
  BelvokRoot root;
  root.Profiles().Add({.name = "On"});
  root.Profiles().Add({.name = "Off", .enabled = false});
  auto tm = TaskManagerOf(root);
  EXPECT_TRUE(IsProfileEnabled(*GetProfile(*tm, "On")));
  EXPECT_FALSE(IsProfileEnabled(*GetProfile(*tm, "Off")));
  root.Profiles().FailOperation("Off", ProfileOp::kGetInfo, oru::eAccessDenied);
  const auto off = GetProfile(*tm, "Off");
  try {
    IsProfileEnabled(*off);
    FAIL() << "no throw";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eAccessDenied);
    EXPECT_EQ(e.line(), 394u);
  }
}

}  // namespace
}  // namespace task_manager_helpers
