#include "updates/auto_update.h"

#include <exception>
#include <string>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "core/public/query_profile_by_name.h"
#include "core/public/scheduler_record.h"
#include "device_modes/public/task_start_reason.h"
#include "platform_utils/working_on_battery.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "updates/logic_task_manager.h"
#include "updates/on_demand_task_manager.h"
#include "updates/public/event_subscriptions.h"
#include "updates/service_manager.h"

namespace updates {

namespace {

constexpr const char* kNotAuto = "UpdateNotAuto";
constexpr uint32_t kPowerLine = 96;
constexpr uint32_t kInternetLine = 99;
constexpr uint32_t kUpdaterEventsLine = 240;

// The profile named in a task-manager message.
bool IsUpdaterProfile(cSerializable* message) {
  if (message == nullptr || !message->IsBasedOn(cProfileBase::eIID)) return false;
  return bv_oru::QueryProfileByName(static_cast<const cProfileBase*>(message)->sName, auto_update::kUpdaterProfile);
}

}  // namespace

uint32_t& BatterySavingOption(cBLSettings& settings) { return settings.word13; }

AutoUpdate::AutoUpdate(product_platform::LogicContext* context)
    : LogicImpl(context, "AutoUpdate"), m_state_sinks(allocator()), m_schedule(*this, tracer()) {
  // The bases-type news is optional: a host without it leaves the schedule
  // to the other events.
  SubscribeThrough<IBasesTypeSource>(IBasesTypeEvents::iid, IBasesTypeSource::iid,
                                     static_cast<IBasesTypeEvents*>(this));
  oru::result_t rc = SubscribeThrough<bl_lib::IPowerEventsSubscription>(
      bl_lib::IPowerEvents::iid, bl_lib::IPowerEventsSubscription::iid, static_cast<bl_lib::IPowerEvents*>(this));
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kAutoUpdateSource, kPowerLine, rc);
  using network_state_provider::IInternetStateEvents;
  network_state_provider::IInternetStateEventsSubscription* internet = GetInterfaceLazy(m_internet_source);
  IInternetStateEvents* sink = this;
  rc = internet != nullptr ? internet->Subscribe(sink) : oru::eUnexpected;
  rc = RegisterSubscription(
      rc, [internet, sink]() { return internet->Unsubscribe(sink); }, IInternetStateEvents::iid, nullptr,
      network_state_provider::IInternetStateEventsSubscription::iid);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kAutoUpdateSource, kInternetLine, rc);
}

void AutoUpdate::AcquireDependencies() {
  GetInterfaceLazy(m_life_cycle);
  GetInterfaceLazy(m_update_state);
  GetInterfaceLazy(m_product_state);
  GetInterfaceLazy(m_controller);
  HostObject(m_idle, kIdleServiceClassId);
  HostObject(m_bases_info, kBasesInfoProviderClassId);
}

template <class I>
I* AutoUpdate::HostObject(product_platform::InterfaceSlot<I>& slot, oru::clsid_t clsid) {
  return slot.GetOrFetch([&]() -> I* {
    void* raw = nullptr;
    if (oru::Failed(locator()->GetInterface(I::iid, clsid, &raw))) return nullptr;
    return static_cast<I*>(raw);
  });
}

// --- the interfaces ---

