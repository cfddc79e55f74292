// The older framework's scheduler as both sides see it: its schedule record
// (0xE2B80100) and per-schedule parameter block (0x162000), the operations of
// the scheduler object that the configuration object hands out, its
// properties, the message a due schedule sends, and the date-time kernel
// functions the scheduler facade uses. Fixed towards the framework's host
// like runtime/belvok_abi.h; defined inline so that the host compiles the
// very same records.
//
// Records are plain values owned by one thread at a time; their strings live
// on the root heap (core/serializable.h).
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/serializable.h"

namespace bv_oru {

// The framework's schedule record. Its 32-bit words are named fields in
// their order (the name is a framework string, so it holds a pointer).
// Unnamed words keep the number of the word they stand for.
class ScheduleRecord final : public cSerializableOf<ScheduleRecord, cSerializable, 0xE2B80100> {
 public:
  ScheduleRecord() = default;
  ~ScheduleRecord() = default;

  uint32_t schedule_class_id = 0;  // word 2
  uint32_t schedule_id = 0;        // word 3
  uint64_t start_time = 0;         // words 4-5, framework local date-time
  // Words 6-7: a further time of the schedule; it never stays before a
  // start that ChangeParameters moved.
  uint64_t bound_time = 0;
  uint64_t next_run_time = 0;  // words 8-9, framework local date-time
  uint32_t word10 = 1;
  uint32_t enabled = 0;  // word 11
  // Words 12-18: the repetition period. 12 to 14 only tell that the
  // schedule repeats; the period itself is days, hours, minutes, seconds.
  uint32_t period_word12 = 0;
  uint32_t period_word13 = 0;
  uint32_t period_word14 = 0;
  uint32_t period_days = 0;     // word 15
  uint32_t period_hours = 0;    // word 16
  uint32_t period_minutes = 0;  // word 17
  uint32_t period_seconds = 0;  // word 18
  // Word 19: minutes that a run due by the scheduler's start waits after
  // that start, while word 27 is 1. Word 46, 1: a run missed while the
  // product was not running still runs (this host runs every missed run).
  uint32_t start_delay_minutes = 0;
  uint32_t words20_26[7] = {};
  uint32_t run_after_start_delay = 0;  // word 27
  uint32_t words28_31[4] = {};
  uint32_t words32_40[9] = {};
  uint32_t repeat_minutes = 0;  // word 41
  uint32_t word42 = 0;  // 1: fires only while the Internet is available
  cStringObj name;  // words 43-45
  uint32_t run_if_missed = 0;  // word 46
  uint32_t persistent = 0;  // word 47, 0 or 1
  uint32_t word48 = 3;
  uint32_t word49 = 2;
  uint32_t word50 = 2;

  // Whether any period word is set.
  bool Repeats() const noexcept {
    return (period_word12 | period_word13 | period_word14 | period_days | period_hours | period_minutes |
            period_seconds) != 0;
  }
  // The period of words 15-18 in seconds.
  uint64_t PeriodSeconds() const noexcept {
    return ((uint64_t{period_days} * 24 + period_hours) * 60 + period_minutes) * 60 + period_seconds;
  }

  // Every field but the header word and the name.
  void CopyWords(const ScheduleRecord& from) noexcept {
    schedule_class_id = from.schedule_class_id;
    schedule_id = from.schedule_id;
    start_time = from.start_time;
    bound_time = from.bound_time;
    next_run_time = from.next_run_time;
    word10 = from.word10;
    enabled = from.enabled;
    period_word12 = from.period_word12;
    period_word13 = from.period_word13;
    period_word14 = from.period_word14;
    period_days = from.period_days;
    period_hours = from.period_hours;
    period_minutes = from.period_minutes;
    period_seconds = from.period_seconds;
    start_delay_minutes = from.start_delay_minutes;
    for (int i = 0; i < 7; ++i) words20_26[i] = from.words20_26[i];
    run_after_start_delay = from.run_after_start_delay;
    for (int i = 0; i < 4; ++i) words28_31[i] = from.words28_31[i];
    for (int i = 0; i < 9; ++i) words32_40[i] = from.words32_40[i];
    repeat_minutes = from.repeat_minutes;
    word42 = from.word42;
    run_if_missed = from.run_if_missed;
    persistent = from.persistent;
    word48 = from.word48;
    word49 = from.word49;
    word50 = from.word50;
  }

  oru::result_t CopyFields(const ScheduleRecord& from) noexcept {
    if (&from == this) return oru::sOk;
    CopyWords(from);
    return CopyString(name, from.name);
  }

  // The default record's words; the name is emptied (its buffer kept).
  void ResetToDefaults() noexcept {
    static const ScheduleRecord kDefaults;
    CopyWords(kDefaults);
    name.clear();
  }
};

// The framework's per-schedule parameter block, read back and written again
// unchanged by the facade.
class ScheduleParams final : public cSerializableOf<ScheduleParams, cSerializable, 0x162000> {
 public:
  ScheduleParams() = default;
  ~ScheduleParams() = default;

