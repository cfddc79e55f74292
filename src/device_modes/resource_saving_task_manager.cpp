#include "device_modes/resource_saving_task_manager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "device_modes/public/task_start_reason.h"
#include "platform_utils/scoped_thread_priority.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "win32/processes/threads.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace device_modes {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/resource_saving_task_manager";

constexpr uint32_t kEndStates[] = {0x94, 0xA0, 0x4000F0};
constexpr uint32_t kRunningStates[] = {0x300021, 0x300031, 0x300071, 0x700041};
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kUnixEpochSeconds = 11'644'473'600;

using oru::detail::HexValue32;

oru::string8_t Text8(const char16_t* text, size_t length) {
  if (text == nullptr) return oru::string8_t();
  return text_utils::Utf16ToUtf8(oru::string16_t(std::u16string_view(text, length)));
}

oru::string8_t TypeOf(const TaskStartRequest* profile) {
  if (profile == nullptr) return oru::string8_t();
  return Text8(profile->taskType.data, profile->taskType.length);
}

oru::string8_t NameOf(const TaskStartRequest* profile) {
  if (profile == nullptr || profile->name == nullptr) return oru::string8_t();
  return Text8(profile->name, std::char_traits<char16_t>::length(profile->name));
}

oru::string8_t MakeTaskKey(const oru::string8_t& type, const oru::string8_t& name) {
  oru::string8_t key(type);
  key += ";";
  key += name;
  return key;
}

void SplitTaskKey(const oru::string8_t& key, oru::string8_t& type, oru::string8_t& name) {
  const std::string_view text(key.c_str(), key.size());
  const size_t at = text.find(';');
  if (at == std::string_view::npos) {
    type = key;
    name = oru::string8_t();
    return;
  }
  type = oru::string8_t(std::string(text.substr(0, at)).c_str());
  name = oru::string8_t(std::string(text.substr(at + 1)).c_str());
}

int32_t CurrentPriority() {
  return platform_utils::NormalizeThreadPriority(win32::GetThreadPriority(win32::GetCurrentThread()));
}

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

// Seconds since 1970 in local time, at most 0x7FFFFFFF.
uint32_t LocalUnixSeconds(uint64_t utc) {
  win32::FILETIME utc_time{static_cast<win32::DWORD>(utc), static_cast<win32::DWORD>(utc >> 32)};
  win32::FILETIME local_time{};
  uint64_t local = utc;
  if (win32::FileTimeToLocalFileTime(&utc_time, &local_time)) local = win32::FileTimeToUint64(local_time);
  const uint64_t seconds = local / kUnitsPerSecond;
  if (seconds <= kUnixEpochSeconds) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(seconds - kUnixEpochSeconds, 0x7FFFFFFF));
}

uint32_t KindOf(bool is_scheduled, bool is_started_by_user) {
  if (is_scheduled) return kTaskKindScheduled;
  return is_started_by_user ? kTaskKindManual : kTaskKindService;
}

const char* FlagText(uint32_t flag) { return flag == kSuppressStart ? "start" : "run"; }
const char* StateText(TaskSuppressState state) { return state == TaskSuppressState::Paused ? "Paused" : "Stopped"; }
const char* YesNo(bool value) { return value ? "yes" : "no"; }

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kSource, 40); }
};

}  // namespace

bool IsTaskEndState(uint32_t state) noexcept {
  return std::find(std::begin(kEndStates), std::end(kEndStates), state) != std::end(kEndStates);
}

bool IsTaskRunningState(uint32_t state) noexcept {
  return std::find(std::begin(kRunningStates), std::end(kRunningStates), state) != std::end(kRunningStates);
}

constinit const product_platform::LogicRegistration kResourceSavingTaskManagerRegistration =
    product_platform::DeclareLogic<ResourceSavingTaskManager, product_platform::Fires<ITaskStartEvents>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kResourceSavingTaskManagerClassId});

ResourceSavingTaskManager::ResourceSavingTaskManager(product_platform::LogicContext* context)
    : LogicImpl(context, "ResourceSavingTaskManager"), m_tm(context->locator()) {}

// ---- the object part ----

oru::result_t ResourceSavingTaskManager::SetTaskSuppressState(const oru::string8_t& task_type,
                                                              TaskSuppressState state) {
  ORU_TRACE(tracer(), 700, << "Set suppress state for " << task_type << ": " << StateText(state));
  std::lock_guard lock(state_lock());
  m_suppressed_states[task_type] = state;
  return oru::sOk;
}

