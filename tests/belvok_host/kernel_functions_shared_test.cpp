#include "belvok_host/kernel_functions_shared.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "belvok_host/belvok_root.h"
#include "doubles/fake_time_zone_provider.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace belvok_host {
namespace {

// 100-ns units from the year 1 to 1601.
constexpr uint64_t kYear1To1601 = 504'911'232'000'000'000;
// 2024-03-01 12:00 UTC as a file time.
constexpr uint64_t kNow = 133'537'680'000'000'000;
constexpr uint64_t kHour = 36'000'000'000;

template <class Fn>
Fn Resolve(BelvokRoot& root, belvok::KernelId id) {
  void* target = nullptr;
  belvok::ObjectOperation<belvok::ResolveFunctionOp>(root.Object(), belvok::kOpResolveFunction)(
      root.Object(), &target, id.module, id.function, belvok::kResolveFunctionMode);
  return reinterpret_cast<Fn>(target);
}

class KernelFunctionsSharedTest : public ::testing::Test {
 protected:
  KernelFunctionsSharedTest() : clock(kNow), clock_override(clock), zone_override(zone) {
    find = Resolve<belvok::FindTextFunction>(root, belvok::kFindText);
    utc_now = Resolve<belvok::DateTimeFunction>(root, belvok::kDateTimeUtcNow);
    local_now = Resolve<belvok::DateTimeFunction>(root, belvok::kDateTimeLocalNow);
  }
  ~KernelFunctionsSharedTest() override {
    if (string.data != nullptr) {
      EXPECT_TRUE(root.Heap().Free(string.data));
    }
    string.data = nullptr;
  }

  void SetText(const char16_t* text) {
    auto assign = Resolve<belvok::AssignStringFunction>(root, belvok::kAssignString);
    ASSERT_EQ(assign(&string, 0, belvok::kToEnd, text, 0, belvok::kCodePageUtf16), oru::sOk);
  }

