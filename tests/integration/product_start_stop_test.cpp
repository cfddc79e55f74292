// The product end to end in this process, through both hosts as ztr-service
// drives them, with the manual clock: the core made through the creator of
// (43, 34), its properties, Start, the start-up stages, and the stop
// sequence with its three stop paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/public/bl_core_object.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "win32/system/clock.h"

namespace {

using belvok_host::BelvokRoot;
using Table = BelvokRoot::Table;

constexpr uint32_t kLifeCycleClass = 0xA4094CA0;

// The host's locator as the older framework hands it to the core, writing
// down the interface ids asked of it.
class RecordingLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override {
    {
      std::lock_guard lock(m_mutex);
      m_asked.push_back(iid);
    }
    return m_host->GetInterface(iid, clsid, out);
  }
  void SetHost(oru::IServiceLocator* host) { m_host = host; }
  std::vector<oru::iid_t> Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::IServiceLocator* m_host = nullptr;
  mutable std::mutex m_mutex;
  std::vector<oru::iid_t> m_asked;
};

class ProductStartStopTest : public ::testing::TestWithParam<uint64_t> {
 protected:
  ProductStartStopTest() {
    oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components);
    recording.SetHost(hosts.locator.get());
    hosts.root.SetHostLocator(&recording);
  }

  // The ops of the configuration object, in call order.
  std::vector<uint32_t> ConfigurationOps() {
    std::vector<uint32_t> ops;
    for (const auto& call : hosts.root.Calls(Table::Object)) {
      if (call.self == hosts.root.ConfigurationObject().Ref()) ops.push_back(call.op);
    }
    return ops;
  }

  // Whether the lines hold `texts` (matched by containment) in this order.
  ::testing::AssertionResult InOrder(const std::vector<std::string>& texts) const {
    const std::vector<std::string> lines = hosts.Lines();
    size_t at = 0;
    for (const std::string& text : texts) {
      while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
      if (at == lines.size()) return ::testing::AssertionFailure() << "missing, or out of order: " << text;
      ++at;
    }
    return ::testing::AssertionSuccess();
  }

  int32_t baseline_objects = oru::GetModuleObjectCount();
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  RecordingLocator recording;
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
};

TEST_P(ProductStartStopTest, RunsTheStagesAndStopsOnce) {
  const uint64_t run_ms = GetParam();
  ASSERT_NE(hosts.MakeCore(), nullptr);
  hosts.root.ClearCalls();
  ASSERT_EQ(hosts.Start(), 0);

  // The host calls of the start, in their order: the tracer (the core's
  // tracer holder, then the module tracer), the environment, the registry
  // of service locators, the thread-pool factory; then the registered
  // locator answers the container's interfaces.
  const std::vector<oru::iid_t> asked = recording.Asked();
  size_t at = 0;
  for (const oru::iid_t iid : {0x6EF3329Bu, 0x6EF3329Bu, 0x6DD4BCBBu, 0xD7AFC705u, 0xFE5341D4u}) {
    while (at < asked.size() && asked[at] != iid) ++at;
    EXPECT_LT(at, asked.size()) << std::hex << iid;
    ++at;
  }

  // The core's framework calls: its message receiver for the release class,
  // registered on the root, and nothing sent yet.
  bool registered_release_class = false;
  for (const auto& call : hosts.root.Calls(Table::System)) {
    if (call.op == 29 && call.args.size() >= 3 && call.args[0] == kLifeCycleClass &&
        call.args[2] == reinterpret_cast<uintptr_t>(hosts.root.Object())) {
      registered_release_class = true;
    }
    EXPECT_NE(call.op, 28u);
  }
  EXPECT_TRUE(registered_release_class);

  // The start-up stages, as the host runs them.
  EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
  EXPECT_EQ(hosts.Count("bl\t[BlConstruction]\tstartup: done"), 1u);
  EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
  {
    void* raw = nullptr;
    ASSERT_EQ(hosts.locator->GetInterface(bl_lib::IDelayedTasksStart::iid, 0, &raw), 0);
    const oru::objptr_t<bl_lib::IDelayedTasksStart> delayed(static_cast<bl_lib::IDelayedTasksStart*>(raw));
    EXPECT_EQ(delayed->OnStartDelayedTasks(), 0);
  }
  ASSERT_TRUE(hosts.root.ConfigurationObject().WaitForCalls(belvok::kOpStartDelayedTasks, 1, win32::INFINITE));
  {
    // The scheduler may be taken (22) meanwhile, for the schedules that the
    // delayed start's event adds on another pool thread.
    std::vector<uint32_t> ops = ConfigurationOps();
    EXPECT_LE(std::count(ops.begin(), ops.end(), 22u), 1);
    ops.erase(std::remove(ops.begin(), ops.end(), 22u), ops.end());
    EXPECT_EQ(ops, (std::vector<uint32_t>{40, 41}));
  }
  // The delayed start traces its end on a pool thread after op 41 returns.
  while (hosts.CountContaining("All delayed tasks have been started") == 0) std::this_thread::yield();

  if (run_ms != 0) clock.Advance(run_ms);

  // The stop as ztr-service sends it: the host's shutdown event, the
  // prepare-to-stop message, the release message, Stop, DestroyAndFree.
  components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
  EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
  EXPECT_EQ(hosts.SendReleaseMessage(), 0);
  EXPECT_EQ(hosts.Stop(), 0);
  EXPECT_EQ(hosts.DestroyCore(), 0);

  EXPECT_TRUE(
      InOrder({"startup: done", "All delayed tasks have been started", "PrepareToStop",
               "system message 0x2937151d/0xcde441e7", "StartShutdown done.", "blCore\tUnregister service locator",
               "blCore\tBefore FreeUnusedServices", "blCore\tBlCore::DestroyLogic finished"}));
  EXPECT_EQ(hosts.Count("bl\t[BlConstruction]\tPrepareToStop"), 1u);
  EXPECT_EQ(hosts.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
  EXPECT_EQ(hosts.CountContaining("system message 0x2937151d/0xcde441e7"), 1u);
  EXPECT_EQ(components.host->LongRunStopCalls(), run_ms > 120'000 ? 1u : 0u);
  EXPECT_EQ(hosts.root.Heap().LiveBlocks(), 0u);
  // The module's shared services (the agreements manager the statistics
  // logics ask for, among them) are kept by the host until it stops, as
  // ztr-service stops it after the product.
  hosts.locator->ReleaseKeptObjects();
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline_objects);
}

// Stopped at once, two minutes after the start-up, and just past them.
INSTANTIATE_TEST_SUITE_P(RunTimes, ProductStartStopTest, ::testing::Values(0, 120'000, 121'000));

}  // namespace
