/*
 * Answers from in-memory tables what a task manager would be asked. The Set methods fill the
 * tables and the Get methods look them up, all under one mutex. A negative code stored by Fail is
 * checked before the tables, so it hides entries that exist. Ids and configurations sit in
 * separate maps: putting one does not make the other known.
 */
#include "oru_host/framework/task_manager_facade.h"

#include <new>

#include "runtime/result.h"

namespace oru_host {

namespace {
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
}  // namespace

oru::result_t TaskManagerFacade::GetTaskConfig(const char16_t* task, TaskConfiguration* configuration) {
  if (task == nullptr || configuration == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  // The caller's block is written only after a hit, so a failed call leaves it as it was.
  const auto found = m_configs.find(task);
  if (found == m_configs.end()) return kNotFound;
  configuration->name = oru::string16_t(found->first.c_str());
  configuration->description = oru::string16_t(found->second.description.c_str());
  for (size_t i = 0; i < 4; ++i) configuration->values[i] = found->second.values[i];
  return oru::sOk;
}

oru::result_t TaskManagerFacade::SetOnDemandTaskConfig(const char16_t* task, const OnDemandTaskConfig* configuration) {
  if (task == nullptr || configuration == nullptr) return oru::eInvalidArgument;
  // Built before the lock is taken, so copying the schedule does not hold up other callers.
  OnDemandConfig kept;
  kept.options = configuration->options;
  if ((configuration->options & OnDemandTaskConfig::kApplySchedule) != 0) {
    try {
      kept.schedule.assign(configuration->schedule, m_allocator.get());
    } catch (const std::bad_alloc&) {
      return oru::eOutOfMemory;
    }
  }
  if ((configuration->options & OnDemandTaskConfig::kApplyAccount) != 0) {
    const oru::string16_t& user = configuration->account.userName;
    kept.user_name.assign(user.data(), user.size());
    // The password's text is not copied, just whether it was non-empty.
    kept.has_password = !configuration->account.password.empty();
  }
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  // The whole entry is replaced: a schedule-only call after an account-only call leaves an empty
  // user name.
  m_on_demand[task] = std::move(kept);
  return oru::sOk;
}

// Ignores a code set by Fail, and a null `config` merely asks whether an entry exists.
bool TaskManagerFacade::OnDemandConfigOf(const std::u16string& task, OnDemandConfig* config) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_on_demand.find(task);
  if (found == m_on_demand.end()) return false;
  if (config != nullptr) *config = found->second;
  return true;
}

oru::result_t TaskManagerFacade::GetTaskId(const char16_t* profile, uint32_t* id) {
  if (profile == nullptr || id == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  const auto found = m_ids.find(profile);
  if (found == m_ids.end()) return kNotFound;
  *id = found->second;
  return oru::sOk;
}

void TaskManagerFacade::SetTaskId(const std::u16string& profile, uint32_t id) {
  std::lock_guard lock(m_mutex);
  m_ids[profile] = id;
}

void TaskManagerFacade::SetTaskConfig(const std::u16string& task, const std::u16string& description,
                                      const uint32_t (&values)[4]) {
  std::lock_guard lock(m_mutex);
  Config& config = m_configs[task];
  config.description = description;
  for (size_t i = 0; i < 4; ++i) config.values[i] = values[i];
}

void TaskManagerFacade::Fail(oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  // Callers test for a negative value, so zero or a positive code lets questions through again.
  m_failure = failure;
}

}  // namespace oru_host
