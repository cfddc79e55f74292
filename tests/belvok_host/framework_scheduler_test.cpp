#include "belvok_host/framework_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/message_dispatcher.h"
#include "core/public/scheduler_record.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/temp_folder.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/belvok_text.h"
#include "runtime/result.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry_store.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace belvok_host {
namespace {

using bv_oru::ScheduleParams;
using bv_oru::ScheduleRecord;

constexpr uint64_t kUnitsPerSecond = 100'000'000;  // framework date-time
// 2021-07-01 12:00:00 UTC.
constexpr uint64_t kNow = 132'696'144'000'000'000;
constexpr uint32_t kOtherClass = 0x1111;
constexpr oru::result_t kInvalid = static_cast<oru::result_t>(0x80000046);

class FrameworkSchedulerTest : public ::testing::Test {
 protected:
  FrameworkSchedulerTest() {
    zone.SetOffset(-60, false);  // local = UTC + 1 h
    bv_oru::SetBelvokRoot(root.Object());
    for (const uint32_t message_class : {belvok::kScheduleMessageClass, kOtherClass}) {
      connections.push_back(bv_oru::CallWithBelvokRoot(
          dispatcher, 0, 0, message_class,
          [this](const product_platform::MessageArgs& message) {
            std::lock_guard lock(mutex);
            messages.emplace_back(message.message_class, message.message_id);
            return oru::sOk;
          },
          {}));
    }
  }
  ~FrameworkSchedulerTest() override {
    for (const auto& connection : connections) connection->Disconnect();
    dispatcher.Stop();
    bv_oru::SetBelvokRoot(nullptr);
  }

  belvok::ObjectRef* Configuration() { return root.ConfigurationObject().Ref(); }
  oru::result_t HandOut(const char* name, belvok::ObjectRef** out) {
    return belvok::ObjectOperation<belvok::GetServiceObjectOp>(Configuration(), belvok::kOpGetServiceObject)(
        Configuration(), 0, 0, name, out, 0);
  }
  oru::result_t TakeBack(belvok::ObjectRef* object) {
    return belvok::ObjectOperation<belvok::ReleaseServiceObjectOp>(Configuration(), belvok::kOpReleaseServiceObject)(
        Configuration(), 0, object);
  }
  belvok::ObjectRef* Scheduler() {
    belvok::ObjectRef* out = nullptr;
    EXPECT_EQ(HandOut("scheduler", &out), 0);
    return out;
  }
  oru::result_t Set(belvok::ObjectRef* s, uint32_t class_id, uint32_t id, const cSerializable* record,
                    const cSerializable* params = nullptr) {
    return belvok::ObjectOperation<belvok::SetScheduleOp>(s, belvok::kOpSetSchedule)(s, class_id, id, record, params);
  }
  oru::result_t SetEx(belvok::ObjectRef* s, uint32_t class_id, uint32_t id, const cSerializable* record,
                      const cStringObj* name) {
    return belvok::ObjectOperation<belvok::SetScheduleExOp>(s, belvok::kOpSetScheduleEx)(s, class_id, id, record, 0,
                                                                                         name);
  }
  oru::result_t Get(belvok::ObjectRef* s, uint32_t class_id, uint32_t id, cSerializable* record,
                    cSerializable* params) {
    return belvok::ObjectOperation<belvok::GetScheduleOp>(s, belvok::kOpGetSchedule)(s, class_id, id, record, params);
  }
  oru::result_t Remove(belvok::ObjectRef* s, uint32_t class_id, uint32_t id) {
    return belvok::ObjectOperation<belvok::RemoveScheduleOp>(s, belvok::kOpRemoveSchedule)(s, class_id, id);
  }
  oru::result_t Next(belvok::ObjectRef* s, uint32_t class_id, uint32_t id, cSerializable* record) {
    return belvok::ObjectOperation<belvok::NextScheduleOp>(s, belvok::kOpNextSchedule)(s, class_id, id, record, 0);
  }
  std::vector<std::pair<uint32_t, uint32_t>> Messages() {
    std::lock_guard lock(mutex);
    return messages;
  }
  // The framework's local date-time `seconds` from now.
  static uint64_t LocalIn(int64_t seconds) {
    return bv_oru::ToBelvokDateTime(kNow + 3600ull * 10'000'000) + seconds * static_cast<int64_t>(kUnitsPerSecond);
  }

  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  // Persistent schedules go to the registry: each test has its own.
  win32::MemoryRegistryStore registry;
  win32::ScopedRegistryStoreOverride registry_installed{registry};
  BelvokRoot root;
  SchedulerProbe probe{root};
  product_platform::MessageDispatcher dispatcher{root.Object()};
  std::vector<std::shared_ptr<product_platform::MessageConnection>> connections;
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> messages;
};

TEST_F(FrameworkSchedulerTest, TheConfigurationObjectHandsTheSchedulerOutByNameAndTakesItBack) {
  belvok::ObjectRef* out = Configuration();
  EXPECT_EQ(HandOut("task manager", &out), belvok::kScheduleNotFound);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bv_oru::BelvokErrorToOruResult(belvok::kScheduleNotFound), static_cast<oru::result_t>(0x8000004C));

