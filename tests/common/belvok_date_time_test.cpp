/*
 * Checks cDateTime, first the plain conversion from a file time and then the construction by kind,
 * which reads a manual clock and a fake time zone. Its value counts from year 1 in tenths of a
 * file time tick, so a conversion adds the distance to 1601 and multiplies by ten. The current
 * times come from kernel functions resolved through the loaded root, so those tests need a
 * LoadedBelvokRoot in scope.
 */
#include "common/belvok_date_time.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "runtime/belvok_abi.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace {

using belvok_host::BelvokRoot;

// In ticks of 100 nanoseconds, the unit of a file time.
constexpr uint64_t kYear1To1601 = 504'911'232'000'000'000;
// 2024-03-01 12:00 UTC as a file time.
constexpr uint64_t kNow = 133'537'680'000'000'000;
constexpr uint64_t kHour = 36'000'000'000;

// Counts how often the root was asked to resolve this one function, by matching module and
// function in its call log.
size_t Resolutions(const BelvokRoot& root, belvok::KernelId id) {
  size_t count = 0;
  for (const BelvokRoot::Call& call : root.Calls(BelvokRoot::Table::Object)) {
    if (call.op == belvok::kOpResolveFunction && call.args.size() == 4 && call.args[1] == id.module &&
        call.args[2] == id.function) {
      ++count;
    }
  }
  return count;
}

// The two ends, 0 and UINT64_MAX, map to themselves instead of being shifted. For 1 the sum is
// 504911232000000001, and ten times that is the expected value. A result that would not fit in 64
// bits becomes UINT64_MAX.
TEST(BelvokDateTimeTest, FromFileTime) {
  const struct {
    uint64_t file_time;
    uint64_t date_time;
  } cases[] = {
      {0, 0},
      {UINT64_MAX, UINT64_MAX},
      {1, 5'049'112'320'000'000'010},
      {kNow, (kNow + kYear1To1601) * 10},
      {UINT64_MAX / 10, UINT64_MAX},  // beyond the largest time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_time);
    cDateTime out;
    out.value = 77;
    EXPECT_EQ(cDateTime::FromFileTime(&out, c.file_time), 0);
    EXPECT_EQ(out.value, c.date_time);
  }
}

class BelvokDateTimeNowTest : public ::testing::Test {
 protected:
  BelvokDateTimeNowTest() : clock(kNow), clock_override(clock), zone_override(zone) {
    zone.SetOffset(-60, false);  // one hour ahead of UTC
  }

  // The clock and the zone stand before their overrides, so the overrides are removed first.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override;
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_override;
};

TEST_F(BelvokDateTimeNowTest, ByKind) {
  oru::test::LoadedBelvokRoot loaded;
  const struct {
    uint32_t kind;
    uint64_t value;
  } cases[] = {
      {cDateTime::kNone, 0},
      {cDateTime::kLocalNow, (kNow + kHour + kYear1To1601) * 10},
      {cDateTime::kUtcNow, (kNow + kYear1To1601) * 10},
      {cDateTime::kLargest, UINT64_MAX},
      {4, 0},
      {0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(cDateTime(c.kind).value, c.value);
  }
  // 1000 milliseconds, which are the 10,000,000 ticks added below.
  clock.Advance(1000);
  EXPECT_EQ(cDateTime(cDateTime::kUtcNow).value, (kNow + 10'000'000 + kYear1To1601) * 10);
  // One import per function, however often they are used.
  EXPECT_EQ(Resolutions(loaded.root, belvok::kDateTimeUtcNow), 1u);
  EXPECT_EQ(Resolutions(loaded.root, belvok::kDateTimeLocalNow), 1u);
}

TEST_F(BelvokDateTimeNowTest, WithoutRootOrFunctionTheTimeIsNone) {
  {
    oru::test::LoadedBelvokRoot loaded;
    // One missing function doesn't affect the other, which still resolves.
    loaded.root.SetKernelFunction(belvok::kDateTimeUtcNow, nullptr);
    EXPECT_EQ(cDateTime(cDateTime::kUtcNow).value, 0u);
    EXPECT_NE(cDateTime(cDateTime::kLocalNow).value, 0u);
  }
  EXPECT_EQ(cDateTime(cDateTime::kUtcNow).value, 0u);
  // The local function worked inside the block, so a function resolved earlier must not be used
  // once its root is gone.
  EXPECT_EQ(cDateTime(cDateTime::kLocalNow).value, 0u);
  EXPECT_EQ(cDateTime(cDateTime::kLargest).value, UINT64_MAX);
}

}  // namespace