oru::result_t AutoUpdate::GetSuccessPeriod(uint32_t* minutes) {
  if (minutes == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  *minutes = m_settings.successPeriod;
  return oru::sOk;
}

oru::result_t AutoUpdate::GetFailurePeriod(uint32_t* minutes) {
  if (minutes == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  *minutes = m_settings.failurePeriod;
  return oru::sOk;
}

oru::result_t AutoUpdate::IsIdleUpdateNeeded() {
  return oru::CallAtBoundary(tracer(), "IsIdleUpdateNeeded: ", [&] { return m_schedule.IsIdleUpdateNeeded(); });
}

oru::result_t AutoUpdate::IsUpdateAuto(bool* is_auto) {
  return oru::CallAtBoundary(tracer(), "IsUpdateAuto: ", [&] {
    if (is_auto == nullptr) return oru::eInvalidArgument;
    if (!m_state_refreshed.load()) RefreshAutoUpdateState();
    bool not_auto = false;
    // A failed query leaves the flag unset: updates count as automatic.
    GetInterfaceLazy(m_product_state)->HasState(kNotAuto, &not_auto);
    *is_auto = !not_auto;
    return oru::sOk;
  });
}

oru::result_t AutoUpdate::SetHandleReducedBases(bool handle) {
  m_schedule.SetHandleReducedBases(handle);
  return oru::sOk;
}

oru::result_t AutoUpdate::CopySettingsIn(const AutoUpdateSettings* settings) {
  if (settings == nullptr) {
    ORU_TRACE(tracer(), 300, << "Check failed: settings");
    return oru::eInvalidArgument;
  }
  std::lock_guard lock(state_lock());
  m_settings = *settings;
  return oru::sOk;
}

oru::result_t AutoUpdate::SetInitialSettings(const AutoUpdateSettings* settings) {
  return CopySettingsIn(settings);
}

oru::result_t AutoUpdate::SetSettings(const AutoUpdateSettings* settings) {
  return oru::CallAtBoundary(tracer(), "SetSettings: ", [&] {
    const oru::result_t rc = CopySettingsIn(settings);
    if (oru::Succeeded(rc)) m_schedule.RescheduleAutoUpdate();
    return rc;
  });
}

oru::result_t AutoUpdate::GetSettings(AutoUpdateSettings* settings) {
  if (settings == nullptr) {
    ORU_TRACE(tracer(), 300, << "Check failed: settings");
    return oru::eInvalidArgument;
  }
  std::lock_guard lock(state_lock());
  *settings = m_settings;
  return oru::sOk;
}

oru::result_t AutoUpdate::NotifyUpdateAutoPeroid(uint32_t success_period, uint32_t failure_period) {
  return oru::CallAtBoundary(tracer(), "NotifyUpdateAutoPeroid: ", [&] {
    ORU_TRACE(tracer(), 700,
              << "NotifyUpdateAutoPeroid successPeriod: " << success_period << " failurePeriod: " << failure_period);
    if (success_period == 0 || failure_period == 0) return oru::sOk;
    AutoUpdateSettings settings;
    const oru::result_t rc = GetSettings(&settings);
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "Check failed: GetSettings(&settings), rc = " << oru::detail::HexValue32(rc));
      return rc;
    }
    if (!settings.acceptNotifiedPeriods ||
        (settings.successPeriod == success_period && settings.failurePeriod == failure_period)) {
      return oru::sOk;
    }
    settings.successPeriod = success_period;
    settings.failurePeriod = failure_period;
    // The new periods count once the service manager hands them back.
    ExecuteAsync([this, settings]() { StoreServiceSettings(settings); });
    return oru::sOk;
  });
}

void AutoUpdate::StoreServiceSettings(const AutoUpdateSettings& settings) {
  ServiceManager(locator()).SetServiceSettings(kAutoUpdateServiceName, &settings);
}

// --- the auto-update state ---

void AutoUpdate::RefreshAutoUpdateState() {
  ORU_TRACE(tracer(), 700, << "Refreshing auto-update state");
  bl::ProductStateWriterGuard writer(GetInterfaceLazy(m_product_state));
  cProfileInfo profile;
  bool is_auto = false;
  if (oru::Failed(ReadUpdaterProfile(&profile))) {
    ORU_TRACE(tracer(), 300, << "Can't get profile info for updater task");
  } else if (profile.scheduleMode != 0) {
    writer->ResetState(kNotAuto);
    is_auto = true;
  } else {
    writer->SetState(kNotAuto, 1);
  }
  PostTask([this, is_auto]() { NotifyUpdateAutoState(is_auto); }, "NotifyUpdateAutoState");
  m_state_refreshed.store(true);
}

void AutoUpdate::NotifyUpdateAutoState(bool is_auto) {
  ORU_TRACE(tracer(), 700, << "Is update auto: " << (is_auto ? "yes" : "no"));
  const auto snapshot = m_state_sinks.TakeSnapshot();
  for (oru::IObject* sink : snapshot) static_cast<IAutoUpdateStateEvents*>(sink)->OnUpdateAutoChanged(is_auto);
}

// --- the events ---

