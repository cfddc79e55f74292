/*
 * Checks that the init mode interface, reached through QueryInterface on a freshly made logic,
 * answers false both when asked for the mode and when told to process it, without any core being
 * started.
 */
#include "core/init_mode_resetter.h"

#include <gtest/gtest.h>

#include "doubles/logic_test_core.h"
#include "runtime/objptr.h"

namespace bl_lib {
namespace {

TEST(InitModeResetterStandInTest, NeverInInitModeAndNeverInterrupts) {
  product_platform::test::LogicTestSetting setting;
  const oru::objptr_t<InitModeResetter> logic(new InitModeResetter(setting.context));
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(IInitModeProcessing::iid, &raw), 0);
  const oru::objptr_t<IInitModeProcessing> processing(static_cast<IInitModeProcessing*>(raw));
  EXPECT_FALSE(processing->IsInitMode());
  EXPECT_FALSE(processing->ProcessInitMode());
}

}  // namespace
}  // namespace bl_lib
