#include "device_modes/gaming_mode.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"
#include "win32/system/guid_text.h"

namespace device_modes {

namespace {


constexpr uint32_t kTimerLine = 145;
constexpr uint32_t kActivitiesLine = 692;
constexpr uint32_t kUnexpectedStoredTypeLine = 306;
constexpr const char* kPersistentStorageSourceName = "persistent_storage";
constexpr oru::iid_t kBalloonDecisionEvents = 0x7F63C799;
constexpr uint32_t kExitDelayMs = 5500;
constexpr int64_t kForceAfter = 864'000'000'000;  // 24 hours in file-time units
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr int32_t kDeniedCancelReason = static_cast<int32_t>(0x80000051);
constexpr uint32_t kTaskCompleted = 0xA0;
constexpr uint32_t kTaskStoppedByService = 0x4000F0;
constexpr size_t kProfileBytes = sizeof(GamingModeLastTaskRun::profile);

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

// 36 upper-case characters in stored byte order, dashes after bytes 4, 6, 8, 10.
std::string CategoryText(const CategoryGuid& category) {
  return ::win32::text::GuidText(category.data(), ::win32::text::HexCase::kUpper, ::win32::text::GuidBraces::kNone);
}

template <class E>
void SubscribeOrTrace(product_platform::LogicBaseImpl* base, E* sink) {
  // A failure is traced by the subscription bookkeeping; the logic does without the event.
  static_cast<void>(base->Subscribe<E>(sink));
}

const cDndSettings* DndOf(const cSerializable* settings) {
  if (settings == nullptr || !settings->IsBasedOn(cBLSettings::eIID)) return nullptr;
  return &static_cast<const cBLSettings*>(settings)->dnd;
}

}  // namespace

std::string GamingTaskKey(std::string_view name) {
  const size_t dollar = name.find('$');
  return std::string(dollar == std::string_view::npos ? name : name.substr(0, dollar));
}

class GamingMode::ExitCheck final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit ExitCheck(GamingMode* owner) : m_owner(owner) {}
  oru::result_t Run() override {
    try {
      m_owner->LeaveGamingSituation();
    } catch (...) {
      m_owner->ManageCurrentException();
    }
    return oru::sOk;
  }

 private:
  ~ExitCheck() override = default;
  GamingMode* const m_owner;
};

constinit const product_platform::LogicRegistration kGamingModeRegistration = product_platform::DeclareLogic<
    GamingMode,
    product_platform::Requires<IUserActivities, IUserActivitySubscription, bl_lib::IBalloonShowDecisionMakerRegistry,
                               IResourceSavingTaskManager, bl::IPersistentStorage>,
    product_platform::Fires<IFullScreenStateChangedEvents>,
    product_platform::AlsoListed<product_platform::listing::kReceived, product_platform::Id<0x7F63C799>,
                                 IObservableEvents>>({.clsid = kGamingModeClassId});