oru::result_t AutoUpdate::OnBasesTypeChanged(const BasesTypeRecord* record, uint32_t kind) {
  return oru::CallAtBoundary(tracer(), "OnBasesTypeChanged: ", [&] {
    if (kind == 3) return oru::sOk;
    if (record == nullptr) return oru::eInvalidArgument;
    ORU_TRACE(tracer(), 700, << "OnBasesTypeChanged: " << record->field);
    m_schedule.RescheduleAutoUpdate();
    return oru::sOk;
  });
}

oru::result_t AutoUpdate::OnUpdateFinished(bool) {
  return oru::CallAtBoundary(tracer(), "OnUpdateFinished: ", [&] {
    m_schedule.OnUpdaterRunFinished();
    return oru::sOk;
  });
}

oru::result_t AutoUpdate::OnSystemSuspending() {
  m_schedule.OnPowerSaveEnter();
  return oru::sOk;
}

oru::result_t AutoUpdate::OnSystemWakedUp() {
  return oru::CallAtBoundary(tracer(), "OnPowerSaveLeave: ", [&] {
    m_schedule.OnPowerSaveLeave();
    return oru::sOk;
  });
}

oru::result_t AutoUpdate::OnStateChanged(uint32_t state) {
  return oru::CallAtBoundary(tracer(), "OnInternetStateChanged: ", [&] {
    m_schedule.OnInternetStateChanged(state);
    return oru::sOk;
  });
}

void AutoUpdate::OnRescheduleNeeded() {
  try {
    m_schedule.RescheduleAutoUpdate();
  } catch (...) {
    ManageCurrentException();
  }
}

void AutoUpdate::OnUpdateStateChanged() { OnRescheduleNeeded(); }

void AutoUpdate::OnProfileSettingsChanged(cSerializable* message) {
  try {
    if (!IsUpdaterProfile(message)) return;
    m_schedule.OnProfileSettingsChanged(auto_update::kUpdaterProfile);
  } catch (...) {
    ManageCurrentException();
  }
}

void AutoUpdate::OnDelayedStartup() {
  try {
    m_schedule.SetStarted();
    const oru::result_t rc =
        SubscribeEvents<kUpdateProcessEventsSubscription>(*this, static_cast<updater::IUpdateProcessEvents*>(this));
    if (oru::Failed(rc)) {
      throw oru::CheckResultFailedException(kAutoUpdateSource, kUpdaterEventsLine, rc,
                                            u"Can't subscribe to updater::IUpdateProcessEventsSubscription");
    }
    RefreshAutoUpdateState();
    m_schedule.RescheduleAutoUpdate();
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t AutoUpdate::OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) {
  return oru::CallAtBoundary(tracer(), "CanStartUpdater: ", [&] {
    if (request == nullptr || request->name == nullptr) return oru::sOk;
    const bool updater = bv_oru::QueryProfileByName(cStringObj(request->name), auto_update::kUpdaterProfile);
    // Only a start the schedule made is guarded.
    uint32_t scheduled = 0;
    if (action != nullptr && action->IsBasedOn(cTaskStartParams::eIID)) {
      scheduled = static_cast<const cTaskStartParams*>(action)->scheduled;
    }
    return m_schedule.CanStartUpdater(updater ? auto_update::kUpdaterProfile : "", scheduled);
  });
}

void AutoUpdate::OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t, uint32_t kind,
                                       uint32_t) {
  try {
    m_schedule.OnCustomizeSettings(profile, settings, kind);
  } catch (...) {
    ManageCurrentException();
  }
}

void AutoUpdate::OnProfileModified(cSerializable* message) {
  try {
    if (!IsUpdaterProfile(message)) return;
    ORU_TRACE(tracer(), 700, << "Updater profile modified");
    RefreshAutoUpdateState();
  } catch (...) {
    ManageCurrentException();
  }
}

// --- what the schedule reads ---

AutoUpdateSettings AutoUpdate::Settings() {
  AutoUpdateSettings settings;
  GetSettings(&settings);
  return settings;
}

bool AutoUpdate::LastUpdateFailed() { return GetInterfaceLazy(m_update_state)->IsLastUpdateFailed(); }