  belvok::ObjectRef* first = Scheduler();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, probe.Object());
  EXPECT_EQ(Scheduler(), first);
  EXPECT_EQ(probe.Outstanding(), 2u);
  EXPECT_EQ(TakeBack(first), 0);
  EXPECT_EQ(TakeBack(first), 0);
  EXPECT_EQ(probe.Outstanding(), 0u);
  EXPECT_EQ(TakeBack(first), kInvalid);
  EXPECT_EQ(TakeBack(Configuration()), kInvalid);
}

TEST_F(FrameworkSchedulerTest, SchedulesAreSetReadWalkedAndRemovedByClassAndId) {
  belvok::ObjectRef* s = Scheduler();
  ScheduleRecord record;
  record.start_time = LocalIn(60);
  record.period_minutes = 5;
  record.persistent = 1;
  record.name.assign_cp_minus12("own name");
  ScheduleParams params;
  params.word5 = 5;
  params.text.assign_cp_minus12("params");
  ASSERT_EQ(Set(s, 7, 2, &record, &params), 0);
  cStringObj name;
  name.assign_cp_minus12("given name");
  ASSERT_EQ(SetEx(s, 7, 1, &record, &name), 0);
  ASSERT_EQ(SetEx(s, 3, 9, &record, nullptr), 0);

  ScheduleRecord read;
  ScheduleParams block;
  ASSERT_EQ(Get(s, 7, 2, &read, &block), 0);
  EXPECT_EQ(read.schedule_class_id, 7u);
  EXPECT_EQ(read.schedule_id, 2u);
  // Without a next run of its own the record runs at its start.
  EXPECT_EQ(read.next_run_time, LocalIn(60));
  EXPECT_EQ(read.period_minutes, 5u);
  EXPECT_EQ(read.persistent, 1u);
  EXPECT_EQ(bv_oru::WideToNarrowString(read.name), "own name");
  EXPECT_EQ(block.word5, 5u);
  EXPECT_EQ(bv_oru::WideToNarrowString(block.text), "params");
  ASSERT_EQ(Get(s, 7, 1, &read, nullptr), 0);
  EXPECT_EQ(bv_oru::WideToNarrowString(read.name), "given name");
  // A schedule set without a block has none to give.
  EXPECT_EQ(Get(s, 7, 1, nullptr, &block), belvok::kScheduleNotFound);
  EXPECT_EQ(Get(s, 7, 5, &read, nullptr), belvok::kScheduleNotFound);

  std::vector<std::pair<uint32_t, uint32_t>> walked;
  uint32_t class_id = 0;
  uint32_t id = 0;
  ScheduleRecord cursor;
  while (Next(s, class_id, id, &cursor) == 0) {
    class_id = cursor.schedule_class_id;
    id = cursor.schedule_id;
    walked.emplace_back(class_id, id);
  }
  EXPECT_EQ(walked, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 9}, {7, 1}, {7, 2}}));
  EXPECT_EQ(Next(s, 7, 2, &cursor), belvok::kScheduleNotFound);

  EXPECT_EQ(Remove(s, 7, 1), 0);
  EXPECT_EQ(Remove(s, 7, 1), belvok::kScheduleNotFound);
  EXPECT_EQ(probe.Schedules().size(), 2u);
}

