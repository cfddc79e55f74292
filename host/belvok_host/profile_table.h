// The task manager's profiles, as tests fill them: the one table behind both
// task managers of the framework host, the component framework's
// (task_manager.h) and the framework's own task-manager object
// (BelvokRoot::TaskManagerObject()). The root owns it.
//
// Names are matched ignoring ASCII case, as the framework compares profile
// names; the table keeps them in the order they were added. Any operation on
// one profile, and the listing of the names, can be made to fail.
// Thread-safe; Find hands out copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/public/tm_interfaces.h"
#include "ui_bridge/public/profile_structures.h"
#include "runtime/iobject.h"

namespace belvok_host {

// What can be made to fail on one profile.
enum class ProfileOp : uint32_t {
  kOpen,             // task manager slot 8
  kGetInfo,          // profile slot 7
  kGetProperty,      // profile slot 8
  kGetRuntime,       // profile slot 12
  kGetRuntimeState,  // runtime slot 11
  kGetControl,       // profile slot 13
  kControl,          // control slot 5
  kReadSchedule,     // framework task-manager object slot 2 (also a cProfileConfig)
  kWriteSchedule,    // framework task-manager object slot 3
};

// A profile's schedule record, copied field by field (the record itself is
// not copyable).
struct ProfileSchedule {
  ProfileSchedule() = default;
  ProfileSchedule(const ProfileSchedule& other) { info.CopyFields(other.info); }
  ProfileSchedule& operator=(const ProfileSchedule& other) {
    info.CopyFields(other.info);
    return *this;
  }

  cProfileInfo info;
};

struct TaskProfile {
  std::string name;
  // The text property "components"; none: reading it fails with 0x8000004C.
  std::optional<std::string> components = std::nullopt;
  bool enabled = true;
  uint32_t run_state = 0;
  // The run level a cProfileConfig read by slot 2 gets.
  uint32_t level = 0;
  // What the framework's task-manager object reads (slot 2) and writes back
  // (slot 3).
  ProfileSchedule schedule = {};
  // Failures answered instead of the operation (0: none).
  std::map<ProfileOp, oru::result_t> failures = {};
  // What the profile's control objects were handed, in order.
  std::vector<tm_profile::ControlRequest> control_requests = {};
};

class ProfileTable {
 public:
  // Adds the profile at the end, or replaces the one of its name in place.
  void Add(TaskProfile profile);
  // False when there is none of that name.
  bool Remove(std::string_view name);
  void Clear();

  // A copy of the profile of that name.
  std::optional<TaskProfile> Find(std::string_view name) const;
  // Runs `change` on the profile of that name under the table's lock; false
  // when there is none.
  template <class Change>
  bool Update(std::string_view name, Change&& change) {
    std::lock_guard lock(m_mutex);
    TaskProfile* profile = FindLocked(name);
    if (profile == nullptr) return false;
    change(*profile);
    return true;
  }

  // Shorthands of Update.
  bool SetRunState(std::string_view name, uint32_t run_state);
  bool SetEnabled(std::string_view name, bool enabled);
  bool FailOperation(std::string_view name, ProfileOp op, oru::result_t result);

  // The names in table order; the listing answers `result` instead while it
  // is set (0 ends it).
  std::vector<std::string> Names() const;
  void FailNames(oru::result_t result);
  oru::result_t NamesFailure() const;

 private:
  TaskProfile* FindLocked(std::string_view name);
  const TaskProfile* FindLocked(std::string_view name) const;

  mutable std::mutex m_mutex;
  std::vector<TaskProfile> m_profiles;
  oru::result_t m_names_failure = 0;
};

// ASCII letters of either case are equal.
bool SameProfileName(std::string_view a, std::string_view b) noexcept;

}  // namespace belvok_host