void ResourceSavingTaskManager::ConnectForceRunCheck(boost::signals2::connection* out, ForceRunHandler handler,
                                                     const boost::weak_ptr<void>& tracked) {
  using Slot = decltype(m_force_run)::slot_type;
  std::lock_guard lock(state_lock());
  const boost::signals2::connection connection =
      m_force_run.connect(Slot(std::move(handler)).track(tracked), boost::signals2::at_back);
  if (out != nullptr) *out = connection;
}

void ResourceSavingTaskManager::ConnectTaskSuppressed(boost::signals2::connection* out, TaskSuppressedHandler handler,
                                                      const boost::weak_ptr<void>& tracked) {
  using Slot = decltype(m_task_suppressed)::slot_type;
  std::lock_guard lock(state_lock());
  const boost::signals2::connection connection =
      m_task_suppressed.connect(Slot(std::move(handler)).track(tracked), boost::signals2::at_back);
  if (out != nullptr) *out = connection;
}

// ---- modes ----

ResourceSavingTaskManager::ModeData& ResourceSavingTaskManager::FindOrCreateMode(const oru::string8_t& mode_id) {
  return m_modes[mode_id];
}

void ResourceSavingTaskManager::EnableMode(const oru::string8_t& mode_id) {
  std::lock_guard lock(state_lock());
  ModeData& mode = FindOrCreateMode(mode_id);
  if (mode.isOn) return;
  mode.isOn = true;
  ORU_TRACE(tracer(), 700, << "Mode " << mode_id << " has been enabled");
  ReevaluateTasks(kTaskKindAll);
}

void ResourceSavingTaskManager::DisableMode(const oru::string8_t& mode_id) {
  std::lock_guard lock(state_lock());
  ModeData& mode = FindOrCreateMode(mode_id);
  if (!mode.isOn) return;
  mode.isOn = false;
  ORU_TRACE(tracer(), 700, << "Mode " << mode_id << " has been disabled");
  ReevaluateTasks(kTaskKindAll);
}

void ResourceSavingTaskManager::SuppressScheduledTask(const oru::string8_t& mode_id, const oru::string8_t& task_name,
                                                      int32_t cancel_reason) {
  ORU_TRACE(tracer(), 700, << "Suppress " << task_name << " in mode " << mode_id);
  std::lock_guard lock(state_lock());
  ModeData& mode = FindOrCreateMode(mode_id);
  mode.reason = cancel_reason;
  const bool added = mode.scheduledTasksToSuppress.insert(task_name).second;
  if (mode.isOn && added) ReevaluateTasks(kTaskKindScheduled);
}

void ResourceSavingTaskManager::UnsuppressScheduledTask(const oru::string8_t& mode_id,
                                                        const oru::string8_t& task_name) {
  std::lock_guard lock(state_lock());
  ModeData& mode = FindOrCreateMode(mode_id);
  if (mode.scheduledTasksToSuppress.erase(task_name) == 0) return;
  ORU_TRACE(tracer(), 700, << "Unsuppress " << task_name << " in mode " << mode_id);
  if (mode.isOn) ReevaluateTasks(kTaskKindScheduled);
}

std::map<oru::string8_t, uint32_t> ResourceSavingTaskManager::ToMap(const TaskTypeSuppressionList& types) {
  std::map<oru::string8_t, uint32_t> map;
  for (const TaskTypeSuppression& entry : types) map.emplace(entry.type, entry.flags);  // the first entry wins
  return map;
}

void ResourceSavingTaskManager::FillTypes(const std::map<oru::string8_t, uint32_t>& map,
                                          TaskTypeSuppressionList& types) {
  for (const auto& [type, flags] : map) types.push_back(TaskTypeSuppression{type, flags});
}