TEST_F(FrameworkSchedulerTest, OnlyScheduleRecordsAndBlocksAreTaken) {
  belvok::ObjectRef* s = Scheduler();
  ScheduleRecord record;
  ScheduleParams params;
  EXPECT_EQ(Set(s, 1, 1, nullptr), kInvalid);
  EXPECT_EQ(Set(s, 1, 1, &params), kInvalid);
  EXPECT_EQ(Set(s, 1, 1, &record, &record), kInvalid);
  EXPECT_EQ(SetEx(s, 1, 1, &params, nullptr), kInvalid);
  ASSERT_EQ(Set(s, 1, 1, &record), 0);
  EXPECT_EQ(Get(s, 1, 1, &params, nullptr), kInvalid);
  EXPECT_EQ(Next(s, 0, 0, &params), kInvalid);
  EXPECT_EQ(Next(s, 0, 0, nullptr), kInvalid);
}

TEST_F(FrameworkSchedulerTest, SystemOperationsReadAndWriteTheProperties) {
  belvok::ObjectRef* s = Scheduler();
  const auto get = belvok::SystemOperation<belvok::GetUint32PropertyOp>(s, belvok::kOpGetUint32Property);
  const auto set_bool = belvok::SystemOperation<belvok::SetBoolPropertyOp>(s, belvok::kOpSetBoolProperty);
  const auto set_u32 = belvok::SystemOperation<belvok::SetUint32PropertyOp>(s, belvok::kOpSetUint32Property);
  EXPECT_EQ(set_u32(belvok::SystemOf(s), 0x20401000, 30), 0);
  EXPECT_EQ(get(belvok::SystemOf(s), 0x20401000), 30u);
  EXPECT_EQ(get(belvok::SystemOf(s), 0x12345678), 0u);
  EXPECT_EQ(set_u32(belvok::SystemOf(s), 0x12345678, 1), kInvalid);
  EXPECT_TRUE(probe.Enabled());
  EXPECT_EQ(set_bool(belvok::SystemOf(s), 0x20601002, false), 0);
  EXPECT_FALSE(probe.Enabled());
  EXPECT_EQ(set_bool(belvok::SystemOf(s), 0x20401000, true), kInvalid);
  // Calls are recorded and can be made to fail.
  root.FailOperation(BelvokRoot::Table::System, belvok::kOpSetUint32Property, static_cast<oru::result_t>(0x80000041));
  EXPECT_EQ(set_u32(belvok::SystemOf(s), 0x20401000, 1), static_cast<oru::result_t>(0x80000041));
  EXPECT_EQ(probe.Frequency(), 30u);
  size_t recorded = 0;
  for (const auto& call : root.Calls(BelvokRoot::Table::System)) recorded += call.self == belvok::SystemOf(s);
  EXPECT_EQ(recorded, 7u);
}

