/*
 * Tests a logic that ends the process on purpose, by a rare random draw or when a guarded memory
 * block has changed. A delayed start allocates the block and adds two schedules, and the scheduler
 * events then run the draw or the check. A recording hook replaces the real crash, so the tests
 * see which marker was raised and the logic carries on after it. Settings go through a persistent
 * storage in a temporary folder, and tests that need lockable memory are skipped where there is
 * none. The death tests at the end run the real hook in child processes.
 */
#include "diagnostics/crash_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "diagnostics/crash_hook.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/fixture_files.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/memlock_limit.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "doubles/record_ids.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/security/identity_model.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/physical_memory.h"
#include "win32/system/time_zone.h"

namespace diagnostics {
namespace {

using bl_lib::IDelayedStartupEvents;
using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
// 60 s in units of 100 ns.
constexpr uint64_t kUnitsPerMinute = 600'000'000;
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";

// The markers the crash hook got.
std::mutex g_markers_mutex;
// The hook is a plain function without a context argument, so what it records has to live in
// globals. The fixture clears them before each test.
std::vector<uint32_t> g_markers;
std::function<void()> g_during_crash;

void RecordCrash(uint32_t marker) {
  std::function<void()> during;
  {
    std::lock_guard lock(g_markers_mutex);
    g_markers.push_back(marker);
    during = g_during_crash;
  }
  // Called after the lock is released, because the function may fire a schedule that crashes again
  // and comes back into RecordCrash. With the mutex still held, that second entry would deadlock.
  if (during) during();
}

std::vector<uint32_t> Markers() {
  std::lock_guard lock(g_markers_mutex);
  return g_markers;
}

class CrashControlTest : public ::testing::Test {
 protected:
  CrashControlTest() {
    g_markers.clear();
    g_during_crash = nullptr;
    // The previous hook is kept for the destructor. It is replaced before a logic exists, so no
    // check or draw of a test can reach the real crash.
    m_previous_hook = SetCrashHook(&RecordCrash);
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
  }
  ~CrashControlTest() override {
    // The logic goes first, while the recording hook, the storage and the host are still in place.
    // The storage is let go before the host that it was opened through is cleared.
    Destroy();
    SetCrashHook(m_previous_hook);
    g_during_crash = nullptr;
    storage.reset();
    host->Clear();
    // A test may have switched to a plain user. Resetting here covers a test that ended early too.
    win32::ResetIdentityModel();
  }

  CrashControl* Make() {
    product_platform::ILogic* made = nullptr;
    kCrashControlRegistration.creator(&made, setting.context);
    logic = static_cast<CrashControl*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  void Destroy() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  void Store(const char* name, uint32_t value) {
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("CrashControl", name, oru::variant_t(uint32_t{0})));
    ASSERT_GE(stored->Set(oru::variant_t(value)), 0);
  }
  uint32_t Stored(const char* name) {
    // The default passed here is 0, so reading 10 or 876000 shows that the logic itself put the
    // value there.
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("CrashControl", name, oru::variant_t(uint32_t{0})));
    return stored->Get().get<uint32_t>();
  }
  void DelayedStart() { FireEvent(bus[IDelayedStartupEvents::iid], &IDelayedStartupEvents::OnDelayedStartup); }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  std::vector<uint32_t> AddedIds() const {
    std::vector<uint32_t> ids;
    for (const auto& added : scheduler.Adds()) ids.push_back(added.id);
    return ids;
  }
  // Changes one word of the block behind the logic's back.
  void Alter(size_t word) {
    MemoryIntegrityBlock& block = logic->memory_block();
    // Between checks the pages have no address, so they are mapped for the write and unmapped
    // again by passing no page list. The next check then does its own mapping and finds the
    // changed word.
    ASSERT_TRUE(win32::MapUserPhysicalPages(block.view, block.pages.size(), block.pages.data()));
    static_cast<uint32_t*>(block.view)[word] = 0xAAAAAAAB;
    ASSERT_TRUE(win32::MapUserPhysicalPages(block.view, block.pages.size(), nullptr));
  }