void ResourceSavingTaskManager::SetModeSuppressions(const oru::string8_t& mode_id, const TaskTypeModeEntryList& entries,
                                                    int32_t cancel_reason) {
  TaskTypeSuppressionList scheduled;
  TaskTypeSuppressionList manual;
  TaskTypeSuppressionList service;
  for (const TaskTypeModeEntry& entry : entries) {
    if ((entry.kinds & kTaskKindScheduled) != 0) scheduled.push_back(TaskTypeSuppression{entry.type, entry.flags});
    if ((entry.kinds & kTaskKindManual) != 0) manual.push_back(TaskTypeSuppression{entry.type, entry.flags});
    if ((entry.kinds & kTaskKindService) != 0) service.push_back(TaskTypeSuppression{entry.type, entry.flags});
  }
  std::lock_guard lock(state_lock());
  SuppressScheduledTaskTypes(mode_id, scheduled, cancel_reason);
  SuppressManualTaskTypes(mode_id, manual, cancel_reason);
  SuppressServiceTaskTypes(mode_id, service, cancel_reason);
}

void ResourceSavingTaskManager::SuppressTypes(const char* text, const oru::string8_t& mode_id,
                                              const TaskTypeSuppressionList& types, int32_t cancel_reason,
                                              std::map<oru::string8_t, uint32_t> ModeData::*list, uint32_t kinds) {
  ORU_TRACE(tracer(), 700, << text << mode_id << " (" << static_cast<uint32_t>(types.size())
                           << " types) and cancelReason: " << HexValue32(cancel_reason));
  std::lock_guard lock(state_lock());
  ModeData& mode = FindOrCreateMode(mode_id);
  mode.reason = cancel_reason;
  mode.*list = ToMap(types);
  if (mode.isOn) ReevaluateTasks(kinds);
}

void ResourceSavingTaskManager::GetTypes(const oru::string8_t& mode_id, TaskTypeSuppressionList& types,
                                         std::map<oru::string8_t, uint32_t> ModeData::*list) {
  types.clear();
  std::lock_guard lock(state_lock());
  const auto found = m_modes.find(mode_id);
  if (found != m_modes.end()) FillTypes(found->second.*list, types);
}

void ResourceSavingTaskManager::SuppressScheduledTaskTypes(const oru::string8_t& mode_id,
                                                           const TaskTypeSuppressionList& types,
                                                           int32_t cancel_reason) {
  SuppressTypes("Suppress scheduled task types in mode ", mode_id, types, cancel_reason,
                &ModeData::scheduledTaskTypesToSuppress, kTaskKindScheduled);
}

void ResourceSavingTaskManager::GetScheduledTaskTypesToSuppress(const oru::string8_t& mode_id,
                                                                TaskTypeSuppressionList& types) {
  GetTypes(mode_id, types, &ModeData::scheduledTaskTypesToSuppress);
}

void ResourceSavingTaskManager::SuppressManualTaskTypes(const oru::string8_t& mode_id,
                                                        const TaskTypeSuppressionList& types, int32_t cancel_reason) {
  SuppressTypes("Suppress manual task types in mode ", mode_id, types, cancel_reason,
                &ModeData::manualTaskTypesToSuppress, kTaskKindManual);
}

void ResourceSavingTaskManager::GetManualTaskTypesToSuppress(const oru::string8_t& mode_id,
                                                             TaskTypeSuppressionList& types) {
  GetTypes(mode_id, types, &ModeData::manualTaskTypesToSuppress);
}

void ResourceSavingTaskManager::SuppressServiceTaskTypes(const oru::string8_t& mode_id,
                                                         const TaskTypeSuppressionList& types, int32_t cancel_reason) {
  SuppressTypes("Suppress service task types in mode ", mode_id, types, cancel_reason,
                &ModeData::serviceTaskTypesToSuppress, kTaskKindService);
}

void ResourceSavingTaskManager::GetServiceTaskTypesToSuppress(const oru::string8_t& mode_id,
                                                              TaskTypeSuppressionList& types) {
  GetTypes(mode_id, types, &ModeData::serviceTaskTypesToSuppress);
}

std::set<oru::string8_t> ResourceSavingTaskManager::GetSuppressingModes(const oru::string8_t& task_type,
                                                                        const oru::string8_t& task_name,
                                                                        uint32_t kinds) {
  std::set<oru::string8_t> result;
  std::lock_guard lock(state_lock());
  for (const auto& [id, mode] : m_modes) {
    if (!mode.isOn) continue;
    const bool listed = ((kinds & kTaskKindManual) != 0 && mode.manualTaskTypesToSuppress.count(task_type) != 0) ||
                        ((kinds & kTaskKindService) != 0 && mode.serviceTaskTypesToSuppress.count(task_type) != 0) ||
                        ((kinds & kTaskKindScheduled) != 0 &&
                         (mode.scheduledTaskTypesToSuppress.count(task_type) != 0 ||
                          mode.scheduledTasksToSuppress.count(task_name) != 0));
    if (listed) result.insert(id);
  }
  return result;
}