TEST_F(FrameworkSchedulerTest, ADueScheduleSendsItsMessageWhenTheClockReachesItsNextRun) {
  belvok::ObjectRef* s = Scheduler();
  const struct {
    uint32_t id;
    uint64_t next_run;
    uint32_t repeat_minutes;
    uint32_t period_seconds;
    uint32_t enabled;
  } kSchedules[] = {
      {1, LocalIn(30), 0, 0, 1},    // once
      {2, LocalIn(45), 1, 0, 1},    // every minute (word 41)
      {3, LocalIn(50), 60, 20, 1},  // every 20 s: words 15-18 first
      {4, LocalIn(10), 0, 0, 0},    // a disabled record never runs
  };
  for (const auto& c : kSchedules) {
    ScheduleRecord record;
    record.next_run_time = c.next_run;
    record.repeat_minutes = c.repeat_minutes;
    record.period_seconds = c.period_seconds;
    record.enabled = c.enabled;
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, c.id, &record), 0);
  }
  // Another class's schedule sends its own class.
  ScheduleRecord other;
  other.next_run_time = LocalIn(5);
  other.enabled = 1;
  ASSERT_EQ(Set(s, kOtherClass, 8, &other), 0);

  auto ids = [&] {
    std::vector<uint32_t> out;
    for (const auto& [message_class, id] : Messages()) {
      if (message_class == belvok::kScheduleMessageClass) out.push_back(id);
    }
    return out;
  };
  clock.Advance(29'000);
  EXPECT_EQ(ids(), std::vector<uint32_t>{});
  clock.Advance(1'000);
  EXPECT_EQ(ids(), std::vector<uint32_t>{1});
  clock.Advance(20'000);  // 50 s
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3}));
  clock.Advance(20'000);  // 70 s
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3, 3}));
  // A jump far ahead runs a repeating schedule once and moves it past now.
  clock.Advance(3'600'000);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3, 3, 2, 3}));
  for (const ScheduleView& view : probe.Schedules()) {
    if (view.id == 1) {
      EXPECT_EQ(view.next_run, UINT64_MAX);
    } else if (view.id == 2) {
      EXPECT_EQ(view.next_run, LocalIn(45 + 61 * 60));
    } else if (view.id == 3) {
      EXPECT_EQ(view.next_run, LocalIn(3690));
    }
  }

  // Disabled, nothing runs; enabled again, what fell due runs.
  belvok::SystemOperation<belvok::SetBoolPropertyOp>(s, belvok::kOpSetBoolProperty)(belvok::SystemOf(s), 0x20601002,
                                                                                     false);
  clock.Advance(120'000);
  EXPECT_EQ(ids().size(), 6u);
  belvok::SystemOperation<belvok::SetBoolPropertyOp>(s, belvok::kOpSetBoolProperty)(belvok::SystemOf(s), 0x20601002,
                                                                                     true);
  probe.RunDue();
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3, 3, 2, 3, 2, 3}));
  const auto all = Messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), std::make_pair(kOtherClass, 8u)), 1);
  EXPECT_EQ(all.front(), std::make_pair(kOtherClass, 8u));
}

