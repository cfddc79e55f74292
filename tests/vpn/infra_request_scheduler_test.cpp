/*
 * Tests how InfraRequestScheduler picks retry delays, when it stops granting retries and how it
 * behaves without a timer. A recording timer wraps the host timer and logs each operation as text,
 * from which Delays recovers the armed delays. Time comes from a manual clock, so the tests move
 * through hours at once and fire callbacks by advancing it. The other evidence is the trace,
 * searched by level and text.
 */
#include "vpn/infra_request_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/product_environment_values.h"
#include "doubles/recording_timer.h"
#include "oru_host/framework/timer.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

// Durations given to the scheduler count 100 ns ticks, while the timer and the clock work in
// milliseconds.
constexpr int64_t kSecond = 10'000'000;

class CountingCallback final : public oru::UncountedObjectImpl<oru::IRunnable> {
 public:
  oru::result_t Run() override {
    ++calls;
    return oru::sOk;
  }
  // Atomic, so the count holds even if the timer runs the callback on another thread.
  std::atomic<int> calls{0};

 protected:
  void DeleteThis() override {}
};

class InfraRequestSchedulerTest : public ::testing::Test {
 protected:
  InfraRequestSchedulerTest() { locator.Provide(ITimer::iid, &timer); }

  // Both limits are in ticks. The defaults are a delay cap of 600 s and a retries period of one
  // day.
  std::unique_ptr<InfraRequestScheduler> Make(int64_t max_request_delay = 600 * kSecond,
                                              int64_t max_retries_period = 86'400 * kSecond) {
    return std::make_unique<InfraRequestScheduler>(&tracer, &locator, &callback, max_request_delay,
                                                   max_retries_period);
  }
  // The delays the timer was armed with, in order.
  std::vector<uint32_t> Delays() const {
    std::vector<uint32_t> delays;
    // An entry "Set 37" yields 37, and cancel entries are passed over.
    for (const std::string& op : timer.Ops()) {
      if (op.rfind("Set ", 0) == 0) delays.push_back(static_cast<uint32_t>(std::stoul(op.substr(4))));
    }
    return delays;
  }
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::ProductEnvironmentValues environment;
  win32::ManualClock clock;
  // Installed before the host timer is created, and removed after it is destroyed, so the timer
  // lives wholly under the manual clock.
  win32::ScopedClockOverride clock_override{clock};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  CountingCallback callback;
};

TEST_F(InfraRequestSchedulerTest, DelaysGrowFromTheBaseToTheCapAndStartOverAfterAReset) {
  auto scheduler = Make();
  EXPECT_TRUE(Traced(800, "Create infra request scheduler MaxRequestDelay = 600sec MaxRetriesPeriod = 86400sec"));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(scheduler->Schedule());
  auto delays = Delays();
  ASSERT_EQ(delays.size(), 10u);
  // The delay is drawn between half of a limit and the limit itself. The limit starts at 50 ms and
  // grows 50 times per try: 50, 2500, 125000, then 6250000, which is cut to the 600000 cap. From
  // index 3 on the range therefore stays at 300000 to 600000.
  const struct {
    size_t index;
    uint32_t low, high;
  } ranges[] = {{0, 25, 50}, {1, 1250, 2500}, {2, 62500, 125000}, {3, 300000, 600000}, {4, 300000, 600000},
                {9, 300000, 600000}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.index);
    EXPECT_GE(delays[r.index], r.low);
    EXPECT_LE(delays[r.index], r.high);
  }
  EXPECT_TRUE(Traced(700, "Next request delay (ms) = "));

  scheduler->Reset();
  EXPECT_TRUE(Traced(700, "Reset schedule"));
  EXPECT_EQ(timer.Ops().back(), "Cancel");
  ASSERT_TRUE(scheduler->Schedule());
  delays = Delays();
  EXPECT_GE(delays.back(), 25u);
  EXPECT_LE(delays.back(), 50u);

  // 50 ms is the upper end of the first range, so the callback is due whichever delay was drawn.
  clock.Advance(50);
  EXPECT_EQ(callback.calls.load(), 1) << "the timer calls the owner's callback";

  scheduler->Shutdown(true);
  EXPECT_EQ(timer.Ops().back(), "CancelAndWait");
  const size_t before = timer.Ops().size();
  EXPECT_FALSE(scheduler->Schedule());
  EXPECT_EQ(timer.Ops().size(), before) << "no delay is computed once shut down";
}

TEST_F(InfraRequestSchedulerTest, TheRetriesPeriodEndsTheTriesAndTheProductMaySetIt) {
  // "0" and the unreadable "abc" both give a period of zero, which refuses even the first try. A
  // null row keeps the period passed to Make. The limit itself is already too late: after 86400 s
  // Schedule refuses, after 86399 s it still agrees.
  const struct {
    const char16_t* configured;  // null: not set
    uint64_t advance_ms;
    bool first, later;
    const char* trace;
  } cases[] = {
      {u"0", 0, false, false, "MaxRetriesPeriod = 0sec"},
      {u"abc", 0, false, false, "MaxRetriesPeriod = 0sec"},
      {u"700", 700'000, true, false, "MaxRetriesPeriod = 700sec"},
      {nullptr, 86'400'000, true, false, "MaxRetriesPeriod = 86400sec"},
      {nullptr, 86'399'000, true, true, "MaxRetriesPeriod = 86400sec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // The tracer is shared by all rows, so an earlier row's "period reached" line would otherwise
    // satisfy or spoil the check below.
    tracer.ClearRecords();
    environment.Set(u"MaxVpnInfraConnectionRetryPeriodSeconds", c.configured != nullptr ? c.configured : u"");
    // Created after the setting is written, because the period is already fixed and traced at
    // construction.
    auto scheduler = Make();
    EXPECT_TRUE(Traced(800, c.trace));
    EXPECT_EQ(scheduler->Schedule(), c.first);
    clock.Advance(c.advance_ms);
    EXPECT_EQ(scheduler->Schedule(), c.later);
    EXPECT_EQ(Traced(700, "Maximum retries period reached"), !c.later);
    scheduler->Shutdown(true);
  }
}

TEST_F(InfraRequestSchedulerTest, ADelayCapBelowHalfTheBaseFailsTheRangeCheck) {
  // The cap is 20 ms, while half the 50 ms base is 25 ms. No delay can be at least 25 and at most
  // 20, so Schedule returns false and arms nothing.
  auto scheduler = Make(20 * 10'000);
  EXPECT_FALSE(scheduler->Schedule());
  EXPECT_FALSE(scheduler->Schedule());
  EXPECT_TRUE(Traced(300, "delay >= Base / 2 && delay <= maxRequestDelay"));
  EXPECT_TRUE(Traced(300, "result = false"));
  EXPECT_TRUE(Delays().empty());
}

TEST_F(InfraRequestSchedulerTest, WithoutTheHostTimerNothingIsArmed) {
  // Construction must survive the missing service: the error is traced rather than thrown,
  // Schedule refuses, and Shutdown and Reset still have to work with no timer behind them.
  locator.Provide(ITimer::iid, nullptr);
  locator.SetMissingResult(static_cast<oru::result_t>(0x8000004C));
  auto scheduler = Make();
  EXPECT_FALSE(tracer.Lines().empty());
  EXPECT_TRUE(Traced(300, "8000004c") || Traced(300, "8000004C"));
  EXPECT_FALSE(scheduler->Schedule());
  scheduler->Shutdown(false);
  scheduler->Reset();
}

}  // namespace
}  // namespace vpn