GamingMode::GamingMode(product_platform::LogicContext* context) : LogicImpl(context, "GamingMode") {
  m_statistics = std::make_shared<StructuredFeatureUsageHelper>(locator(), tracer(), u"GameMode");

  // "LastTaskRun": a stored value of another type is refused with the logic.
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage);
  const oru::SerObjDescriptor* log_descriptor = nullptr;
  oru::FindDescriptorBySerId(locator(), oru::serids::kGamingModeLastTaskRunLog, &log_descriptor);
  GamingModeLastTaskRunLog empty;
  m_last_task_run_param.attach(storage->GetStructure("GamingMode", "LastTaskRun",
                                                     oru::anydescrptr_holder_t<>(&empty, log_descriptor, nullptr)));
  {
    m_last_task_run_param->Lock();
    struct Unlock {
      bl::IPersistentStructure* p;
      ~Unlock() { p->Unlock(); }
    } unlock{m_last_task_run_param.get()};
    const oru::anydescrptr_holder_t<> stored = m_last_task_run_param->Get();
    const auto* log = stored.get<GamingModeLastTaskRunLog>();
    if (log == nullptr && !stored.empty()) {
      throw oru::CheckResultFailedException(kPersistentStorageSourceName, kUnexpectedStoredTypeLine, oru::eInvalidType,
                                            oru::string16_t(u"Got unexpected type of serializable object from persistent data"));
    }
    if (log != nullptr) {
      for (const GamingModeLastTaskRun& record : log->value) {
        const void* end = std::memchr(record.profile, 0, kProfileBytes);
        const size_t length = end != nullptr ? static_cast<const uint8_t*>(end) - record.profile : kProfileBytes;
        m_last_task_run[std::string(reinterpret_cast<const char*>(record.profile), length)] = record.timestamp;
      }
    }
  }

  void* raw = nullptr;
  if (oru::Failed(locator()->GetInterface(IHipsServiceStateController::iid, 0, &raw)) || raw == nullptr) {
    ORU_TRACE(tracer(), 700, << "Can't get app_ctrl::IHipsServiceStateController");
  } else {
    m_hips.attach(static_cast<IHipsServiceStateController*>(raw));
  }

  // The balloon decision sink, with the change-notifier list as its subscription.
  bl_lib::IBalloonShowDecisionMakerRegistry* makers = GetInterfaceLazy(m_balloon_makers);
  auto* maker = static_cast<bl_lib::IBalloonShowDecisionMaker*>(this);
  const oru::result_t added = makers->AddDecisionMaker(maker, m_change_sinks.get());
  const oru::objptr_t<bl_lib::IBalloonShowDecisionMakerRegistry> held_makers =
      oru::objptr_t<bl_lib::IBalloonShowDecisionMakerRegistry>::share(makers);
  RegisterSubscription(
      added, [held_makers, maker]() { return held_makers->RemoveDecisionMaker(maker); }, kBalloonDecisionEvents,
      nullptr, 0);

  m_exit_check.attach(new ExitCheck(this));
  raw = nullptr;
  oru::result_t rc = locator()->GetInterface(ITimer::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  oru::CheckResult(rc, kGamingModeSource, kTimerLine);
  m_timer.attach(static_cast<ITimer*>(raw));

  const product_platform::SelfPtr self = GetSelfPtr();
  boost::signals2::connection connection;
  GetInterfaceLazy(m_activity_subscription)
      ->ConnectImportantActivityChanged(
          &connection, [this](const GuiId& session, bool has_any) { OnImportantActivityChanged(session, has_any); },
          self);
  AddConnection(connection);
  TaskManager()->ConnectForceRunCheck(
      &connection, [this](const oru::string8_t& type, const oru::string8_t& name) { return ForceRunCheck(type, name); },
      self);
  AddConnection(connection);
}

GamingMode::~GamingMode() {
  if (m_timer && m_exit_check) m_timer->CancelAndWait(m_exit_check.get());
}

void GamingMode::AcquireDependencies() {
  Activities();
  GetInterfaceLazy(m_activity_subscription);
  GetInterfaceLazy(m_balloon_makers);
  TaskManager();
  GetInterfaceLazy(m_storage);
}

IResourceSavingTaskManager* GamingMode::TaskManager() { return GetInterfaceLazy(m_task_manager); }
IUserActivities* GamingMode::Activities() { return GetInterfaceLazy(m_activities); }

bool GamingMode::IsStopping() const { return context()->core() != nullptr && context()->core()->IsStopping(); }

// ---- the task manager, outside the lock ----

void GamingMode::QueueTaskManagerCall(PendingCall call) {
  std::lock_guard lock(m_pending_lock);
  m_pending.push_back(std::move(call));
}

void GamingMode::DrainTaskManagerCalls() {
  {
    std::lock_guard lock(m_pending_lock);
    if (m_draining || m_pending.empty()) return;
    m_draining = true;
  }
  IResourceSavingTaskManager* manager = TaskManager();
  for (;;) {
    PendingCall call;
    {
      std::lock_guard lock(m_pending_lock);
      if (m_pending.empty()) {
        m_draining = false;
        return;
      }
      call = std::move(m_pending.front());
      m_pending.pop_front();
    }
    try {
      call(manager);
    } catch (...) {
      ManageCurrentException();
    }
  }
}

// ---- life cycle ----

void GamingMode::OnProductStarted(bool) {
  SubscribeThrough<IRecordEventsSubscription>(IObservableEvents::iid, IRecordEventsSubscription::iid,
                                              static_cast<IObservableEvents*>(this), &m_process_events_subscription);
  {
    std::lock_guard lock(state_lock());
    ApplyMode();
  }
  DrainTaskManagerCalls();
}

