// A bl::IScheduler that keeps the schedules it is given, by id: Add puts
// (or replaces) one, Remove takes it away, GetSchedule answers its record's
// start time. Every Add and Remove is also listed. Not part of the module
// object count; the test owns it and Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/scheduler_interfaces.h"
#include "core/public/scheduler_record.h"
#include "runtime/belvok_text.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace bl::test {

class ScheduleTableDouble final : public oru::UncountedObjectImpl<IScheduler> {
 public:
  struct Entry {
    uint32_t id;
    std::string name;
    uint64_t start_time;  // framework local date-time
    uint32_t period_seconds;
  };

  uint32_t MakeScheduleId(const char* name) override { return MakeScheduleIdOf(name); }
  oru::result_t GetSchedule(uint32_t id, cSerializable* record) override {
    std::lock_guard lock(m_mutex);
    auto found = m_table.find(id);
    if (found == m_table.end()) return oru::eNotFound;
    if (record != nullptr) {
      auto* r = static_cast<bv_oru::ScheduleRecord*>(record);
      r->schedule_id = id;
      r->start_time = found->second.start_time;
      r->period_seconds = found->second.period_seconds;
    }
    return oru::sOk;
  }
  oru::result_t Add(const Schedule& schedule) override {
    const bv_oru::ScheduleRecord* r = schedule.record();
    if (r == nullptr) return schedule.status();
    std::lock_guard lock(m_mutex);
    Entry entry{r->schedule_id, std::string(bv_oru::WideToNarrowString(r->name).c_str()), r->start_time,
                r->period_seconds};
    m_table[entry.id] = entry;
    m_adds.push_back(entry);
    return oru::sOk;
  }
  oru::result_t Add(uint32_t, const cSerializable*, const char*) override { return oru::eNotImplemented; }
  oru::result_t Remove(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    m_removes.push_back(id);
    return m_table.erase(id) != 0 ? oru::sOk : oru::eNotFound;
  }
  oru::result_t Enable(bool is_enabled) override {
    std::lock_guard lock(m_mutex);
    m_enables.push_back(is_enabled);
    return oru::sOk;
  }
  uint32_t GetFrequency() override {
    std::lock_guard lock(m_mutex);
    return m_frequency;
  }
  oru::result_t SetFrequency(uint32_t frequency) override {
    std::lock_guard lock(m_mutex);
    m_frequency = frequency;
    m_frequencies.push_back(frequency);
    return oru::sOk;
  }
  bool IsAvailable() override {
    std::lock_guard lock(m_mutex);
    return m_available;
  }
  oru::result_t EnumerateSchedules(std::vector<ScheduleInfo>&) override { return oru::sOk; }
  oru::result_t ChangeParameters(uint32_t, uint32_t) override { return oru::eNotFound; }
  oru::result_t ChangeParameters(uint32_t, uint32_t, uint32_t) override { return oru::eNotFound; }

  // A schedule made by someone else.
  void Put(uint32_t id, uint64_t start_time) {
    std::lock_guard lock(m_mutex);
    m_table[id] = Entry{id, std::string(), start_time, 0};
  }
  bool Has(uint32_t id) const {
    std::lock_guard lock(m_mutex);
    return m_table.count(id) != 0;
  }
  Entry Get(uint32_t id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_table.find(id);
    return found != m_table.end() ? found->second : Entry{};
  }
  std::vector<Entry> Adds() const {
    std::lock_guard lock(m_mutex);
    return m_adds;
  }
  std::vector<uint32_t> Removes() const {
    std::lock_guard lock(m_mutex);
    return m_removes;
  }
  // Enable's flags and SetFrequency's values, in order; the frequency
  // (0 at first) as someone else sets it; IsAvailable's answer.
  std::vector<bool> Enables() const {
    std::lock_guard lock(m_mutex);
    return m_enables;
  }
  std::vector<uint32_t> Frequencies() const {
    std::lock_guard lock(m_mutex);
    return m_frequencies;
  }
  void PutFrequency(uint32_t frequency) {
    std::lock_guard lock(m_mutex);
    m_frequency = frequency;
  }
  void SetAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_available = available;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, Entry> m_table;
  std::vector<Entry> m_adds;
  std::vector<uint32_t> m_removes;
  std::vector<bool> m_enables;
  std::vector<uint32_t> m_frequencies;
  uint32_t m_frequency = 0;
  bool m_available = true;
};

}  // namespace bl::test