TEST_F(FrameworkSchedulerTest, AScheduleWaitingForTheInternetFiresOnlyWhileItIsAvailable) {
  belvok::ObjectRef* s = Scheduler();
  EXPECT_TRUE(probe.InternetAvailable());
  probe.SetInternetAvailable(false);
  const struct {
    uint32_t id;
    uint32_t word42;
  } kSchedules[] = {{1, 1}, {2, 0}};
  for (const auto& c : kSchedules) {
    ScheduleRecord record;
    record.next_run_time = LocalIn(10);
    record.enabled = 1;
    record.word42 = c.word42;
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, c.id, &record), 0);
  }
  clock.Advance(60'000);
  EXPECT_EQ(Messages(), (std::vector<std::pair<uint32_t, uint32_t>>{{belvok::kScheduleMessageClass, 2}}));
  // It keeps its next run while held back, and fires once when the host goes
  // online, before the setter returns.
  for (const ScheduleView& view : probe.Schedules()) {
    if (view.id == 1) {
      EXPECT_EQ(view.next_run, LocalIn(10));
    }
  }
  probe.SetInternetAvailable(true);
  EXPECT_EQ(Messages(), (std::vector<std::pair<uint32_t, uint32_t>>{{belvok::kScheduleMessageClass, 2},
                                                                    {belvok::kScheduleMessageClass, 1}}));
  probe.SetInternetAvailable(false);
  probe.SetInternetAvailable(true);
  clock.Advance(60'000);
  EXPECT_EQ(Messages().size(), 2u);
}

TEST(FrameworkSchedulerClockTest, AManualClockMayGoBeforeTheRoot) {
  BelvokRoot root;
  {
    win32::ManualClock clock;
    win32::ScopedClockOverride installed{clock};
    belvok::ObjectRef* configuration = root.ConfigurationObject().Ref();
    belvok::ObjectRef* out = nullptr;
    ASSERT_EQ(belvok::ObjectOperation<belvok::GetServiceObjectOp>(configuration, belvok::kOpGetServiceObject)(
                  configuration, 0, 0, "scheduler", &out, 0),
              0);
    ASSERT_NE(out, nullptr);
  }
  // The root and its scheduler go after the clock without touching it.
}

// ---- persistent schedules across a restart ----

// One run of the host program: a root with its scheduler, receiving the
// schedule messages.
struct HostRun {
  HostRun() {
    root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      std::lock_guard lock(mutex);
      traces.emplace_back(level, std::string(line));
    });
    bv_oru::SetBelvokRoot(root.Object());
    connection = bv_oru::CallWithBelvokRoot(
        dispatcher, 0, 0, belvok::kScheduleMessageClass,
        [this](const product_platform::MessageArgs& message) {
          std::lock_guard lock(mutex);
          messages.push_back(message.message_id);
          return oru::sOk;
        },
        {});
  }
  ~HostRun() {
    connection->Disconnect();
    dispatcher.Stop();
    bv_oru::SetBelvokRoot(nullptr);
  }

  belvok::ObjectRef* Scheduler() {
    belvok::ObjectRef* configuration = root.ConfigurationObject().Ref();
    belvok::ObjectRef* out = nullptr;
    EXPECT_EQ(belvok::ObjectOperation<belvok::GetServiceObjectOp>(configuration, belvok::kOpGetServiceObject)(
                  configuration, 0, 0, "scheduler", &out, 0),
              0);
    return out;
  }
  std::vector<uint32_t> Messages() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::vector<std::pair<uint32_t, std::string>> Traces() {
    std::lock_guard lock(mutex);
    return traces;
  }
  // What op 3 gives of each schedule, walking from (0, 0).
  struct Walked {
    uint32_t class_id, id;
    std::string name;
    uint64_t start, bound, next;
    uint32_t period_hours, word40, enabled, persistent, word48;
  };
  std::vector<Walked> Walk() {
    belvok::ObjectRef* s = Scheduler();
    const auto next = belvok::ObjectOperation<belvok::NextScheduleOp>(s, belvok::kOpNextSchedule);
    std::vector<Walked> out;
    uint32_t class_id = 0;
    uint32_t id = 0;
    for (;;) {
      ScheduleRecord r;
      if (next(s, class_id, id, &r, 0) != 0) break;
      class_id = r.schedule_class_id;
      id = r.schedule_id;
      out.push_back({class_id, id, std::string(bv_oru::WideToNarrowString(r.name).c_str()), r.start_time, r.bound_time, r.next_run_time,
                     r.period_hours, r.words32_40[8], r.enabled, r.persistent, r.word48});
    }
    return out;
  }

  BelvokRoot root;
  product_platform::MessageDispatcher dispatcher{root.Object()};
  std::shared_ptr<product_platform::MessageConnection> connection;
  std::mutex mutex;
  std::vector<uint32_t> messages;
  std::vector<std::pair<uint32_t, std::string>> traces;
};

class FrameworkSchedulerRestartTest : public ::testing::Test {
 protected:
  FrameworkSchedulerRestartTest() { zone.SetOffset(-60, false); }

  static oru::result_t Set(belvok::ObjectRef* s, uint32_t class_id, uint32_t id, const ScheduleRecord& record,
                           const ScheduleParams* params = nullptr) {
    return belvok::ObjectOperation<belvok::SetScheduleOp>(s, belvok::kOpSetSchedule)(s, class_id, id, &record,
                                                                                     params);
  }
  static oru::result_t SetEx(belvok::ObjectRef* s, uint32_t class_id, uint32_t id, const ScheduleRecord& record,
                             const cStringObj* name) {
    return belvok::ObjectOperation<belvok::SetScheduleExOp>(s, belvok::kOpSetScheduleEx)(s, class_id, id, &record,
                                                                                         0, name);
  }
  static oru::result_t Remove(belvok::ObjectRef* s, uint32_t class_id, uint32_t id) {
    return belvok::ObjectOperation<belvok::RemoveScheduleOp>(s, belvok::kOpRemoveSchedule)(s, class_id, id);
  }
  static uint64_t LocalIn(int64_t seconds) {
    return bv_oru::ToBelvokDateTime(kNow + 3600ull * 10'000'000) + seconds * static_cast<int64_t>(kUnitsPerSecond);
  }
  // An enabled persistent record running at `next_run`.
  static std::unique_ptr<ScheduleRecord> Persistent(uint64_t next_run) {
    auto record = std::make_unique<ScheduleRecord>();
    record->next_run_time = next_run;
    record->enabled = 1;
    record->persistent = 1;
    return record;
  }
  // The values of the scheduler's registry key, by name.
  static std::map<std::u16string, std::vector<win32::BYTE>> Stored() {
    std::map<std::u16string, std::vector<win32::BYTE>> out;
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, SchedulerRegistryKey().c_str(), 0, win32::KEY_READ, &key) !=
        0) {
      return out;
    }
    for (win32::DWORD index = 0;; ++index) {
      char16_t name[64];
      win32::DWORD chars = 64;
      win32::DWORD size = 0;
      if (win32::RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, &size) != 0) break;
      std::vector<win32::BYTE> data(size);
      EXPECT_EQ(win32::RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size), 0);
      out[std::u16string(name, chars)] = data;
    }
    win32::RegCloseKey(key);
    return out;
  }

  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  win32::MemoryRegistryStore registry;
  win32::ScopedRegistryStoreOverride registry_installed{registry};
  std::optional<HostRun> run;
};

