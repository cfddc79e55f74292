#include "belvok_host/profile_table.h"

#include <algorithm>
#include <utility>

namespace belvok_host {

namespace {

char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameProfileName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

oru::result_t ProfileTable::Add(TaskProfile profile) {
  const std::string name = profile.name;
  std::optional<TaskProfile> before;
  bool listened = false;
  {
    std::lock_guard lock(m_mutex);
    listened = m_change_listener != nullptr;
    if (TaskProfile* existing = FindLocked(profile.name)) {
      if (listened) before = *existing;
      *existing = std::move(profile);
    } else {
      m_profiles.push_back(std::move(profile));
    }
  }
  const oru::result_t rc = Changed();
  if (rc < 0 && listened) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_profiles.begin(); it != m_profiles.end(); ++it) {
      if (!SameProfileName(it->name, name)) continue;
      if (before) {
        *it = std::move(*before);
      } else {
        m_profiles.erase(it);
      }
      break;
    }
  }
  return rc;
}

bool ProfileTable::Remove(std::string_view name, oru::result_t* kept) {
  if (kept != nullptr) *kept = 0;
  std::optional<TaskProfile> removed;
  size_t at = 0;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_profiles.begin(); it != m_profiles.end(); ++it) {
      if (SameProfileName(it->name, name)) {
        at = static_cast<size_t>(it - m_profiles.begin());
        removed = std::move(*it);
        m_profiles.erase(it);
        break;
      }
    }
  }
  if (!removed) return false;
  const oru::result_t rc = Changed();
  if (kept != nullptr) *kept = rc;
  if (rc < 0) {
    std::lock_guard lock(m_mutex);
    if (FindLocked(removed->name) == nullptr) {
      m_profiles.insert(m_profiles.begin() + static_cast<std::ptrdiff_t>(std::min(at, m_profiles.size())),
                        std::move(*removed));
    }
  }
  return true;
}

void ProfileTable::Clear() {
  {
    std::lock_guard lock(m_mutex);
    m_profiles.clear();
    m_names_failure = 0;
  }
  Changed();
}

void ProfileTable::SetChangeListener(ChangeListener listener) {
  std::shared_ptr<const ChangeListener> held;
  if (listener) held = std::make_shared<const ChangeListener>(std::move(listener));
  std::lock_guard lock(m_mutex);
  m_change_listener.swap(held);
}

oru::result_t ProfileTable::Changed() const {
  std::shared_ptr<const ChangeListener> listener;
  {
    std::lock_guard lock(m_mutex);
    listener = m_change_listener;
  }
  return listener ? (*listener)() : 0;
}

std::optional<TaskProfile> ProfileTable::Find(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  const TaskProfile* profile = FindLocked(name);
  if (profile == nullptr) return std::nullopt;
  return *profile;
}

std::optional<TaskProfile> ProfileTable::FindByTaskId(uint32_t task_id) const {
  if (task_id == 0) return std::nullopt;
  std::lock_guard lock(m_mutex);
  for (const TaskProfile& profile : m_profiles) {
    if (profile.task_id == task_id) return profile;
  }
  return std::nullopt;
}

bool ProfileTable::SetRunState(std::string_view name, uint32_t run_state) {
  return Update(name, [&](TaskProfile& p) { p.run_state = run_state; });
}

bool ProfileTable::SetEnabled(std::string_view name, bool enabled) {
  return Update(name, [&](TaskProfile& p) { p.enabled = enabled; });
}

bool ProfileTable::FailOperation(std::string_view name, ProfileOp op, oru::result_t result) {
  return Update(name, [&](TaskProfile& p) {
    if (result == 0) {
      p.failures.erase(op);
    } else {
      p.failures[op] = result;
    }
  });
}

void ProfileTable::SetStateListener(ProfileStateListener listener, StateReport report) {
  std::lock_guard lock(m_mutex);
  m_listener = std::move(listener);
  m_report = report;
  m_kept_changes.clear();
}

void ProfileTable::ReportStateChange(const ProfileStateChange& change) {
  ProfileStateListener listener;
  {
    std::lock_guard lock(m_mutex);
    if (!m_listener) return;
    if (m_report == StateReport::kAfterCall) {
      m_kept_changes.push_back(change);
      return;
    }
    listener = m_listener;
  }
  // Outside the lock: the listener may call the task manager again.
  listener(change);
}

void ProfileTable::SetTaskRunner(ProfileStateListener runner) {
  std::lock_guard lock(m_mutex);
  m_task_runner = std::move(runner);
}

void ProfileTable::TaskStarted(const ProfileStateChange& change) {
  ProfileStateListener runner;
  {
    std::lock_guard lock(m_mutex);
    runner = m_task_runner;
  }
  if (runner) runner(change);
}

void ProfileTable::SetStartGate(StartGate gate) {
  std::lock_guard lock(m_mutex);
  m_start_gate = std::move(gate);
}

oru::result_t ProfileTable::GateStart(const std::string& name, const std::string& type) const {
  StartGate gate;
  {
    std::lock_guard lock(m_mutex);
    gate = m_start_gate;
  }
  return gate ? gate(name, type) : oru::sOk;
}

size_t ProfileTable::DeliverStateChanges() {
  ProfileStateListener listener;
  std::vector<ProfileStateChange> changes;
  {
    std::lock_guard lock(m_mutex);
    listener = m_listener;
    changes.swap(m_kept_changes);
  }
  if (listener) {
    for (const ProfileStateChange& change : changes) listener(change);
  }
  return changes.size();
}

oru::result_t ProfileTable::RecordTaskSettings(uint32_t task_id, const cSerializable& settings) {
  TaskSettingsInspector inspector;
  {
    std::lock_guard lock(m_mutex);
    if (m_task_settings_failure != 0) return m_task_settings_failure;
    m_task_settings.push_back({task_id, settings.GetSerId()});
    inspector = m_task_settings_inspector;
  }
  if (inspector) inspector(task_id, settings);
  return 0;
}

std::vector<TaskSettingsRequest> ProfileTable::TaskSettingsRequests() const {
  std::lock_guard lock(m_mutex);
  return m_task_settings;
}

void ProfileTable::SetTaskSettingsInspector(TaskSettingsInspector inspector) {
  std::lock_guard lock(m_mutex);
  m_task_settings_inspector = std::move(inspector);
}

void ProfileTable::FailTaskSettings(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_task_settings_failure = result;
}

std::vector<std::string> ProfileTable::Names() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> names;
  names.reserve(m_profiles.size());
  for (const TaskProfile& p : m_profiles) names.push_back(p.name);
  return names;
}

void ProfileTable::FailNames(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_names_failure = result;
}

oru::result_t ProfileTable::NamesFailure() const {
  std::lock_guard lock(m_mutex);
  return m_names_failure;
}

TaskProfile* ProfileTable::FindLocked(std::string_view name) {
  for (TaskProfile& p : m_profiles) {
    if (SameProfileName(p.name, name)) return &p;
  }
  return nullptr;
}

const TaskProfile* ProfileTable::FindLocked(std::string_view name) const {
  return const_cast<ProfileTable*>(this)->FindLocked(name);
}

}  // namespace belvok_host