uint64_t AutoUpdate::LastUpdateTime() {
  uint64_t time = auto_update::kNoTime;
  GetInterfaceLazy(m_update_state)->GetLastUpdate(&time);
  return time;
}

std::optional<bool> AutoUpdate::IsIdle() {
  IIdleService* idle = HostObject(m_idle, kIdleServiceClassId);
  if (idle == nullptr) return std::nullopt;
  bool is_idle = false;
  if (oru::Failed(idle->IsIdle(&is_idle))) return false;
  return is_idle;
}

std::optional<std::pair<oru::result_t, uint32_t>> AutoUpdate::BasesType() {
  IAVBasesInfoProvider2* provider = HostObject(m_bases_info, kBasesInfoProviderClassId);
  if (provider == nullptr) return std::nullopt;
  uint32_t type = kBasesSetFull;
  const oru::result_t rc = provider->GetBasesSetType(&type);
  return std::make_pair(rc, type);
}

uint32_t AutoUpdate::InitMode() {
  uint32_t start_kind = 0;
  GetInterfaceLazy(m_life_cycle)->GetStartKind(&start_kind);
  return start_kind;
}

std::optional<std::u16string> AutoUpdate::OsStartDelayText() {
  oru::string16_t value;
  environment::ExpandVariable(*this, &value, oru::string16_t(u"UpdaterOsStartDelay"), nullptr);
  if (value.empty()) return std::nullopt;
  return std::u16string(value.begin(), value.end());
}

oru::result_t AutoUpdate::GetUpdaterTaskSettings(UpdaterTaskSettings* settings) {
  return task_settings_helpers::GetTaskSettings(locator(), u"Updater", settings);
}

int64_t AutoUpdate::ShiftDateTime(int64_t date_time, int32_t minutes) {
  const auto add = reinterpret_cast<belvok::DateTimeAddFunction>(bv_oru::GetKernelFunction(belvok::kDateTimeAdd));
  if (add == nullptr) {
    ORU_TRACE(tracer(), 300, << "The date-time shift is not available; the first run stays in UTC");
    return date_time;
  }
  uint64_t value = static_cast<uint64_t>(date_time);
  if (oru::Failed(add(&value, 0, minutes, 0))) return date_time;
  return static_cast<int64_t>(value);
}

oru::result_t AutoUpdate::ReadUpdaterProfile(cProfileInfo* profile) {
  return logic_tm::GetProfileInfo(locator(), auto_update::kUpdaterProfile, profile);
}

oru::result_t AutoUpdate::WriteUpdaterProfile(cProfileInfo* profile) {
  return logic_tm::SetProfileInfo(locator(), auto_update::kUpdaterProfile, profile);
}

bool AutoUpdate::IsUpdaterRunning() {
  bl_lib::IProductSyncData* sync = GetOptionalInterfaceLazy(m_sync);
  if (sync == nullptr) return false;
  sync->Lock(false);
  const bool running = sync->GetData()->updaterRunning;
  sync->Unlock();
  return running;
}

bool AutoUpdate::SavesBatteryOnBattery() {
  bl_lib::IProductSyncData* sync = GetOptionalInterfaceLazy(m_sync);
  if (sync == nullptr) return false;
  sync->Lock(false);
  bool result = false;
  try {
    bl_lib::ProductSharedData* data = sync->GetData();
    const bool option = data->settingsHolder != nullptr && data->settingsHolder->settings != nullptr &&
                        BatterySavingOption(*data->settingsHolder->settings) != 0;
    result = option && platform_utils::IsWorkingOnBattery(locator());
  } catch (...) {
    sync->Unlock();
    throw;
  }
  sync->Unlock();
  return result;
}

void AutoUpdate::StartUpdater() {
  const updater_io_mode normal = updater_io_mode::NormalLevel;
  GetInterfaceLazy(m_controller)->StartUpdater(normal, 0);
}

constinit const product_platform::LogicRegistration kAutoUpdateRegistration = product_platform::DeclareLogic<
    AutoUpdate,
    product_platform::Requires<bl_lib::IProductLifeCycleState, IUpdateState, bl_lib::IProductState, IUpdateController>,
    product_platform::MayUse<IIdleService, IAVBasesInfoProvider2>>({.clsid = kAutoUpdateClassId});

}  // namespace updates