  // UTC, without daylight saving.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {IDelayedStartupEvents::iid, bl::ISchedulerEvents::iid}};
  bl::test::SchedulerDouble scheduler;
  CrashControl* logic = nullptr;

 private:
  CrashHook m_previous_hook = nullptr;
};

TEST_F(CrashControlTest, TheRecordAndThePersistentValuesWithTheirDefaults) {
  const product_platform::LogicRegistration& r = kCrashControlRegistration;
  EXPECT_EQ(r.clsid, 0x14DA9621u);
  ASSERT_NE(r.requiredInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0xD802FAB0, 0xE2E06DE0}));
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xBD759B4F, 0x7179329B}));

  Make();
  EXPECT_EQ(bus.Sinks(IDelayedStartupEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl::ISchedulerEvents::iid), 1u);
  EXPECT_EQ(Stored("CrashOnceScheduleDelayInMinutes"), 10u);
  // With one draw an hour, 876000 draws take 24 * 365 * 100 hours, so a chance of 1 in 876000
  // means about one crash in 100 years.
  EXPECT_EQ(Stored("CrashOnceProbability"), 876000u);
}

// Both schedules start the stored delay after now: for 3 minutes that is kNow + 1,800,000,000
// units. They then repeat hourly for the draw and every 900 s for the memory check.
TEST_F(CrashControlTest, TheDelayedStartAddsBothSchedulesAfterTheDelay) {
  if (!oru::test::CanLockMemory(kMemoryIntegrityBlockSize)) GTEST_SKIP() << "no lockable memory here";
  for (const uint32_t delay : {10u, 3u}) {
    SCOPED_TRACE(delay);
    Destroy();
    scheduler.Clear();
    // Stored while no logic exists. Creating one must keep a value that is already there and not
    // put the default of 10 over it.
    Store("CrashOnceScheduleDelayInMinutes", delay);
    Make();
    DelayedStart();
    const auto adds = scheduler.Adds();
    ASSERT_EQ(adds.size(), 2u);
    const struct {
      uint32_t id;
      const char* name;
      uint32_t period;
    } expected[] = {{0x84A7B94A, "100years", 3600}, {0xE3A24C00, "MemoryIntergity", 900}};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(adds[i].id, expected[i].id);
      EXPECT_EQ(adds[i].name, expected[i].name);
      EXPECT_EQ(adds[i].start_time, bv_oru::ToBelvokDateTime(kNow + delay * kUnitsPerMinute));
      EXPECT_EQ(adds[i].period_seconds, expected[i].period);
      EXPECT_EQ(adds[i].word10, 0u);
      EXPECT_EQ(adds[i].persistent, 0u);
    }
    MemoryIntegrityBlock& block = logic->memory_block();
    ASSERT_NE(block.block, nullptr);
    EXPECT_FALSE(block.mapped) << "between checks the pages are mapped nowhere";
  }
  // A second delayed start keeps the block it has.
  void* block = logic->memory_block().block;
  // The schedules are added again, but the block must stay the same, since a second allocation
  // would lose track of the first one's locked pages.
  DelayedStart();
  EXPECT_EQ(AddedIds(), (std::vector<uint32_t>{0x84A7B94A, 0xE3A24C00, 0x84A7B94A, 0xE3A24C00}));
  EXPECT_EQ(logic->memory_block().block, block);
}

