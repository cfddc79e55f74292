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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/public/profile_structures.h"
#include "core/public/tm_interfaces.h"
#include "runtime/iobject.h"
#include "updates/public/task_configuration.h"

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
  kReadProfile,      // framework task-manager object slot 2 into a cProfileBase
  kSetState,         // framework task-manager object slot 7
  kLevelDefaults,    // framework task-manager object slot 10
  kChangeSettings,   // profile slot 9
  kDelete,           // framework task-manager object slot 6
  kClone,            // framework task-manager object slot 9 (as the source)
};

// What a profile's settings change (slot 9) took from its provider.
struct TaskSettingsChange {
  uint32_t initiator_kind = 0;
  uint32_t options = 0;
  TaskConfiguration configuration;
};

// What slot 7 of the framework's task-manager object was asked.
struct ProfileStateRequest {
  uint32_t state;
  uintptr_t client;
  int32_t delay;
  uintptr_t out_task;
};

// A profile's state as slot 7 (or a task the host runs) moved it.
struct ProfileStateChange {
  std::string name;
  std::string type;
  uint32_t session;
  uint32_t state;
  uint32_t error_code = 0;
};
using ProfileStateListener = std::function<void(const ProfileStateChange&)>;

inline constexpr uint32_t kMaxProfileTreeDepth = 8;

// What slot 17 of the framework's task-manager object was handed: new
// settings for the task of that identifier.
struct TaskSettingsRequest {
  uint32_t task_id;
  uint32_t ser_id;  // the settings record's serialization id
};
// Sees the record itself while slot 17 runs (it is the caller's).
using TaskSettingsInspector = std::function<void(uint32_t task_id, const cSerializable& settings)>;
// When the listener hears of a change: inside slot 7's call (after the
// table's lock is given back), or only when the test delivers the kept
// changes.
enum class StateReport : uint32_t { kInsideCall, kAfterCall };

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

// The account a profile's task runs as; the password in its stored
// (encrypted) form.
struct ProfileRunAs {
  bool enabled = false;
  std::u16string user_name = {};
  std::u16string password = {};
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
  // What a cProfileConfig read by slot 2 with the run-as part in its mask
  // gets.
  ProfileRunAs run_as = {};
  // Failures answered instead of the operation (0: none).
  std::map<ProfileOp, oru::result_t> failures = {};
  // What the profile's control objects were handed, in order.
  std::vector<tm_profile::ControlRequest> control_requests = {};
  // The task's identity and state as a cProfileBase read by slot 2 gets
  // them; slot 7 moves the state (1 -> 0x300021, 2 -> 0x100062,
  // 4 -> 0xA0; other requests leave it) and keeps each request.
  std::string type = {};
  uint32_t session = 0;
  uint32_t state = 0;
  // The three numbers a cProfileBase read by slot 2 gets (a third of 0
  // marks a task profile).
  int32_t number1 = -1;
  uint32_t number2 = 0;
  uint32_t number3 = 0;
  // What a cProfileEx read by slot 2 gets besides: the two flag words, the
  // state's time (seconds since 1970) and the children, named profiles of
  // this table read the same way (depth first; a name not in the table is
  // skipped, and the tree ends kMaxProfileTreeDepth levels down).
  uint32_t flags[2] = {0, 0};
  int32_t state_time = 0;
  std::vector<std::string> children = {};
  // A cProfileEx read by slot 2 makes its settings of this kind (0: none)
  // and hands them to the settings reader.
  uint32_t settings_serid = 0;
  std::vector<ProfileStateRequest> state_requests = {};
  // What a settings record read by slot 2 takes (a record of the same kind
  // copied in); none: the record stays as it is.
  std::function<oru::result_t(cSerializable* record)> settings_reader = {};
  // The product's auto-start word of a cBLSettings record read (slot 2) or
  // written back (slot 3), as the "Product" profile carries it.
  uint32_t product_auto_start = 1;
  // The init-mode bits of that record, read and written the same way: an
  // installer leaves them in "Product" for the first start.
  uint32_t product_init_mode = 0;
  // Slot 10 (name, level, 0, settings): fills the settings with the
  // level's defaults; a level without an entry leaves them, and each call's
  // level is kept.
  std::map<uint32_t, std::function<void(cSerializable* settings)>> level_defaults = {};
  std::vector<uint32_t> level_requests = {};
  // The id of the profile's running task (0: none), found by slot 18 of the
  // framework's own task-manager object.
  uint32_t task_id = 0;
  // Slot 9 of a profile object: each record its provider gave, in order.
  std::vector<TaskSettingsChange> settings_changes = {};
};

