/*
 * Checks VantUiControl::Navigate, which gets the controls from the registry, hands the control id
 * to each and sleeps before a new try while the registry answers eNoInterface. RegistryDouble
 * scripts those answers by call number, and ControlDouble records the ids it is given. Time stands
 * still unless a test moves the ManualClock, so a Navigate that sleeps must run on a second thread
 * while the test's thread advances the clock. The registry's atomic call counter tells the test's
 * thread how far the other has come.
 */
#include "vpn/vant_ui_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/object_impl.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

// Differs from eNoInterface in its effect: this answer ends the navigation at the first try, while
// eNoInterface leads to a wait.
constexpr oru::result_t kNoSession = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kFailure = static_cast<oru::result_t>(0x80000005);

class ControlDouble final : public oru::UncountedObjectImpl<vant::IVantUiControl> {
 public:
  oru::result_t Navigate(uint32_t control_id) override {
    // The id is recorded before the scripted answer is returned, so a control that fails still
    // shows that it was asked.
    navigated.push_back(control_id);
    return answer;
  }
  std::vector<uint32_t> navigated;
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

// The registry of the sessions' locators: its collection answers `first`
// for the first `first_count` calls, then `then` with the controls.
class RegistryDouble final : public oru::UncountedObjectImpl<IUiServiceLocator> {
 public:
  oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>*) override { return oru::eNotImplemented; }
  oru::result_t GetServiceLocator(GuiId, oru::IServiceLocator**) override { return oru::eNotImplemented; }
  oru::result_t GetActiveInterfaces(oru::iid_t iid, oru::clsid_t,
                                    oru::vector_t<oru::objptr_t<oru::IObject>>* out) override {
    // Counts from 1, and counts requests for other ids too. With first_count = 3, calls 1 to 3
    // answer `first` and call 4 goes on to `then`.
    const uint32_t call = ++calls;
    if (iid != vant::IVantUiControl::iid) return oru::eNoInterface;
    if (call <= first_count) return first;
    // A negative `then` is returned without touching the output; otherwise the controls are added
    // in the order of the list.
    if (then < 0) return then;
    for (ControlDouble* control : controls) out->push_back(oru::objptr_t<oru::IObject>::share(control));
    return oru::sOk;
  }
  oru::result_t GetSessionInterface(GuiId, oru::iid_t, oru::clsid_t, void**) override { return oru::eNotImplemented; }
  oru::result_t GetAllInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }

  // Atomic because Navigate raises it on one thread while the test polls it on another.
  std::atomic<uint32_t> calls{0};
  uint32_t first_count = 0;
  oru::result_t first = oru::sOk;
  oru::result_t then = oru::sOk;
  std::vector<ControlDouble*> controls;

 protected:
  void DeleteThis() override {}
};

class VantUiControlTest : public ::testing::Test {
 protected:
  VantUiControlTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IUiServiceLocator::iid, &registry);
    EXPECT_EQ(oru::CreateLocatorObject(&locator, &control), 0);
  }
  ~VantUiControlTest() override {
    if (control != nullptr) control->Release();
  }

  // Navigates on a thread of its own, advancing the clock past each sleep.
  oru::result_t NavigateWhileTheClockRuns(uint32_t id) {
    // Only the flag needs to be atomic: rc is written before it is set and read after the join.
    std::atomic<bool> done{false};
    oru::result_t rc = 0;
    std::thread caller([&] {
      rc = control->Navigate(id);
      done = true;
    });
    while (!done) {
      // Until the caller sleeps there is nobody to wake, and an advance would be spent on nothing.
      // The loop yields until a wait is pending or the call has ended.
      if (clock.PendingWaits() == 0) {
        std::this_thread::yield();
        continue;
      }
      // Read before the clock moves. Read afterwards, it could already include the new try, and
      // the loop below would wait for a change that needs another advance.
      const uint32_t seen = registry.calls.load();
      clock.Advance(kVantUiControlWaitMs);
      ++advances;
      // The sleeper woke when it tries again, or ends.
      while (!done && registry.calls.load() == seen) std::this_thread::yield();
    }
    caller.join();
    return rc;
  }
  size_t Count(uint32_t level, const std::string& part) const {
    size_t n = 0;
    // The condition adds 1 for a matching line and 0 for any other.
    for (const auto& line : tracer.Lines()) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
  }

  win32::ManualClock clock;
  // Declared after the clock it refers to, so it is destroyed before the clock.
  win32::ScopedClockOverride clock_override{clock};
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  RegistryDouble registry;
  ControlDouble first;
  ControlDouble second;
  uint32_t advances = 0;
  VantUiControl* control = nullptr;
};