TEST_F(FrameworkSchedulerRestartTest, OnlyPersistentSchedulesComeBackWithTheirFields) {
  EXPECT_EQ(SchedulerRegistryKey(), u"Software\\MorvaneLab\\ZTR21.3\\Scheduler");
  // Over the in-memory store and over a database reopened as after a restart.
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "database" : "memory");
    oru::test::TempFolder folder;
    std::optional<win32::SqliteRegistryStore> store;
    // Held by pointer: in a std::optional, GCC 12 at -O3 warns the override's
    // destructor may read its member uninitialised (-Wmaybe-uninitialized false
    // positive on std::optional, GCC bug 80635).
    std::unique_ptr<win32::ScopedRegistryStoreOverride> installed;
    auto open = [&] {
      installed.reset();
      store.reset();
      if (!database) return;
      store.emplace(win32::SqliteRegistry::Open(folder.path()));
      installed = std::make_unique<win32::ScopedRegistryStoreOverride>(*store);
    };
    registry.Clear();
    open();
    run.emplace();
    {
      belvok::ObjectRef* s = run->Scheduler();
      auto record = Persistent(LocalIn(600));
      record->start_time = LocalIn(300);
      record->bound_time = LocalIn(900);
      record->period_hours = 2;
      record->words32_40[8] = 0xA5A5A5A5;
      record->name.assign_cp_minus12("kept with a block");
      ScheduleParams params;
      params.word5 = 5;
      params.word7 = 7;
      params.text.assign_cp_minus12("block text");
      ASSERT_EQ(Set(s, 7, 2, *record, &params), 0);
      cStringObj name;
      name.assign_cp_minus12("given name");
      ASSERT_EQ(SetEx(s, 7, 1, *Persistent(LocalIn(60)), &name), 0);
      auto transient = Persistent(LocalIn(60));
      transient->persistent = 0;
      ASSERT_EQ(SetEx(s, 3, 9, *transient, nullptr), 0);
      // Set persistent, then set again as not: nothing of it is kept.
      ASSERT_EQ(SetEx(s, 5, 5, *Persistent(LocalIn(60)), nullptr), 0);
      ASSERT_EQ(SetEx(s, 5, 5, *transient, nullptr), 0);
      EXPECT_EQ(Stored().size(), 2u);
    }
    run.reset();
    open();
    run.emplace();

    const auto walked = run->Walk();
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0].class_id, 7u);
    EXPECT_EQ(walked[0].id, 1u);
    EXPECT_EQ(walked[0].name, "given name");
    EXPECT_EQ(walked[0].next, LocalIn(60));
    const auto& full = walked[1];
    EXPECT_EQ(full.class_id, 7u);
    EXPECT_EQ(full.id, 2u);
    EXPECT_EQ(full.name, "kept with a block");
    EXPECT_EQ(full.start, LocalIn(300));
    EXPECT_EQ(full.bound, LocalIn(900));
    EXPECT_EQ(full.next, LocalIn(600));
    EXPECT_EQ(full.period_hours, 2u);
    EXPECT_EQ(full.word40, 0xA5A5A5A5u);
    EXPECT_EQ(full.enabled, 1u);
    EXPECT_EQ(full.persistent, 1u);
    EXPECT_EQ(full.word48, 3u);
    belvok::ObjectRef* s = run->Scheduler();
    ScheduleParams block;
    ASSERT_EQ(belvok::ObjectOperation<belvok::GetScheduleOp>(s, belvok::kOpGetSchedule)(s, 7, 2, nullptr, &block), 0);
    EXPECT_EQ(block.word5, 5u);
    EXPECT_EQ(block.word7, 7u);
    EXPECT_EQ(bv_oru::WideToNarrowString(block.text), "block text");
    run.reset();
    installed.reset();
    store.reset();
  }
}

