// An IUserActivities for tests: journals every UpdateImportantActivity with its four
// arguments and answers a chosen code. Not part of the module object count;
// the test owns it and Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "contracts/ui/user_activities.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

class UserActivitiesDouble final : public UncountedObjectImpl<IUserActivities> {
 public:
  struct Activity {
    uint32_t gui_low;
    uint32_t gui_high;
    uint32_t kind;
    bool active;
    friend bool operator==(const Activity&, const Activity&) = default;
  };

  result_t OnUserActivity(uint32_t, uint32_t, uint32_t) override { return eNotImplemented; }
  result_t GetLastUserActivityTime(uint64_t*) override { return eNotImplemented; }
  result_t IsUserActivityDetected() override { return eNotImplemented; }
  result_t EnableImportantActivityForProcess(uint32_t, uint32_t, uint32_t, const uint64_t*,
                                             const CategoryId*) override {
    return eNotImplemented;
  }
  result_t HasAnyImportantActivity(uint32_t, uint32_t, bool*) override { return eNotImplemented; }
  result_t GetImportantActivities(uint32_t, uint32_t, ImportantActivityList*) override { return eNotImplemented; }
  result_t UpdateImportantActivity(uint32_t gui_low, uint32_t gui_high, uint32_t kind, bool active) override {
    std::lock_guard lock(m_mutex);
    m_activities.push_back(Activity{gui_low, gui_high, kind, active});
    return m_result;
  }

  std::vector<Activity> Activities() const {
    std::lock_guard lock(m_mutex);
    return m_activities;
  }
  void SetResult(result_t result) {
    std::lock_guard lock(m_mutex);
    m_result = result;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<Activity> m_activities;
  result_t m_result = sOk;
};

}  // namespace oru::test