void GamingMode::ApplySettings(bool allowed) {
  m_enabled_by_settings = allowed;
  ORU_TRACE(tracer(), 700, << "Gaming mode " << (allowed ? "allowed" : "denied") << " by settings");
  ResumePostponed();
  ApplyMode();
  TaskTypeModeEntryList entries;
  if (allowed) entries = m_suppressed_task_types;
  const int32_t reason = allowed ? kGamingModeCancelReason : kDeniedCancelReason;
  QueueTaskManagerCall([mode = m_mode_id, entries = std::move(entries), reason](IResourceSavingTaskManager* manager) {
    manager->TaskTypes()->SetModeSuppressions(mode, entries, reason);
  });
}

void GamingMode::OnSettingsSet(const cBLSettings* settings) {
  const cDndSettings* dnd = DndOf(settings);
  {
    std::lock_guard lock(state_lock());
    ApplySettings(dnd != nullptr && dnd->gamingModeAllowed != 0);
  }
  DrainTaskManagerCalls();
}

void GamingMode::OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) {
  const cDndSettings* before = DndOf(old_settings);
  const cDndSettings* after = DndOf(new_settings);
  const bool was = before != nullptr && before->gamingModeAllowed != 0;
  const bool now = after != nullptr && after->gamingModeAllowed != 0;
  if (was == now) return;
  {
    std::lock_guard lock(state_lock());
    ApplySettings(now);
    ReportStatistic(now ? "turnedOn" : "turnedOff", oru::anydescrptr_holder_t<>(), true);
  }
  DrainTaskManagerCalls();
}

void GamingMode::OnProductGoingToStop() {
  if (m_process_events_subscription != -1) LogicBaseImpl::Unsubscribe(&m_process_events_subscription);
  m_timer->CancelAndWait(m_exit_check.get());
}

// ---- detection ----

oru::result_t GamingMode::OnPublish(const void* key, const oru::anyptr_holder_t& record) {
  if (key == nullptr || std::u16string_view(static_cast<const char16_t*>(key)) != kGamingDetectionSource ||
      record.value == nullptr) {
    return oru::sOk;
  }
  if (record.serid == kObservableProcessActivatedEventId) {
    const auto& event = *static_cast<const ObservableProcessActivatedEvent*>(record.value);
    ORU_TRACE(tracer(), 700, << "OnPublish - ObservableProcessActivatedEvent");
    ORU_TRACE(tracer(), 700, << "process:" << event.processId);
    if ((event.flags & kObservableProcessGameCandidate) == 0) return oru::sOk;
    const CategoryGuid* category = nullptr;
    for (const ObservableProcessCategory& entry : event.categories) {
      if (entry.group == kGamesGroupId) {
        category = &entry.category;
        break;
      }
    }
    {
      std::lock_guard lock(state_lock());
      m_running_games.push_back(event.processId);
      EnterGamingSituation("gameDetected", category);
    }
    DrainTaskManagerCalls();
  } else if (record.serid == kObservableProcessExitEventId) {
    const auto& event = *static_cast<const ObservableProcessExitEvent*>(record.value);
    ORU_TRACE(tracer(), 700, << "OnPublish - ObservableProcessExitEvent, process: " << event.processId);
    std::lock_guard lock(state_lock());
    const size_t removed = std::erase(m_running_games, event.processId);
    if (removed != 0 && m_running_games.empty()) m_timer->Set(m_exit_check.get(), kExitDelayMs);
  }
  return oru::sOk;
}

oru::result_t GamingMode::OnFullScreenStateChanged(bool on) {
  {
    std::lock_guard lock(state_lock());
    if (on == m_full_screen) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "Full screen state " << (on ? "activated" : "deactivated"));
    m_full_screen = on;
    if (on) {
      EnterGamingSituation("fullScreenDetected", nullptr);
    } else {
      m_timer->Set(m_exit_check.get(), kExitDelayMs);
    }
  }
  DrainTaskManagerCalls();
  FireFullScreenChanged(on);
  return oru::sOk;
}

