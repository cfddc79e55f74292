#include "belvok_host/kernel_functions_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "belvok_host/belvok_root.h"
#include "core/public/scheduler_record.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

constexpr uint64_t kSecond = 100'000'000;  // framework date-time units
constexpr uint64_t kBase = 637'606'656'000'000'000ull * 10;  // a date-time of 2021
constexpr oru::result_t kInvalid = static_cast<oru::result_t>(0x80000046);

TEST(KernelSchedulerFunctionsTest, TheRootResolvesBoth) {
  BelvokRoot root;
  EXPECT_EQ(root.KernelFunction(belvok::kDateTimeDifference),
            reinterpret_cast<belvok::Operation>(&KernelDateTimeDifference));
  EXPECT_EQ(root.KernelFunction(belvok::kDateTimeAdd), reinterpret_cast<belvok::Operation>(&KernelDateTimeAdd));
  int64_t d = 0;
  ASSERT_EQ(KernelDateTimeDifference(kBase, kBase, &d, 1), 0);
  const auto calls = root.Calls(BelvokRoot::Table::Kernel);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].module, 1u);
  EXPECT_EQ(calls[0].op, 0x534B7B79u);
}

TEST(KernelSchedulerFunctionsTest, DifferenceInAUnitGoesTowardsZero) {
  const struct {
    uint64_t a;
    uint64_t b;
    uint64_t unit_ns;
    int64_t expected;
  } kCases[] = {
      {kBase + 9000 * kSecond, kBase, 1'000'000'000, 9000},
      {kBase, kBase + 9000 * kSecond, 1'000'000'000, -9000},
      {kBase + kSecond - 1, kBase, 1'000'000'000, 0},
      {kBase, kBase + kSecond - 1, 1'000'000'000, 0},
      {kBase + 3, kBase, 10, 3},
      {kBase + 3, kBase, 1, 30},
      {kBase + 150 * kSecond, kBase, 60'000'000'000, 2},
      // Beyond 64 bits of nanoseconds: kept to the largest.
      {UINT64_MAX, 0, 1, std::numeric_limits<int64_t>::max()},
      {0, UINT64_MAX, 1, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    int64_t d = 42;
    EXPECT_EQ(KernelDateTimeDifference(c.a, c.b, &d, c.unit_ns), 0);
    EXPECT_EQ(d, c.expected);
  }
  int64_t d = 42;
  EXPECT_EQ(KernelDateTimeDifference(kBase, 0, &d, 0), kInvalid);
  EXPECT_EQ(KernelDateTimeDifference(kBase, 0, nullptr, 1), kInvalid);
  EXPECT_EQ(d, 42);
}

TEST(KernelSchedulerFunctionsTest, AddMovesByHoursMinutesAndSecondsWithinTheRange) {
  const struct {
    uint64_t start;
    int64_t hours;
    int64_t minutes;
    int64_t seconds;
    oru::result_t rc;
    uint64_t expected;
  } kCases[] = {
      {kBase, 0, 0, -10800, 0, kBase - 10800 * kSecond},
      {kBase, 1, 2, 3, 0, kBase + 3723 * kSecond},
      {kBase, -1, 60, 0, 0, kBase},
      {kBase, 0, 0, 0, 0, kBase},
      // "None" and "never" are not moved; nothing is moved out of range.
      {0, 0, 0, 1, kInvalid, 0},
      {UINT64_MAX, 0, 0, -1, kInvalid, UINT64_MAX},
      {kBase, 0, 0, -static_cast<int64_t>(kBase / kSecond) - 1, kInvalid, kBase},
      {kBase, 0, 0, std::numeric_limits<int64_t>::max(), kInvalid, kBase},
      {kBase, std::numeric_limits<int64_t>::min(), 0, 0, kInvalid, kBase},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    uint64_t value = c.start;
    EXPECT_EQ(KernelDateTimeAdd(&value, c.hours, c.minutes, c.seconds), c.rc);
    EXPECT_EQ(value, c.expected);
  }
  EXPECT_EQ(KernelDateTimeAdd(nullptr, 0, 0, 1), kInvalid);
}

}  // namespace
}  // namespace belvok_host