// ---- the decision ----

int32_t ResourceSavingTaskManager::SuppressReasonByType(const oru::string8_t& type, uint32_t kind, uint32_t flag) {
  for (const auto& item : m_modes) {
    const auto& id = item.first;
    const auto& mode = item.second;
    if (!mode.isOn) continue;
    const std::map<oru::string8_t, uint32_t>& map = kind == kTaskKindScheduled ? mode.scheduledTaskTypesToSuppress
                                                    : kind == kTaskKindManual  ? mode.manualTaskTypesToSuppress
                                                                               : mode.serviceTaskTypesToSuppress;
    const auto found = map.find(type);
    if (found == map.end() || (found->second & flag) == 0) continue;
    ORU_TRACE(tracer(), 700, << "task is about to be suppressed by type: " << type << ", mode: " << id
                             << ", flag: " << FlagText(flag) << ", start reason " << kind);
    return mode.reason;
  }
  return 0;
}

int32_t ResourceSavingTaskManager::SuppressReasonByName(const oru::string8_t& name, uint32_t flag) {
  for (const auto& item : m_modes) {
    const auto& id = item.first;
    const auto& mode = item.second;
    if (!mode.isOn || mode.scheduledTasksToSuppress.count(name) == 0) continue;
    ORU_TRACE(tracer(), 700, << "Scheduled task is about to be suppressed by name: " << name << ", mode: " << id
                             << ", flag: " << FlagText(flag));
    return mode.reason;
  }
  return 0;
}

int32_t ResourceSavingTaskManager::GetSuppressReason(const oru::string8_t& type, const oru::string8_t& name,
                                                     bool is_scheduled, bool is_started_by_user, uint32_t flag) {
  const uint32_t kind = KindOf(is_scheduled, is_started_by_user);
  const int32_t by_type = SuppressReasonByType(type, kind, flag);
  const int32_t by_name = is_scheduled ? SuppressReasonByName(name, flag) : 0;
  const int32_t reason = by_type < 0 ? by_type : by_name;
  if (reason >= 0) return reason;
  if (m_force_run(type, name)) {
    ORU_TRACE(tracer(), 700, << "task '" << type << "' ('" << name << "') is forced to run and is not suppressed");
    return 0;
  }
  return reason;
}

// ---- the events ----

oru::result_t ResourceSavingTaskManager::OnPreprocessStartTask(const TaskStartRequest* profile,
                                                               cSerializable* start_context) {
  const oru::string8_t type = TypeOf(profile);
  const oru::string8_t name = NameOf(profile);
  const int32_t start_reason = GetTaskStartReason(start_context);
  if (start_reason == kStartReasonScheduled) {
    ORU_TRACE(tracer(), 700, << "Task is marked as scheduled: " << name);
    return oru::sOk;
  }
  std::lock_guard lock(state_lock());
  const bool by_user = IsStartedByUser(start_reason);
  const int32_t reason = GetSuppressReason(type, name, false, by_user, kSuppressStart);
  if (reason < 0) {
    ORU_TRACE(tracer(), 700, << "Start of task with type: " << type << " and name: " << name
                             << " was rejected with reason: " << HexValue32(reason));
    RejectedStartInfo info;
    info.id = m_next_rejected_id++;
    info.threadPriority = CurrentPriority();
    info.isStartedByUser = by_user;
    info.time = NowUtc();
    m_rejected.emplace(MakeTaskKey(type, name), std::move(info));
  }
  return reason;
}

bool ResourceSavingTaskManager::OnTaskStarting(const TaskStartRequest* profile, cSerializable* profile_info) {
  const oru::string8_t type = TypeOf(profile);
  const oru::string8_t name = NameOf(profile);
  std::lock_guard lock(state_lock());
  const int32_t reason = GetSuppressReason(type, name, true, false, kSuppressStart);
  if (reason >= 0) return true;
  ORU_TRACE(tracer(), 700, << "Start of scheduled task with type: " << type << " and name: " << name
                           << " was rejected with reason: " << HexValue32(reason));
  if (profile_info == nullptr || !profile_info->IsBasedOn(cProfileInfo::eIID)) return false;
  auto& info = *static_cast<cProfileInfo*>(profile_info);
  // Without the word the start is lost until the schedule fires again.
  if (ScheduleRunMissedStart(info) == 0) return false;
  RejectedStartInfo rejected;
  rejected.id = m_next_rejected_id++;
  rejected.threadPriority = CurrentPriority();
  rejected.schedule = std::make_shared<cProfileInfo>();
  rejected.schedule->CopyFields(info);
  rejected.time = NowUtc();
  m_rejected.emplace(MakeTaskKey(type, name), std::move(rejected));
  return false;
}