// Refuses the memory at one stage after another: privilege, pages, address range, mapping. Each
// time the memory check must not be scheduled, the pages must be given back and the draw must
// still be scheduled.
TEST_F(CrashControlTest, WithoutLockableMemoryOnlyTheDrawIsScheduled) {
  // The privilege refused: a plain user does not hold it.
  win32::SetProcessIdentity(win32::MakeLocalUserIdentity(u"plain", 1500));
  Make();
  DelayedStart();
  EXPECT_EQ(AddedIds(), std::vector<uint32_t>{0x84A7B94A});
  EXPECT_EQ(logic->memory_block().block, nullptr);
  // The event can arrive although the logic did not add this schedule. Without a block it must do
  // nothing.
  Scheduled(0xE3A24C00);
  EXPECT_TRUE(Markers().empty());

  // The pages refused: no memory may be locked.
  win32::ResetIdentityModel();
  Destroy();
  scheduler.Clear();
  {
    oru::test::ScopedMemlockLimit limit(0);
    Make();
    DelayedStart();
  }
  EXPECT_EQ(AddedIds(), std::vector<uint32_t>{0x84A7B94A});
  EXPECT_TRUE(logic->memory_block().pages.empty());
  EXPECT_EQ(logic->memory_block().view, nullptr);

  // The range or the mapping refused: what was had is given back.
  for (const char* call : {"VirtualAlloc", "MapUserPhysicalPages"}) {
    SCOPED_TRACE(call);
    Destroy();
    scheduler.Clear();
    // Set up after Destroy, so it hits the new logic's calls and not the release of the former
    // one. It ends with the loop pass.
    win32::ScopedCallFailure failure(call, 8);
    Make();
    DelayedStart();
    EXPECT_EQ(AddedIds(), std::vector<uint32_t>{0x84A7B94A});
    EXPECT_TRUE(logic->memory_block().pages.empty());
  }
}

// A draw wins when the number modulo the probability is 0: 49 with 7 wins, 876001 with 876000
// leaves 1 and does not. Zero as a probability turns the draw off and has to be tested before the
// division.
TEST_F(CrashControlTest, TheDrawCrashesWhenTheNumberIsDivisibleByTheProbability) {
  const struct {
    uint32_t probability;
    uint32_t number;
    bool crashes;
  } cases[] = {
      {1, 123457, true},       {876000, 0, true},  {876000, 876000 * 3, true},
      {876000, 876001, false}, {876000, 1, false}, {0, 0, false},  // 0: no draw wins, nothing divides
      {0, 876000, false},      {7, 49, true},
  };
  Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.probability) + " " + std::to_string(c.number));
    g_markers.clear();
    // Stored after the logic was made, so the value has to be read when the draw runs.
    Store("CrashOnceProbability", c.probability);
    logic->CrashOnceDrawWith(c.number);
    EXPECT_EQ(Markers(), c.crashes ? std::vector<uint32_t>{0x84A7B94A} : std::vector<uint32_t>{});
  }
}

TEST_F(CrashControlTest, TheHourlyScheduleDrawsAndAProbabilityOfOneAlwaysCrashes) {
  Make();
  Store("CrashOnceProbability", 1);
  Scheduled(0x84A7B94A);
  Scheduled(0x84A7B94A);
  EXPECT_EQ(Markers(), (std::vector<uint32_t>{0x84A7B94A, 0x84A7B94A}));
  Store("CrashOnceProbability", 0);
  Scheduled(0x84A7B94A);
  EXPECT_EQ(Markers().size(), 2u);
  Store("CrashOnceProbability", 1);
  // The last of these ids is the crash marker of the memory check, which is not a schedule id.
  for (const uint32_t other : {0u, 0x84A7B93Eu, 0x84A7B94Bu}) Scheduled(other);
  EXPECT_EQ(Markers().size(), 2u) << "other schedules are not the logic's";
}

TEST_F(CrashControlTest, TheDrawsNumbersAreTheRuntimesGenerator) {
  // The C runtime's rand() after srand(1): 41, 18467, 6334, 26500.
  CrashDrawGenerator generator(1);
  EXPECT_EQ(generator.Next15(), 41u);
  EXPECT_EQ(generator.Next15(), 18467u);
  // Two draws of 15 bits are joined, the first as the high part: 6334 * 32768 + 26500 =
  // 207,579,012.
  EXPECT_EQ(generator.Next30(), 6334u * 32768u + 26500u);
  uint32_t highest = 0;
  CrashDrawGenerator wide(0xDEADBEEF);
  for (int i = 0; i < 1000; ++i) highest = std::max(highest, wide.Next30());
  EXPECT_LT(highest, 1u << 30);
  // A value of at least 2^29 shows that the top bit of the 30 is in use.
  EXPECT_GE(highest, 1u << 29);
}