class ProfileTable {
 public:
  // Adds the profile at the end, or replaces the one of its name in place;
  // answers whether the change was kept (see SetChangeListener).
  oru::result_t Add(TaskProfile profile);
  // False when there is none of that name; whether the removal was kept
  // goes to *kept (when given).
  bool Remove(std::string_view name, oru::result_t* kept = nullptr);
  void Clear();

  // A copy of the profile of that name.
  std::optional<TaskProfile> Find(std::string_view name) const;
  // The profile whose running task has this id (never for 0).
  std::optional<TaskProfile> FindByTaskId(uint32_t task_id) const;
  // Runs `change` on the profile of that name under the table's lock; false
  // when there is none. A change the listener refuses is undone, and its
  // answer goes to *kept (when given; 0 when kept).
  template <class Change>
  bool Update(std::string_view name, Change&& change, oru::result_t* kept = nullptr) {
    std::optional<TaskProfile> before;
    {
      std::lock_guard lock(m_mutex);
      TaskProfile* profile = FindLocked(name);
      if (kept != nullptr) *kept = 0;
      if (profile == nullptr) return false;
      if (m_change_listener) before = *profile;
      change(*profile);
    }
    const oru::result_t rc = Changed();
    if (kept != nullptr) *kept = rc;
    if (rc < 0 && before) {
      std::lock_guard lock(m_mutex);
      if (TaskProfile* profile = FindLocked(name)) *profile = std::move(*before);
    }
    return true;
  }

  // Told after each Add, Remove, Clear and Update (the shorthands too, and
  // an Update that changed nothing), on the changing thread, with no lock of
  // the table held; it answers 0 when the change is kept, else a failure, and
  // then Add, Remove and Update undo the change. Null: nobody.
  using ChangeListener = std::function<oru::result_t()>;
  void SetChangeListener(ChangeListener listener);

  // Shorthands of Update.
  bool SetRunState(std::string_view name, uint32_t run_state);
  bool SetEnabled(std::string_view name, bool enabled);
  bool FailOperation(std::string_view name, ProfileOp op, oru::result_t result);

  // Who hears of slot 7's state changes, and when; null: nobody.
  void SetStateListener(ProfileStateListener listener, StateReport report = StateReport::kInsideCall);
  // A change slot 7 made: told now or kept, as the listener was set.
  void ReportStateChange(const ProfileStateChange& change);
  // Tells the listener of the kept changes in order; their number.
  size_t DeliverStateChanges();

  // Who runs a task that slot 7 started (its state became 0x300021): told
  // after the listener, outside the lock; null: nobody.
  void SetTaskRunner(ProfileStateListener runner);
  void TaskStarted(const ProfileStateChange& change);
  // Asked before slot 7 starts a task (request 1), outside the lock, with
  // the profile's name and type: a negative answer refuses the start (slot 7
  // answers it, keeps the request and leaves the state). Null: every start
  // goes on.
  using StartGate = std::function<oru::result_t(const std::string& name, const std::string& type)>;
  void SetStartGate(StartGate gate);
  oru::result_t GateStart(const std::string& name, const std::string& type) const;

  // Slot 17: keeps the request, shows the record to the inspector and
  // answers the failure set (0: none).
  oru::result_t RecordTaskSettings(uint32_t task_id, const cSerializable& settings);
  std::vector<TaskSettingsRequest> TaskSettingsRequests() const;
  void SetTaskSettingsInspector(TaskSettingsInspector inspector);
  void FailTaskSettings(oru::result_t result);

  // The names in table order; the listing answers `result` instead while it
  // is set (0 ends it).
  std::vector<std::string> Names() const;
  void FailNames(oru::result_t result);
  oru::result_t NamesFailure() const;

 private:
  TaskProfile* FindLocked(std::string_view name);
  const TaskProfile* FindLocked(std::string_view name) const;
  oru::result_t Changed() const;

  mutable std::mutex m_mutex;
  std::vector<TaskProfile> m_profiles;
  ProfileStateListener m_listener;
  StateReport m_report = StateReport::kInsideCall;
  std::vector<ProfileStateChange> m_kept_changes;
  ProfileStateListener m_task_runner;
  StartGate m_start_gate;
  oru::result_t m_names_failure = 0;
  std::vector<TaskSettingsRequest> m_task_settings;
  TaskSettingsInspector m_task_settings_inspector;
  oru::result_t m_task_settings_failure = 0;
  std::shared_ptr<const ChangeListener> m_change_listener;
};

// ASCII letters of either case are equal.
bool SameProfileName(std::string_view a, std::string_view b) noexcept;

}  // namespace belvok_host