void ResourceSavingTaskManager::OnTaskStartPreprocessed(const TaskStartRequest* profile, cSerializable* start_context,
                                                        oru::result_t result) {
  if (result < 0) return;
  const int32_t start_reason = GetTaskStartReason(start_context);
  RecordTaskSession(profile, start_reason == kStartReasonScheduled, IsStartedByUser(start_reason));
}

void ResourceSavingTaskManager::OnScheduledEventPreprocessed(const TaskStartRequest* profile, cSerializable*,
                                                             bool allowed) {
  if (allowed) RecordTaskSession(profile, true, false);
}

void ResourceSavingTaskManager::RecordTaskSession(const TaskStartRequest* profile, bool is_scheduled,
                                                  bool is_started_by_user) {
  const oru::string8_t type = TypeOf(profile);
  const oru::string8_t name = NameOf(profile);
  const int32_t priority = CurrentPriority();
  ORU_TRACE(tracer(), 700, << "Profile type: " << type << ", name: " << name << ", priority: " << priority
                           << ", is scheduled: " << (is_scheduled ? 1 : 0)
                           << ", is stated by user: " << (is_started_by_user ? 1 : 0));
  const oru::string8_t key = MakeTaskKey(type, name);
  std::lock_guard lock(state_lock());
  m_rejected.erase(key);
  const auto found = m_tasks.find(key);
  if (found == m_tasks.end()) {
    m_tasks.emplace(key, TaskStateRecord{priority, is_scheduled, is_started_by_user, false, 0});
    return;
  }
  ORU_TRACE(tracer(), 800, << "Replacing task session, old session id " << found->second.sessionId);
  found->second.sessionId = 0;
}

void ResourceSavingTaskManager::OnTmMessage(cSerializable* message) {
  if (message == nullptr || !message->IsBasedOn(cProfileBase::eIID)) return;
  if (context()->core() != nullptr && context()->core()->IsStopping()) return;
  const auto& profile = *static_cast<const cProfileBase*>(message);
  const oru::string8_t type = Text8(profile.sType.data, profile.sType.length);
  const oru::string8_t name = Text8(profile.sName.data, profile.sName.length);
  const oru::string8_t key = MakeTaskKey(type, name);
  const uint32_t session = ProfileSessionId(profile);
  std::lock_guard lock(state_lock());
  const auto found = m_tasks.find(key);
  if (found == m_tasks.end()) return;
  if (IsTaskEndState(profile.state)) {
    if (found->second.isScheduled) ORU_TRACE(tracer(), 700, << "Scheduled task has finished: " << key);
    if (!found->second.isSuppressed && found->second.sessionId == session) {
      ORU_TRACE(tracer(), 700, << "Erase task with key " << key << ", session " << session);
      m_tasks.erase(found);
    }
    return;
  }
  if (!IsTaskRunningState(profile.state)) return;
  found->second.sessionId = session;
  if (found->second.isSuppressed) return;
  const TaskStateRecord record = found->second;
  if (GetSuppressReason(type, name, record.isScheduled, record.isStartedByUser, kSuppressRun) >= 0) return;
  const bool stopped = StopTask(type, name);
  // The stop may have reported a state change that erased the record.
  const auto again = m_tasks.find(key);
  if (again != m_tasks.end()) again->second.isSuppressed = stopped;
}