// With the variable set to "1", a won draw first calls an export of the dump writer module, which
// has to be loaded already. If the module or the export is not found, the failure is traced and
// there is no crash, so no unmarked dump comes out of it.
TEST_F(CrashControlTest, MarkingDumpsAsManualNeedsTheLoadedDumpWriter) {
  ZTR_REQUIRE_FIXTURES();
  environment.SetVariable(u"CrashOnceMarkDumpsAsManual", u"1");
  Make();
  Store("CrashOnceProbability", 1);
  Scheduled(0x84A7B94A);
  EXPECT_TRUE(Markers().empty()) << "no crash without the dump writer";
  ASSERT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_NE(setting.Lines(300)[0].find("(ORU_SUCCEEDED(_result)) failed: result = "), std::string::npos);
  // 126 is the Win32 code for a module that was not found.
  EXPECT_NE(setting.Lines(300)[0].find("system result code: 126"), std::string::npos) << setting.Lines(300)[0];

  // A module of that name without the export: no crash either.
  oru::test::TempFolder other;
  // Another library under the dump writer's file name: looking up the module succeeds and looking
  // up the export fails.
  std::filesystem::copy_file(oru::test::FixturePath("product_info.so"), other.File("dumpwriter.dll"));
  win32::HMODULE impostor = win32::LoadLibraryW(other.Wide("dumpwriter.dll").c_str());
  ASSERT_NE(impostor, nullptr);
  Scheduled(0x84A7B94A);
  EXPECT_TRUE(Markers().empty());
  ASSERT_EQ(setting.Lines(300).size(), 2u);
  EXPECT_NE(setting.Lines(300)[1].find("dumpWriterModule.GetSymbol(c_szMarkSubsequentDumpsAsManual, "
                                       "markSubsequentDumpsAsManual)"),
            std::string::npos);
  // Unloaded before the real one is loaded, so that the lookup by name cannot find this copy.
  win32::FreeLibrary(impostor);

  // With the dump writer loaded: the next dumps are marked, then the crash.
  win32::HMODULE writer = win32::LoadLibraryW(oru::test::Widen(oru::test::FixturePath("dumpwriter.dll")).c_str());
  ASSERT_NE(writer, nullptr);
  auto calls = reinterpret_cast<int (*)()>(win32::GetLibraryProcAddress(writer, "DumpWriterFixtureCalls"));
  auto last = reinterpret_cast<int (*)()>(win32::GetLibraryProcAddress(writer, "DumpWriterFixtureLastArgument"));
  ASSERT_NE(calls, nullptr);
  const int before = calls();
  g_during_crash = [&] { EXPECT_EQ(calls(), before + 1) << "marked before the crash"; };
  Scheduled(0x84A7B94A);
  EXPECT_EQ(Markers(), std::vector<uint32_t>{0x84A7B94A});
  EXPECT_EQ(last(), 1);

  // Any other value of the variable does not ask for the marking.
  g_during_crash = nullptr;
  environment.SetVariable(u"CrashOnceMarkDumpsAsManual", u"2");
  Scheduled(0x84A7B94A);
  // The count stands still while the marker list below grows to two: the crash went ahead without
  // marking.
  EXPECT_EQ(calls(), before + 1);
  EXPECT_EQ(Markers().size(), 2u);
  // Comes last because calls and last point into this module.
  win32::FreeLibrary(writer);
}