void GamingMode::FireFullScreenChanged(bool on) {
  product_platform::IEventsDispatcher* dispatcher =
      m_full_screen_changed.Get(locator(), IFullScreenStateChangedEvents::iid);
  if (dispatcher == nullptr) return;
  product_platform::FireEvent(dispatcher, &IFullScreenStateChangedEvents::OnFullScreenStateChanged, on);
}

oru::result_t GamingMode::IsFullScreen(bool* on) {
  if (on == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  *on = m_full_screen;
  return oru::sOk;
}

void GamingMode::EnterGamingSituation(const char* trigger, const CategoryGuid* category) {
  if (m_detected) return;
  m_detected = true;
  m_detected_at = NowUtc();
  ResumePostponed();
  ApplyMode();
  ORU_TRACE(tracer(), 700, << "Gaming mode enabled");
  try {
    if (!m_statistics->IsAvailable()) return;
  } catch (...) {
    ManageCurrentException();
    return;
  }
  const std::string text = category != nullptr ? CategoryText(*category) : std::string();
  ORU_TRACE(tracer(), 700, << "Trigger: " << trigger << ", categoryId: " << text);
  m_last_category_id = text;
  GamingModeActivatedDetails details;
  details.trigger = oru::string8_t(trigger);
  details.categoryId = oru::string8_t(text.c_str());
  ReportStatistic("activated", Details(details), false);
}

void GamingMode::LeaveGamingSituation() {
  {
    std::lock_guard lock(state_lock());
    if (m_full_screen || !m_running_games.empty() || !m_detected) return;
    m_detected = false;
    ResumePostponed();
    ApplyMode();
    ORU_TRACE(tracer(), 700, << "Gaming mode disabled");
    bool available = false;
    try {
      available = m_statistics->IsAvailable();
    } catch (...) {
      ManageCurrentException();
    }
    if (available) {
      GamingModeDeactivatedDetails details;
      details.duration = static_cast<int64_t>((NowUtc() - m_detected_at) / kUnitsPerSecond);
      details.categoryId = oru::string8_t(m_last_category_id.c_str());
      m_last_category_id.clear();
      ReportStatistic("deactivated", Details(details), true);
    }
  }
  DrainTaskManagerCalls();
}

void GamingMode::ApplyMode() {
  const bool active = ModeActive();
  if (active) {
    QueueTaskManagerCall([mode = m_mode_id](IResourceSavingTaskManager* m) { m->Modes()->EnableMode(mode); });
    if (m_hips) m_hips->SetGamingMode(false);
    ORU_TRACE(tracer(), 700, << "Mode activated");
  } else {
    ORU_TRACE(tracer(), 700, << "Mode inactive");
    // Heavy application usage keeps the mode on by itself.
    if (!m_saving_mode) {
      QueueTaskManagerCall([mode = m_mode_id](IResourceSavingTaskManager* m) { m->Modes()->DisableMode(mode); });
    }
    if (m_hips) m_hips->SetGamingMode(true);
  }
  IUserActivities* activities = Activities();
  const oru::objptr_t<IUserActivities> held = oru::objptr_t<IUserActivities>::share(activities);
  ExecuteAsync([held, active]() {
    held->UpdateImportantActivity(GuiId::Any().low, GuiId::Any().high, kUserActivityFullscreen, active);
  });
}

void GamingMode::OnImportantActivityChanged(const GuiId& session, bool) {
  ImportantActivityList list;
  oru::CheckResult(Activities()->GetImportantActivities(session.low, session.high, &list), kGamingModeSource,
                   kActivitiesLine);
  const bool heavy = std::any_of(list.begin(), list.end(), [](const ImportantActivity& a) {
    return a.type == kUserActivityHeavyApplicationUsage;
  });
  {
    std::lock_guard lock(state_lock());
    const bool previous = m_saving_mode;
    m_saving_mode = heavy;
    if (!ModeActive() && previous != heavy) {
      if (heavy) {
        ORU_TRACE(tracer(), 700, << "Saving mode activated");
        QueueTaskManagerCall([mode = m_mode_id](IResourceSavingTaskManager* m) { m->Modes()->EnableMode(mode); });
      } else {
        ORU_TRACE(tracer(), 700, << "Saving mode deactivated");
        QueueTaskManagerCall([mode = m_mode_id](IResourceSavingTaskManager* m) { m->Modes()->DisableMode(mode); });
      }
    }
  }
  DrainTaskManagerCalls();
}

// ---- statistics ----

template <class T>
oru::anydescrptr_holder_t<> GamingMode::Details(const T& value) {
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(locator(), oru::SerObjTraits<T>::eIID, &descriptor);
  oru::anydescrptr_holder_t<> holder;
  holder.clone_from(&value, descriptor, allocator());
  return holder;
}

void GamingMode::ReportStatistic(const char* action, oru::anydescrptr_holder_t<> details, bool finish) {
  try {
    if (!m_statistics->IsAvailable()) return;
  } catch (...) {
    ManageCurrentException();
    return;
  }
  std::u16string wide;
  for (const char* c = action; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(*c));
  ExecuteAsync([statistics = m_statistics, action = std::move(wide), details = std::move(details), finish]() {
    const bool sent = statistics->SendSettingsStatistic(oru::string16_t(u"GameMode"),
                                                        oru::string16_t(action.c_str()), details);
    if (sent && finish) statistics->FinishStatistics();
  });
}

// ---- decisions ----

uint32_t GamingMode::DecideByMode() {
  std::lock_guard lock(state_lock());
  if (!ModeActive()) return kAlertMakerNoOpinion;
  ORU_TRACE(tracer(), 700, << "Alert is suppressed");
  return kAlertMakerHide;
}

oru::result_t GamingMode::Decide(uint32_t* result, const TaskDescriptor*, const AlertRequestView* request) {
  if (result == nullptr) return oru::eInvalidArgument;
  const uint32_t id = request != nullptr ? request->serid : 0;
  bool always = false;
  {
    std::lock_guard lock(state_lock());
    always = std::find(m_always_shown_alerts.begin(), m_always_shown_alerts.end(), id) != m_always_shown_alerts.end();
  }
  *result = always ? kAlertMakerNoOpinion : DecideByMode();
  return oru::sOk;
}

oru::result_t GamingMode::DecideForAskAction(uint32_t* result, uint32_t, cSerializable* action) {
  if (result == nullptr) return oru::eInvalidArgument;
  bool always = false;
  if (action != nullptr) {
    always = action->IsBasedOn(cGamingAskActionAlert::eIID) &&
             static_cast<const cGamingAskActionAlert*>(action)->kind == kGamingAskActionAlwaysShownKind;
    for (uint32_t id : kGamingAlwaysShownAlertObjects) always = always || action->IsBasedOn(id);
  }
  *result = always ? kAlertMakerNoOpinion : DecideByMode();
  return oru::sOk;
}

bool GamingMode::Postpone(const TaskDescriptor* task, const AlertRequestView* request,
                          IAlertPostponeCallback* callback) {
  if (request == nullptr || callback == nullptr) return false;
  std::lock_guard lock(state_lock());
  if (!ModeActive() || !std::binary_search(m_delayed_alerts.begin(), m_delayed_alerts.end(), request->serid)) {
    return false;
  }
  const std::string first =
      task != nullptr ? platform_utils::LenientUtf8(std::u16string_view(task->first.c_str(), task->first.size())) : "";
  const std::string second =
      task != nullptr ? platform_utils::LenientUtf8(std::u16string_view(task->second.c_str(), task->second.size()))
                      : "";
  ORU_TRACE(tracer(), 700, << "Delay alert: " << oru::detail::HexValue32(request->serid) << " for: " << first << "/"
                           << second);
  m_postponed_alerts.push_back(oru::objptr_t<IAlertPostponeCallback>::share(callback));
  return true;
}

void GamingMode::SetSuppressedTaskTypes(const TaskTypeModeEntryList& entries) {
  std::lock_guard lock(state_lock());
  m_suppressed_task_types = entries;
}

void GamingMode::SetDelayedAlerts(const bl_lib::IdList& alert_ids) {
  std::lock_guard lock(state_lock());
  m_delayed_alerts.assign(alert_ids.begin(), alert_ids.end());
  std::sort(m_delayed_alerts.begin(), m_delayed_alerts.end());
}

void GamingMode::SetAlwaysShownAlerts(const bl_lib::IdList& alert_ids) {
  // Locked like the other setters: a caller may set it while decisions run.
  std::lock_guard lock(state_lock());
  m_always_shown_alerts.assign(alert_ids.begin(), alert_ids.end());
}

oru::result_t GamingMode::Decide(const bl_lib::BalloonInfo& balloon, const bl_lib::UiState*, bool, uint32_t* result) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = bl_lib::kShowDecisionShow;
  std::lock_guard lock(state_lock());
  if (ModeActive()) {
    ORU_TRACE(tracer(), 700, << "Balloon " << balloon.sequenceNumber << " is postponed");
    *result = bl_lib::kShowDecisionPostpone;
  }
  return oru::sOk;
}