  BelvokRoot root;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override;
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_override;
  belvok::FindTextFunction find = nullptr;
  belvok::DateTimeFunction utc_now = nullptr;
  belvok::DateTimeFunction local_now = nullptr;
  cStringObj string;
};

TEST_F(KernelFunctionsSharedTest, FindTextGivesTheIndexFromTheStringsStart) {
  SetText(u"abcabc");
  struct Case {
    const void* text;
    uint32_t size;
    int32_t code_page;
    uint32_t position;
    uint32_t count;
    oru::result_t result;
    uint32_t index;
  };
  const Case cases[] = {
      {u"ca", 4, belvok::kCodePageUtf16, 0, belvok::kToEnd, oru::sOk, 2},
      {u"ca", 0, belvok::kCodePageUtf16, 0, belvok::kToEnd, oru::sOk, 2},  // zero-terminated
      {u"abc", 6, belvok::kCodePageUtf16, 1, belvok::kToEnd, oru::sOk, 3},
      {u"bc", 4, belvok::kCodePageUtf16, 3, 3, oru::sOk, 4},
      {"ca", 0, belvok::kCodePageMinus12, 0, belvok::kToEnd, oru::sOk, 2},
      {"cab", 2, belvok::kCodePageMinus14, 0, belvok::kToEnd, oru::sOk, 2},  // two bytes of it
      {u"", 0, belvok::kCodePageUtf16, 4, belvok::kToEnd, oru::sOk, 4},
      {u"ca", 4, belvok::kCodePageUtf16, 0, 3, oru::eNotFound, 77},
      {u"x", 2, belvok::kCodePageUtf16, 0, belvok::kToEnd, oru::eNotFound, 77},
      {u"a", 2, belvok::kCodePageUtf16, 7, belvok::kToEnd, belvok::kRangeOutsideString, 77},
      {u"a", 2, belvok::kCodePageUtf16, 2, 5, belvok::kRangeOutsideString, 77},
      {u"a", 3, belvok::kCodePageUtf16, 0, belvok::kToEnd, oru::eInvalidArgument, 77},  // an odd size
      {"a", 1, 437, 0, belvok::kToEnd, oru::eInvalidArgument, 77},
      {"\xC3", 1, belvok::kCodePageMinus12, 0, belvok::kToEnd, oru::eInvalidArgument, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << c.position << "," << c.count);
    uint32_t index = 77;
    EXPECT_EQ(find(&string, c.position, c.count, c.text, c.size, c.code_page, &index), c.result);
    EXPECT_EQ(index, c.index);
  }
  uint32_t index = 77;
  EXPECT_EQ(find(nullptr, 0, belvok::kToEnd, u"a", 2, belvok::kCodePageUtf16, &index), oru::eInvalidArgument);
  EXPECT_EQ(find(&string, 0, belvok::kToEnd, nullptr, 0, belvok::kCodePageUtf16, &index), oru::eInvalidArgument);
  EXPECT_EQ(find(&string, 0, belvok::kToEnd, u"a", 2, belvok::kCodePageUtf16, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(index, 77u);
}

TEST_F(KernelFunctionsSharedTest, FindTextInAStringWithoutBuffer) {
  uint32_t index = 77;
  EXPECT_EQ(find(&string, 0, belvok::kToEnd, u"", 0, belvok::kCodePageUtf16, &index), oru::sOk);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(find(&string, 0, belvok::kToEnd, u"a", 2, belvok::kCodePageUtf16, &index), oru::eNotFound);
}

TEST_F(KernelFunctionsSharedTest, DateTimesFollowTheClockAndTheZone) {
  zone.SetOffset(-120, true);  // two hours ahead of UTC
  uint64_t utc = 0;
  uint64_t local = 0;
  ASSERT_EQ(utc_now(&utc), oru::sOk);
  ASSERT_EQ(local_now(&local), oru::sOk);
  EXPECT_EQ(utc, (kNow + kYear1To1601) * 10);
  EXPECT_EQ(local, (kNow + 2 * kHour + kYear1To1601) * 10);

  clock.Advance(3'600'000);
  ASSERT_EQ(utc_now(&utc), oru::sOk);
  EXPECT_EQ(utc, (kNow + kHour + kYear1To1601) * 10);

  EXPECT_EQ(utc_now(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(local_now(nullptr), oru::eInvalidArgument);
}

TEST_F(KernelFunctionsSharedTest, AFailingZoneLeavesTheLocalTimeAlone) {
  zone.FailOffset(1);
  uint64_t local = 5;
  EXPECT_LT(local_now(&local), 0);
  EXPECT_EQ(local, 5u);
}

TEST_F(KernelFunctionsSharedTest, TheElapsedTimeIsTheClocksTickCount) {
  auto elapsed = Resolve<belvok::ElapsedTimeFunction>(root, belvok::kElapsedTimeValue);
  ASSERT_NE(elapsed, nullptr);
  const uint32_t before = elapsed();
  EXPECT_EQ(before, win32::GetTickCount());
  clock.Advance(1234);
  EXPECT_EQ(elapsed() - before, 1234u);
  root.ClearCalls();
  elapsed();
  const auto calls = root.Calls(BelvokRoot::Table::Kernel);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, belvok::kElapsedTimeValue.function);
  EXPECT_EQ(calls[0].module, 5u);
}

TEST_F(KernelFunctionsSharedTest, CallsAreRecorded) {
  uint64_t value = 0;
  root.ClearCalls();
  utc_now(&value);
  local_now(&value);
  uint32_t index = 0;
  find(&string, 0, belvok::kToEnd, u"", 0, belvok::kCodePageUtf16, &index);
  const auto calls = root.Calls(BelvokRoot::Table::Kernel);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, belvok::kDateTimeUtcNow.function);
  EXPECT_EQ(calls[1].op, belvok::kDateTimeLocalNow.function);
  EXPECT_EQ(calls[2].op, belvok::kFindText.function);
  EXPECT_EQ(calls[2].module, 38u);
}

}  // namespace
}  // namespace belvok_host