TEST_F(FrameworkSchedulerRestartTest, RemovalRemovesTheStoredCopyAndAFailedWriteChangesNothing) {
  run.emplace();
  belvok::ObjectRef* s = run->Scheduler();
  ASSERT_EQ(Set(s, 7, 1, *Persistent(LocalIn(60))), 0);
  ASSERT_EQ(Set(s, 7, 2, *Persistent(LocalIn(60))), 0);
  ASSERT_EQ(Stored().size(), 2u);
  EXPECT_EQ(Remove(s, 7, 1), 0);
  EXPECT_EQ(Stored().size(), 1u);

  // The registry refuses: the call answers it and neither side changes.
  const struct {
    const char* call;
    bool set;  // else remove
  } kRefusals[] = {{"RegCreateKeyExW", true}, {"RegSetValueExW", true}, {"RegDeleteValueW", false}};
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.call);
    win32::ScopedCallFailure refused(c.call, 1016);
    const oru::result_t rc = c.set ? Set(s, 7, 3, *Persistent(LocalIn(60))) : Remove(s, 7, 2);
    EXPECT_TRUE(oru::Failed(rc)) << rc;
  }
  EXPECT_EQ(run->Walk().size(), 1u);
  EXPECT_EQ(Stored().size(), 1u);
  size_t traced = 0;
  for (const auto& [level, line] : run->Traces()) traced += level == 300 && line.find("scheduler: could not") == 0;
  EXPECT_EQ(traced, 3u);

  run.reset();
  run.emplace();
  const auto walked = run->Walk();
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].id, 2u);
  EXPECT_EQ(Remove(run->Scheduler(), 7, 2), 0);
  EXPECT_TRUE(Stored().empty());
  run.reset();
  run.emplace();
  EXPECT_TRUE(run->Walk().empty());
}