  cStringObj text;
  uint32_t word5 = 0;
  uint32_t word6 = 0;
  uint32_t word7 = 0;
  SerializablePtr held;

  oru::result_t CopyFields(const ScheduleParams& from) noexcept {
    if (&from == this) return oru::sOk;
    word5 = from.word5;
    word6 = from.word6;
    word7 = from.word7;
    oru::result_t result = CopyString(text, from.text);
    if (!held.CopyFrom(from.held)) KeepFirstFailure(result, oru::eOutOfMemory);
    return result;
  }
};

}  // namespace bv_oru

namespace belvok {

// The message class under which the facade keeps its schedules; a due
// schedule sends it to the root object with the schedule's id.
inline constexpr uint32_t kScheduleMessageClass = 0x66A39C45;

// Object-table operations of the configuration object: hand out a service
// object by name (0, 0, name, out, 0) and take it back (0, object).
inline constexpr uint32_t kOpGetServiceObject = 22;
inline constexpr uint32_t kOpReleaseServiceObject = 23;
using GetServiceObjectOp = result_t (*)(ObjectRef* self, uint32_t reserved1, uint32_t reserved2, const char* name,
                                        ObjectRef** out, uint32_t reserved3);
using ReleaseServiceObjectOp = result_t (*)(ObjectRef* self, uint32_t reserved, ObjectRef* object);
inline constexpr const char* kSchedulerServiceName = "scheduler";

// The framework's "not found", which bv_oru::BelvokErrorToOruResult makes
// 0x8000004C.
inline constexpr result_t kScheduleNotFound = static_cast<result_t>(0x800000C5);

// The scheduler object's own operations. Records are ScheduleRecord, blocks
// ScheduleParams; a block may be null.
inline constexpr uint32_t kOpSetSchedule = 0;
inline constexpr uint32_t kOpGetSchedule = 1;
inline constexpr uint32_t kOpRemoveSchedule = 2;
inline constexpr uint32_t kOpNextSchedule = 3;
inline constexpr uint32_t kOpSetScheduleEx = 4;
// 0: stores (a copy of) the record and block under (class id, id).
using SetScheduleOp = result_t (*)(ObjectRef* self, uint32_t class_id, uint32_t id, const cSerializable* record,
                                   const cSerializable* params);
// 1: copies what is stored into the record and the block (either may be
// null); not found when nothing is stored, or when a block is asked of a
// schedule set without one.
using GetScheduleOp = result_t (*)(ObjectRef* self, uint32_t class_id, uint32_t id, cSerializable* record,
                                   cSerializable* params);
// 2: not found when nothing is stored.
using RemoveScheduleOp = result_t (*)(ObjectRef* self, uint32_t class_id, uint32_t id);
// 3: the schedule stored next after (class id, id) in (class id, id) order,
// (0, 0) asking for the first; not found after the last.
using NextScheduleOp = result_t (*)(ObjectRef* self, uint32_t class_id, uint32_t id, cSerializable* record,
                                    uintptr_t reserved);
// 4: as 0 without a block; a name string replaces the record's name.
using SetScheduleExOp = result_t (*)(ObjectRef* self, uint32_t class_id, uint32_t id, const cSerializable* record,
                                     uintptr_t reserved, const cStringObj* name);

// The scheduler object's system operations and properties.
inline constexpr uint32_t kOpGetUint32Property = 4;
inline constexpr uint32_t kOpSetBoolProperty = 7;
inline constexpr uint32_t kOpSetUint32Property = 10;
inline constexpr uint32_t kPropertyFrequency = 0x20401000;
inline constexpr uint32_t kPropertyEnabled = 0x20601002;
// 4: the value (0 for an unknown property).
using GetUint32PropertyOp = uint32_t (*)(SystemRef system, uint32_t property);
using SetBoolPropertyOp = result_t (*)(SystemRef system, uint32_t property, bool value);
using SetUint32PropertyOp = result_t (*)(SystemRef system, uint32_t property, uint32_t value);

// *out = (a - b) in units of `unit_ns` nanoseconds, towards zero, for two
// framework date-times. 0x80000046 for a null out or a unit of 0.
inline constexpr KernelId kDateTimeDifference{1, 0x534B7B79};
using DateTimeDifferenceFunction = result_t (*)(uint64_t a, uint64_t b, int64_t* out, uint64_t unit_ns);
// Moves the framework date-time *date_time by the hours, minutes and
// seconds given. 0x80000046, *date_time untouched, for a null pointer, for
// 0 or all-ones (no time, never) and for a result outside them.
inline constexpr KernelId kDateTimeAdd{1, 0x4D4306C9};
using DateTimeAddFunction = result_t (*)(uint64_t* date_time, int64_t hours, int64_t minutes, int64_t seconds);

}  // namespace belvok