TEST_F(CrashControlTest, AChangedWordCrashesTheCheckWithItsOwnMarker) {
  if (!oru::test::CanLockMemory(kMemoryIntegrityBlockSize)) GTEST_SKIP() << "no lockable memory here";
  Make();
  DelayedStart();
  ASSERT_NE(logic->memory_block().block, nullptr);
  {
    win32::ScopedCallLog log;
    // The scan lowers its thread to idle priority and has to put back the priority it found, since
    // the thread belongs to whoever fired the schedule.
    Scheduled(0xE3A24C00);
    EXPECT_TRUE(Markers().empty()) << "an intact block";
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"SetThreadPriority -15", "SetThreadPriority 0"}))
        << "the scan runs at idle priority";
  }
  EXPECT_FALSE(logic->memory_block().mapped);
  EXPECT_FALSE(logic->memory_block().check_running);

  for (const size_t word : {size_t{0}, size_t{12345}, size_t{32767}}) {
    SCOPED_TRACE(word);
    g_markers.clear();
    // A new logic gets a freshly filled block, so the word altered in the previous pass cannot
    // cause this crash.
    Destroy();
    Make();
    DelayedStart();
    Alter(word);
    Scheduled(0xE3A24C00);
    // The draw raises a marker ending in 4A and the check one ending in 4B, which tells the two
    // crashes apart.
    EXPECT_EQ(Markers(), std::vector<uint32_t>{0x84A7B94B});
    EXPECT_FALSE(logic->memory_block().mapped);
  }
}

// The hook runs while the first check is still in progress and fires the schedule again. Without
// the running flag, the nested check would find the same altered word and call the hook again,
// without end. The nested call must also leave the pages mapped, since the outer check has yet to
// unmap them.
TEST_F(CrashControlTest, ACheckWhileOneRunsIsSkipped) {
  if (!oru::test::CanLockMemory(kMemoryIntegrityBlockSize)) GTEST_SKIP() << "no lockable memory here";
  Make();
  DelayedStart();
  Alter(7);
  bool mapped_inside = false;
  g_during_crash = [&] {
    Scheduled(0xE3A24C00);  // a second schedule run arrives during the first
    mapped_inside = logic->memory_block().mapped;
  };
  Scheduled(0xE3A24C00);
  EXPECT_EQ(Markers(), std::vector<uint32_t>{0x84A7B94B}) << "the second check was skipped";
  EXPECT_TRUE(mapped_inside) << "and left the running one's mapping alone";
  EXPECT_FALSE(logic->memory_block().mapped);
}

TEST_F(CrashControlTest, ThePagesThatCannotBeMappedAreNotRead) {
  if (!oru::test::CanLockMemory(kMemoryIntegrityBlockSize)) GTEST_SKIP() << "no lockable memory here";
  Make();
  DelayedStart();
  {
    // Limited to this block, because Alter below needs the same call to succeed.
    win32::ScopedCallFailure failure("MapUserPhysicalPages", 8);
    Scheduled(0xE3A24C00);
  }
  EXPECT_TRUE(Markers().empty());
  // The flag has to be cleared on the failing path too, or later checks would be skipped. The
  // check after Alter proves that they run.
  EXPECT_FALSE(logic->memory_block().check_running);
  Alter(1);
  Scheduled(0xE3A24C00);
  EXPECT_EQ(Markers(), std::vector<uint32_t>{0x84A7B94B});
}

TEST(CrashHookDeathTest, TheDefaultHookEndsTheProcessWithAnAccessViolationAtAddressZero) {
  // In this style the child runs the test program anew instead of continuing from a fork, which
  // suits a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child gives SIGSEGV its default action back from the sanitizers.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        SetCrashHook(nullptr);
        CrashWithMarker(0x84A7B94A);
      },
      testing::KilledBySignal(SIGSEGV), "");
  // The faulting address is 0.
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = [](int, siginfo_t* info, void*) { _exit(info->si_addr == nullptr ? 42 : 1); };
        sigaction(SIGSEGV, &action, nullptr);
        WriteMarkerToAddressZero(0x84A7B94B);
      },
      testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace diagnostics