void ResourceSavingTaskManager::OnTracesEnabled() {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "OnTracesEnabled: suppressedStates");
  for (const auto& item : m_suppressed_states) {
    const auto& type = item.first;
    const auto& state = item.second;
    ORU_TRACE(tracer(), 700, << "taskType = " << type << ", suppressed state = [" << StateText(state) << "]");
  }
  ORU_TRACE(tracer(), 700, << "modes");
  const auto types_text = [](const std::map<oru::string8_t, uint32_t>& map) {
    std::string text;
    for (const auto& [type, flags] : map) {
      text += "taskType = ";
      text += type.c_str();
      text += ", data = [suppressFlags = " + std::to_string(flags) + "]";
    }
    return text;
  };
  for (const auto& item : m_modes) {
    const auto& id = item.first;
    const auto& mode = item.second;
    std::string names;
    for (const oru::string8_t& name : mode.scheduledTasksToSuppress) {
      names += name.c_str();
      names += ", ";
    }
    ORU_TRACE(tracer(), 700, << "modeId = " << id << ", data = [isOn = " << YesNo(mode.isOn)
                             << ", reason = " << mode.reason << ", manualTaskTypesToSuppress = ["
                             << types_text(mode.manualTaskTypesToSuppress) << "], scheduledTaskTypesToSuppress = ["
                             << types_text(mode.scheduledTaskTypesToSuppress) << "], scheduledTasksToSuppress = ["
                             << names << "]]");
  }
  ORU_TRACE(tracer(), 700, << "rejectedTasksStart");
  for (const auto& item : m_rejected) {
    const auto& key = item.first;
    const auto& info = item.second;
    ORU_TRACE(tracer(), 700, << "key = " << key << ", info = [priority = " << info.threadPriority << ", schedule is "
                             << (info.schedule ? "not empty" : "empty") << "]");
  }
  ORU_TRACE(tracer(), 700, << "tasksState");
  for (const auto& item : m_tasks) {
    const auto& key = item.first;
    const auto& state = item.second;
    ORU_TRACE(tracer(), 700, << "key = " << key << ", state = [threadPriority = " << state.threadPriority
                             << ", isScheduled = " << YesNo(state.isScheduled)
                             << ", isStartedByUser = " << YesNo(state.isStartedByUser)
                             << ", isSuppressed = " << YesNo(state.isSuppressed)
                             << ", sessionId = " << state.sessionId << "]");
  }
}

// ---- acting on tasks ----

void ResourceSavingTaskManager::ReevaluateTasks(uint32_t kinds) {
  // A task manager may report a state change inside our call and erase a
  // record: walk a snapshot of the keys and look each up again.
  std::vector<oru::string8_t> keys;
  keys.reserve(m_tasks.size());
  for (const auto& entry : m_tasks) keys.push_back(entry.first);
  for (const oru::string8_t& key : keys) {
    auto found = m_tasks.find(key);
    if (found == m_tasks.end()) continue;
    const TaskStateRecord record = found->second;
    if ((KindOf(record.isScheduled, record.isStartedByUser) & kinds) == 0) continue;
    oru::string8_t type;
    oru::string8_t name;
    SplitTaskKey(key, type, name);
    const int32_t reason = GetSuppressReason(type, name, record.isScheduled, record.isStartedByUser, kSuppressRun);
    if (!record.isSuppressed && reason < 0) {
      const bool stopped = StopTask(type, name);
      found = m_tasks.find(key);
      if (found != m_tasks.end()) found->second.isSuppressed = stopped;
    } else if (record.isSuppressed && reason >= 0) {
      const bool started = StartTask(type, name, record.threadPriority);
      found = m_tasks.find(key);
      if (found != m_tasks.end()) found->second.isSuppressed = !started;
    }
  }
  RestartRejectedTasks();
}

bool ResourceSavingTaskManager::IsPausedType(const oru::string8_t& type) const {
  const auto found = m_suppressed_states.find(type);
  return found != m_suppressed_states.end() && found->second == TaskSuppressState::Paused;
}

bool ResourceSavingTaskManager::StopTask(const oru::string8_t& type, const oru::string8_t& name) {
  ORU_TRACE(tracer(), 700, << "Stopping task '" << name << "'...");
  cProfileBase profile;
  const bool already_paused =
      oru::Succeeded(m_tm.GetProfileInfo(name.c_str(), &profile)) && profile.state == kTaskStatePaused;
  const bool pause = IsPausedType(type);
  if (already_paused && pause) {
    ORU_TRACE(tracer(), 700, << "Task '" << name << "' will not be suppressed because it is already paused");
    return false;
  }
  if (oru::Failed(m_tm.SetProfileState(name.c_str(), pause ? kProfilePause : kProfileStop, 0, 0, 0))) return false;
  m_task_suppressed(type, name);
  return true;
}

