// A bl::IScheduler for tests of logics that add and remove schedules: it
// keeps a copy of what every Add was given and every id Remove was asked
// for, and answers chosen codes. Not part of the module object count; the
// test owns it and Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/scheduler_interfaces.h"
#include "runtime/belvok_text.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace bl::test {

class SchedulerDouble final : public oru::UncountedObjectImpl<IScheduler> {
 public:
  // What an added schedule's record held.
  struct Added {
    uint32_t id;
    std::string name;
    uint64_t start_time;  // framework local date-time
    uint32_t period_seconds;
    uint32_t repeat_minutes;
    uint32_t word10;
    uint32_t enabled;
    uint32_t persistent;
    uint32_t word42;
    uint32_t start_delay_minutes;
    uint32_t run_after_start_delay;
    uint32_t run_if_missed;
  };

  uint32_t MakeScheduleId(const char* name) override { return MakeScheduleIdOf(name); }
  // 0x8000004C unless the id is one made known (KnowAdded, Know).
  oru::result_t GetSchedule(uint32_t id, cSerializable*) override {
    std::lock_guard lock(m_mutex);
    for (const uint32_t known : m_known)
      if (known == id) return oru::sOk;
    return oru::eNotFound;
  }
  oru::result_t Add(const Schedule& schedule) override {
    std::lock_guard lock(m_mutex);
    const bv_oru::ScheduleRecord* r = schedule.record();
    if (r == nullptr) return schedule.status();
    if (m_know_added) m_known.push_back(r->schedule_id);
    m_added.push_back(Added{r->schedule_id, std::string(bv_oru::WideToNarrowString(r->name).c_str()), r->start_time, r->period_seconds,
                            r->repeat_minutes, r->word10, r->enabled, r->persistent, r->word42, r->start_delay_minutes,
                            r->run_after_start_delay, r->run_if_missed});
    return m_add_result;
  }
  oru::result_t Add(uint32_t, const cSerializable*, const char*) override { return oru::eNotImplemented; }
  oru::result_t Remove(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    m_removed.push_back(id);
    return m_remove_result;
  }
  oru::result_t Enable(bool) override { return oru::sOk; }
  uint32_t GetFrequency() override { return 0; }
  oru::result_t SetFrequency(uint32_t) override { return oru::sOk; }
  bool IsAvailable() override { return true; }
  oru::result_t EnumerateSchedules(std::vector<ScheduleInfo>&) override { return oru::sOk; }
  oru::result_t ChangeParameters(uint32_t, uint32_t) override { return oru::eNotFound; }
  oru::result_t ChangeParameters(uint32_t, uint32_t, uint32_t) override { return oru::eNotFound; }

  std::vector<Added> Adds() const {
    std::lock_guard lock(m_mutex);
    return m_added;
  }
  std::vector<uint32_t> Removes() const {
    std::lock_guard lock(m_mutex);
    return m_removed;
  }
  void SetAddResult(oru::result_t result) {
    std::lock_guard lock(m_mutex);
    m_add_result = result;
  }
  void SetRemoveResult(oru::result_t result) {
    std::lock_guard lock(m_mutex);
    m_remove_result = result;
  }
  // From now on GetSchedule finds every schedule added.
  void KnowAdded() {
    std::lock_guard lock(m_mutex);
    m_know_added = true;
  }
  // GetSchedule finds `id`, as a schedule kept from an earlier start.
  void Know(uint32_t id) {
    std::lock_guard lock(m_mutex);
    m_known.push_back(id);
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_added.clear();
    m_removed.clear();
  }
  // Clear, and no schedule is known any more.
  void Reset() {
    std::lock_guard lock(m_mutex);
    m_added.clear();
    m_removed.clear();
    m_known.clear();
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<Added> m_added;
  std::vector<uint32_t> m_removed;
  oru::result_t m_add_result = oru::sOk;
  oru::result_t m_remove_result = oru::sOk;
  std::vector<uint32_t> m_known;
  bool m_know_added = false;
};

}  // namespace bl::test