void GamingMode::ResumePostponed() {
  std::vector<oru::objptr_t<IAlertPostponeCallback>> taken;
  taken.swap(m_postponed_alerts);
  ExecuteAsync([sinks = m_change_sinks, taken = std::move(taken)]() {
    sinks->Notify<bl_lib::IBalloonShowDecisionMakerEvents>();
    for (const oru::objptr_t<IAlertPostponeCallback>& callback : taken) callback->Resume();
  });
}

// ---- held-back tasks ----

bool GamingMode::ForceRunCheck(const oru::string8_t& type, const oru::string8_t& name) {
  std::lock_guard lock(state_lock());
  const auto listed = std::find_if(m_suppressed_task_types.begin(), m_suppressed_task_types.end(),
                                   [&type](const TaskTypeModeEntry& entry) {
                                     return entry.type.size() == type.size() &&
                                            std::memcmp(entry.type.c_str(), type.c_str(), type.size()) == 0;
                                   });
  if (listed == m_suppressed_task_types.end()) return false;
  if (!ModeActive() && !m_saving_mode) {
    ORU_TRACE(tracer(), 700, << "Mode not active. Will force: false");
    return false;
  }
  const std::string key = GamingTaskKey(std::string_view(name.c_str(), name.size()));
  const auto entry = m_last_task_run.try_emplace(key, kNoTime).first;
  const uint64_t now = NowUtc();
  if (entry->second == kNoTime) {
    ORU_TRACE(tracer(), 700, << "Update decision time for '" << key << "'. Will force: false");
    entry->second = now;
    SaveLastTaskRun();
    return false;
  }
  const int64_t waited = static_cast<int64_t>(now - entry->second);
  const bool force = waited > kForceAfter;
  ORU_TRACE(tracer(), 700, << "Task '" << key << "' last decision at " << oru::detail::FileTimeValue(entry->second)
                           << ". Will force: " << (force ? "true" : "false"));
  return force;
}