bool ResourceSavingTaskManager::StartTask(const oru::string8_t& type, const oru::string8_t& name, int32_t priority) {
  ORU_TRACE(tracer(), 700, << "Starting task '" << name << "' priority: " << priority);
  if (IsPausedType(type)) {
    cProfileBase profile;
    if (oru::Succeeded(m_tm.GetProfileInfo(name.c_str(), &profile)) &&
        (profile.state == kTaskStateCompleted || IsTaskEndState(profile.state))) {
      ORU_TRACE(tracer(), 700, << "Will not start task '" << name << "' because it has been completed already");
      return false;
    }
  }
  platform_utils::ScopedThreadPriority scoped(priority);
  return oru::Succeeded(m_tm.SetProfileState(name.c_str(), kProfileRun, 0, 0, 0));
}

void ResourceSavingTaskManager::RestartRejectedTasks() {
  std::vector<uint64_t> ids;
  ids.reserve(m_rejected.size());
  for (const auto& entry : m_rejected) ids.push_back(entry.second.id);
  for (const uint64_t id : ids) {
    auto found = std::find_if(m_rejected.begin(), m_rejected.end(),
                              [id](const auto& entry) { return entry.second.id == id; });
    if (found == m_rejected.end()) continue;
    const oru::string8_t key = found->first;
    const RejectedStartInfo info = found->second;
    oru::string8_t type;
    oru::string8_t name;
    SplitTaskKey(key, type, name);
    const bool was_scheduled = static_cast<bool>(info.schedule);
    if (SuppressReasonByType(type, KindOf(was_scheduled, info.isStartedByUser), kSuppressStart) < 0) continue;
    if (was_scheduled && SuppressReasonByName(name, kSuppressStart) < 0) continue;
    if (was_scheduled) {
      cProfileBase profile;
      if (oru::Failed(m_tm.GetProfileInfo(name.c_str(), &profile))) continue;
      product_platform::IEventsDispatcher* dispatcher = m_scheduled_starting.Get(locator(), ITaskStartEvents::iid);
      if (dispatcher == nullptr) continue;
      TaskStartRequest request{0, 0, 0, {}, nullptr};
      request.taskType.data = profile.sType.data;
      request.taskType.length = profile.sType.length;
      const std::u16string profile_name = profile.sName.data != nullptr
                                              ? std::u16string(profile.sName.data, profile.sName.length)
                                              : std::u16string();
      request.name = profile_name.c_str();
      cProfileInfo schedule;
      schedule.CopyFields(*info.schedule);
      bool agreed = true;
      for (oru::IObject* sink : product_platform::EventsDispatcher::FromInterface(dispatcher)->sinks().TakeSnapshot()) {
        if (!static_cast<ITaskStartEvents*>(sink)->OnTaskStarting(&request, &schedule)) {
          agreed = false;
          break;
        }
      }
      // The request only borrowed the profile's text.
      request.taskType.data = nullptr;
      request.taskType.length = 0;
      if (!agreed) continue;
    }
    found = std::find_if(m_rejected.begin(), m_rejected.end(),
                         [id](const auto& entry) { return entry.second.id == id; });
    if (found != m_rejected.end()) m_rejected.erase(found);
    ExecuteAsync([this, name, was_scheduled, time = info.time, priority = info.threadPriority] {
      RestartTask(name, was_scheduled, time, priority);
    });
  }
}

void ResourceSavingTaskManager::RestartTask(const oru::string8_t& name, bool was_scheduled, uint64_t time,
                                            int32_t priority) {
  ORU_TRACE(tracer(), 700, << "Restarting task '" << name << "', thread priority: " << priority
                           << ", was scheduled: " << (was_scheduled ? 1 : 0)
                           << ", start time: " << oru::detail::FileTimeValue(time));
  if (was_scheduled) {
    cProfileInfo info;
    static_cast<void>(m_tm.GetProfileInfo(name.c_str(), &info));
    if (ScheduleMode(info) == kScheduleModeOnce) {
      ScheduleStartTime(info) = LocalUnixSeconds(time);
      static_cast<void>(m_tm.SetProfileInfo(name.c_str(), &info, 0, -1));
    }
  }
  platform_utils::ScopedThreadPriority scoped(priority);
  static_cast<void>(m_tm.SetProfileState(name.c_str(), kProfileRun, 0, -1, 0));
}

}  // namespace device_modes
