/*
 * Checks two power queries whose answers a test can set: the execution state and the mains state.
 * An execution state that is not set makes its query fail, while a mains state that is not set
 * falls back to what the system reports. Both settings are process-wide, so each test that sets
 * one must see it cleared again.
 */
#include "win32/processes/power.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "win32/system/last_error.h"

namespace win32 {
namespace {

class PowerTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a kept state does not leak into the next test.
  ~PowerTest() override { SetExecutionState(std::nullopt); }
};

TEST_F(PowerTest, WithoutAKeptStateTheCallFails) {
  DWORD state = 0xABCD;
  EXPECT_EQ(CallNtPowerInformation(SystemExecutionState, nullptr, 0, &state, sizeof state), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(state, 0xABCDu) << "the output is untouched";
}

TEST_F(PowerTest, TheKeptStateIsAnswered) {
  // Zero is a kept state too and must be answered, unlike nullopt, which makes the call fail.
  for (const DWORD kept : {ES_DISPLAY_REQUIRED | ES_CONTINUOUS, ES_SYSTEM_REQUIRED, DWORD{0}}) {
    SetExecutionState(kept);
    DWORD state = 0xFFFFFFFF;
    EXPECT_EQ(CallNtPowerInformation(SystemExecutionState, nullptr, 0, &state, sizeof state), STATUS_SUCCESS);
    EXPECT_EQ(state, kept);
  }
}

TEST_F(PowerTest, OnlyTheExecutionStateWithoutInputIsAnswered) {
  // A nonzero kept state gives the last check its meaning: a refused call that wrote it out would
  // leave state other than 0.
  SetExecutionState(ES_DISPLAY_REQUIRED);
  DWORD state = 0;
  DWORD input = 0;
  const struct {
    int level;
    void* input;
    DWORD input_size;
    void* output;
    DWORD output_size;
    NTSTATUS expected;
  } cases[] = {
      {SystemExecutionState + 1, nullptr, 0, &state, 4, STATUS_INVALID_PARAMETER},
      {SystemExecutionState, &input, 4, &state, 4, STATUS_INVALID_PARAMETER},
      {SystemExecutionState, nullptr, 0, nullptr, 4, STATUS_INVALID_PARAMETER},
      {SystemExecutionState, nullptr, 0, &state, 2, STATUS_BUFFER_TOO_SMALL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallNtPowerInformation(c.level, c.input, c.input_size, c.output, c.output_size), c.expected);
  }
  EXPECT_EQ(state, 0u);
}

TEST(PowerStatusTest, TheMainsStateIsTheKernelsUnlessSet) {
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_TRUE(status.ACLineStatus == 0 || status.ACLineStatus == 1 || status.ACLineStatus == 255);
  EXPECT_EQ(status.BatteryLifePercent, 255);
  SetACLineStatus(0);
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, 0);
  // There is no fixture here, so the test hands the mains state back itself.
  SetACLineStatus(std::nullopt);
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace win32
