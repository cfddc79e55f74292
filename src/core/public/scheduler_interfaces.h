// Named, persistent or repeating schedules of the older framework for the
// logics: bl::IScheduler (served by the scheduler logic, core/scheduler.h),
// the Schedule builder that fills a schedule record for IScheduler::Add, the
// event a due schedule fires, and the host's own scheduler that the logic
// starts and stops.
//
// IScheduler operations may be called on any thread. A Schedule belongs to
// one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/public/scheduler_record.h"
#include "runtime/basic_string.h"
#include "runtime/datetime.h"
#include "runtime/iobject.h"

namespace bl {

// The id of a schedule by its name: CRC-32 over the name's bytes with the
// reflected polynomial 0xEDB88320, starting from 0 and without a final XOR
// ("abc" gives 0xCA6598D0). Null and "" give 0.
uint32_t MakeScheduleIdOf(const char* name) noexcept;

// A schedule record made by the framework's root object, filled by a chain
// of setters and handed to IScheduler::Add; given back to the root when the
// builder goes.
class Schedule {
 public:
  // A new record (root object operation 30) with the id, the name (null: no
  // name) and enabled. Without a record every setter does nothing and
  // IScheduler::Add answers status().
  Schedule(uint32_t id, const char* name) noexcept;
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // The first run at the UTC time `time`. Throws
  // oru::datetime::TimeSystemError when the time has no local form.
  Schedule& StartAt(oru::DateTime time);
  // The first run `delay` (100-ns units) from now.
  Schedule& StartAfter(uint64_t delay);
  // Repeats every `interval` (100-ns units), kept in whole minutes: a
  // remainder of one second or more counts as a further minute.
  Schedule& SetRepeatPeriod(uint64_t interval) noexcept;
  Schedule& MakePersistent() noexcept;
  // Word 10 of the record to 0 (the framework's records start with 1 there);
  // what the word means is the framework scheduler's.
  Schedule& ClearWord10() noexcept;
  // Word 42 of the record to 1: the framework scheduler fires the schedule
  // only while the Internet is available, and holds it back until then.
  Schedule& WaitForInternet() noexcept;

  // Null when the root made none.
  bv_oru::ScheduleRecord* record() const noexcept { return m_record; }
  // The root's answer when it was asked for the record.
  oru::result_t status() const noexcept { return m_status; }

 private:
  bv_oru::ScheduleRecord* m_record = nullptr;
  oru::result_t m_status = oru::sOk;
};

// One schedule that IScheduler::EnumerateSchedules found.
struct ScheduleInfo {
  uint32_t id;
  uint32_t class_id;
  oru::string8_t name;
  oru::DateTime next_run_utc;
};

struct IScheduler : oru::IObject {
  static constexpr oru::iid_t iid = 0xD802FAB0;

  virtual uint32_t MakeScheduleId(const char* name) = 0;                  // slot 3
  // Copies the schedule of `id` into `record` (a ScheduleRecord);
  // 0x8000004C when there is none.
  virtual oru::result_t GetSchedule(uint32_t id, cSerializable* record) = 0;  // slot 4
  virtual oru::result_t Add(const Schedule& schedule) = 0;                // slot 5
  // Sets the schedule of `id` from `record`, with `name` when not null.
  // While the core stops only persistent schedule records are set; anything
  // else answers 1 at once.
  virtual oru::result_t Add(uint32_t id, const cSerializable* record, const char* name) = 0;  // slot 6
  // 0x8000004C, without a trace, when there is none.
  virtual oru::result_t Remove(uint32_t id) = 0;           // slot 7
  virtual oru::result_t Enable(bool is_enabled) = 0;       // slot 8
  // The framework scheduler's frequency, or the failure code as the value.
  virtual uint32_t GetFrequency() = 0;                     // slot 9
  virtual oru::result_t SetFrequency(uint32_t frequency) = 0;  // slot 10
  virtual bool IsAvailable() = 0;                          // slot 11
  // Every schedule the framework holds (of any class), next runs in UTC.
  virtual oru::result_t EnumerateSchedules(std::vector<ScheduleInfo>& list) = 0;  // slot 12
  // Moves the schedule's next run to now + 10 s (slot 13) or now + `shift`
  // ms (slot 14), keeping a repeating schedule in step with its period;
  // 0x8000004C when there is none.
  virtual oru::result_t ChangeParameters(uint32_t class_id, uint32_t id) = 0;                   // slot 13
  virtual oru::result_t ChangeParameters(uint32_t class_id, uint32_t id, uint32_t shift_ms) = 0;  // slot 14

 protected:
  ~IScheduler() = default;
};

// Fired (0x7179329B) with the id of every schedule that falls due; sinks
// ignore ids that are not theirs. Subscription id 0x0D4AF591.
struct ISchedulerEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x7179329B;
  virtual void OnSchedule(uint32_t id) = 0;  // slot 3
 protected:
  ~ISchedulerEvents() = default;
};

// The component host's own scheduler, started when the product's start-up
// is done and stopped when the scheduler logic goes.
struct IHostScheduler : oru::IObject {
  static constexpr oru::iid_t iid = 0x1DAA4E9A;
  virtual oru::result_t Reserved3() = 0;   // slot 3
  virtual oru::result_t Reserved4() = 0;   // slot 4
  virtual oru::result_t Reserved5() = 0;   // slot 5
  virtual oru::result_t Reserved6() = 0;   // slot 6
  virtual oru::result_t Reserved7() = 0;   // slot 7
  virtual oru::result_t Reserved8() = 0;   // slot 8
  virtual oru::result_t Reserved9() = 0;   // slot 9
  virtual oru::result_t Reserved10() = 0;  // slot 10
  virtual oru::result_t Start() = 0;       // slot 11
  virtual oru::result_t Stop() = 0;        // slot 12
 protected:
  ~IHostScheduler() = default;
};

}  // namespace bl