TEST_F(FrameworkSchedulerRestartTest, WhatFellDueWhileTheHostWasDownRunsOnceAfterTheReload) {
  run.emplace();
  {
    belvok::ObjectRef* s = run->Scheduler();
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, 1, *Persistent(LocalIn(30))), 0);  // once
    auto every_minute = Persistent(LocalIn(45));
    every_minute->repeat_minutes = 1;
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, 2, *every_minute), 0);
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, 3, *Persistent(LocalIn(3600))), 0);  // not due yet
  }
  run.reset();
  clock.Advance(600'000);  // ten minutes without a host

  run.emplace();
  run->Scheduler();
  EXPECT_TRUE(run->Messages().empty());
  clock.Advance(1'000);  // 601 s
  EXPECT_EQ(run->Messages(), (std::vector<uint32_t>{1, 2}));
  const auto walked = run->Walk();
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[0].next, UINT64_MAX);
  EXPECT_EQ(walked[1].next, LocalIn(645));  // the next minute past now
  clock.Advance(1'000);
  EXPECT_EQ(run->Messages(), (std::vector<uint32_t>{1, 2}));

  // What ran is stored as moved on: another restart does not run it again.
  run.reset();
  run.emplace();
  run->Scheduler();
  clock.Advance(1'000);  // 603 s
  EXPECT_TRUE(run->Messages().empty());
  clock.Advance(42'000);  // 645 s
  EXPECT_EQ(run->Messages(), std::vector<uint32_t>{2});
}

TEST_F(FrameworkSchedulerRestartTest, ARunDueByTheStartWaitsItsStartDelay) {
  run.emplace();
  {
    belvok::ObjectRef* s = run->Scheduler();
    // Due before the restart, with a 15-minute start delay; another without
    // the delay's flag; a third with the flag but due after the delay.
    auto delayed = Persistent(LocalIn(30));
    delayed->start_delay_minutes = 15;
    delayed->run_after_start_delay = 1;
    delayed->run_if_missed = 1;
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, 1, *delayed), 0);
    auto unflagged = Persistent(LocalIn(30));
    unflagged->start_delay_minutes = 15;
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, 2, *unflagged), 0);
    auto later = Persistent(LocalIn(600 + 20 * 60));
    later->start_delay_minutes = 15;
    later->run_after_start_delay = 1;
    ASSERT_EQ(Set(s, belvok::kScheduleMessageClass, 3, *later), 0);
  }
  run.reset();
  clock.Advance(600'000);  // ten minutes without a host

  run.emplace();
  run->Scheduler();
  clock.Advance(1'000);
  EXPECT_EQ(run->Messages(), std::vector<uint32_t>{2});
  clock.Advance(15 * 60'000 - 2'000);
  EXPECT_EQ(run->Messages(), std::vector<uint32_t>{2}) << "a second before the delay ends";
  clock.Advance(1'000);
  EXPECT_EQ(run->Messages(), (std::vector<uint32_t>{2, 1}));
  clock.Advance(5 * 60'000);
  EXPECT_EQ(run->Messages(), (std::vector<uint32_t>{2, 1, 3})) << "its own time, after the delay";
}

TEST_F(FrameworkSchedulerRestartTest, ACorruptStoredEntryIsSkippedWithATrace) {
  run.emplace();
  ASSERT_EQ(Set(run->Scheduler(), 7, 1, *Persistent(LocalIn(60))), 0);
  run.reset();
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  const std::u16string key = SchedulerRegistryKey();
  const std::vector<win32::BYTE> whole = stored.begin()->second;
  ASSERT_EQ(stored.begin()->first, u"00000007-00000001");

  auto with = [&](size_t at, win32::BYTE byte) {
    std::vector<win32::BYTE> bytes = whole;
    bytes.at(at) = byte;
    return bytes;
  };
  std::vector<win32::BYTE> longer = whole;
  longer.push_back(0);
  std::vector<win32::BYTE> text_overrun = whole;
  // The last text's length (the block's, empty) claims more than there is.
  text_overrun[text_overrun.size() - 4] = 0xFF;
  const struct {
    const char16_t* name;
    win32::DWORD type;
    std::vector<win32::BYTE> data;
  } kCorrupt[] = {
      {u"00000007-00000002", win32::REG_BINARY, std::vector<win32::BYTE>(whole.begin(), whole.begin() + 20)},
      {u"00000007-00000003", win32::REG_BINARY, longer},
      {u"00000007-00000004", win32::REG_BINARY, whole},  // names another schedule
      {u"00000007-00000005", win32::REG_DWORD, {1, 0, 0, 0}},
      {u"00000007-00000006", win32::REG_BINARY, {}},
      {u"00000007-00000007", win32::REG_BINARY, with(0, 0x00)},  // not the format
      {u"00000007-00000008", win32::REG_BINARY, text_overrun},
      {u"not a schedule", win32::REG_BINARY, whole},
  };
  for (const auto& c : kCorrupt) win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, c.name, c.type, c.data);

  run.emplace();
  const auto walked = run->Walk();
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].id, 1u);
  std::vector<std::string> skipped;
  for (const auto& [level, line] : run->Traces()) {
    if (level == 300) skipped.push_back(line);
  }
  std::vector<std::string> expected;
  for (const auto& c : kCorrupt) {
    std::string name;
    for (const char16_t* p = c.name; *p != 0; ++p) name.push_back(static_cast<char>(*p));
    expected.push_back("scheduler: skipped the corrupt stored schedule " + name);
  }
  std::sort(skipped.begin(), skipped.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(skipped, expected);
}

}  // namespace
}  // namespace belvok_host