void GamingMode::OnTmMessage(cSerializable* message) {
  if (message == nullptr || !message->IsBasedOn(cProfileBase::eIID)) return;
  const auto* profile = static_cast<const cProfileBase*>(message);
  const std::string name = platform_utils::LenientUtf8(std::u16string_view(
      reinterpret_cast<const char16_t*>(profile->sName.data), profile->sName.length));
  if (profile->state != kTaskCompleted && profile->state != kTaskStoppedByService) return;
  std::lock_guard lock(state_lock());
  const auto found = m_last_task_run.find(GamingTaskKey(name));
  if (found == m_last_task_run.end()) return;
  ORU_TRACE(tracer(), 700, << "Task '" << name << "' timestamp cleared");
  found->second = kNoTime;
  SaveLastTaskRun();
}

void GamingMode::SaveLastTaskRun() {
  GamingModeLastTaskRunLog log;
  for (const auto& item : m_last_task_run) {
    const auto& key = item.first;
    const auto& time = item.second;
    // The stored layout keeps a fixed text; a longer key stays in memory only.
    if (key.size() >= kProfileBytes) {
      ORU_TRACE(tracer(), 500, << "Task key '" << key << "' does not fit the stored record, not stored");
      continue;
    }
    GamingModeLastTaskRun record;
    std::memcpy(record.profile, key.data(), key.size());
    record.timestamp = time;
    log.value.push_back(record);
  }
  try {
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::FindDescriptorBySerId(locator(), oru::serids::kGamingModeLastTaskRunLog, &descriptor);
    m_last_task_run_param->Set(oru::anydescrptr_holder_t<>(&log, descriptor, nullptr));
  } catch (...) {
    // The map in memory stays in use; the next save writes it all again.
    ManageCurrentException();
  }
}

}  // namespace device_modes