TEST_F(VantUiControlTest, EverySessionsControlIsAskedAndOneSuccessIsEnough) {
  registry.controls = {&first, &second};
  struct Case {
    oru::result_t first;
    oru::result_t second;
    oru::result_t expected;
  };
  // The result is a failure only when both controls fail; one success hides the other's error,
  // whichever comes first.
  const Case cases[] = {{oru::sOk, oru::sOk, oru::sOk},
                        {kFailure, oru::sOk, oru::sOk},
                        {oru::sOk, kFailure, oru::sOk},
                        {kFailure, kFailure, kAllNavigationsFailed}};
  for (const Case& c : cases) {
    first.answer = c.first;
    second.answer = c.second;
    EXPECT_EQ(control->Navigate(3), c.expected);
  }
  // Four cases give four ids on each control, so neither a success nor a failure of the first
  // stops the loop before the second.
  EXPECT_EQ(first.navigated, (std::vector<uint32_t>{3, 3, 3, 3}));
  EXPECT_EQ(second.navigated, (std::vector<uint32_t>{3, 3, 3, 3}));
  EXPECT_EQ(Count(700, "VantUiControl: Navigate to control id = 3"), 4u);
  // Each failing control is traced, even where the call succeeds: 0 + 1 + 1 + 2 = 4 lines over the
  // cases.
  EXPECT_EQ(Count(300, "VantUiControl: Navigate error, rc = 0x80000005"), 4u);
}

TEST_F(VantUiControlTest, WithoutASessionItFailsAtOnce) {
  registry.then = kNoSession;
  EXPECT_EQ(control->Navigate(0), kNoSession);
  EXPECT_EQ(registry.calls.load(), 1u);
  // The clock still reads 0, so no time was spent waiting.
  EXPECT_EQ(clock.TickCount64(), 0u);
}

TEST_F(VantUiControlTest, AUserInterfaceStillStartingIsWaitedFor) {
  registry.controls = {&first};
  registry.first = oru::eNoInterface;
  // Three refusals, then the control is there: four calls with a sleep between them, hence three
  // advances.
  registry.first_count = 3;
  EXPECT_EQ(NavigateWhileTheClockRuns(0), oru::sOk);
  EXPECT_EQ(registry.calls.load(), 4u);
  EXPECT_EQ(advances, 3u);
  EXPECT_EQ(first.navigated, (std::vector<uint32_t>{0}));
  EXPECT_EQ(Count(700, "VantUiControl: wait for vant::IVantUiControl"), 3u);
}

TEST_F(VantUiControlTest, OneThatNeverAnswersIsGivenUpAfterAHundredTries) {
  registry.first = oru::eNoInterface;
  // Far more refusals than there are tries, so the limit under test ends the loop and not the
  // script.
  registry.first_count = 1000;
  EXPECT_EQ(NavigateWhileTheClockRuns(0), oru::eNoInterface);
  EXPECT_EQ(registry.calls.load(), 100u);
  EXPECT_EQ(advances, 100u) << "each try followed by a sleep";
  // 100 sleeps make 10000 ms, so one sleep is 100 ms. The last try is followed by a sleep too,
  // although no further try comes.
  EXPECT_EQ(clock.TickCount64(), 10000u);
}

TEST_F(VantUiControlTest, WithoutTheRegistryItFails) {
  locator.Provide(IUiServiceLocator::iid, nullptr);
  // The lookup is repeated at the call, so a registry withdrawn after creation gives an error,
  // traced once with the failing expression.
  EXPECT_LT(control->Navigate(0), 0);
  EXPECT_EQ(Count(300, "oru::GetInterface(GetServiceLocator(), uiServiceLocator.Ref())"), 1u);
}

}  // namespace
}  // namespace vpn
