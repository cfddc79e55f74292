#include "diagnostics/startup_mode.h"

#include "core/framework/logic_declaration.h"
#include "diagnostics/public/hips_control.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace diagnostics {

namespace {

using bl_lib::IDelayedStartupEvents;
using bl_lib::IHostServiceControl;
using bl_lib::IProductGoingToStopEvents;
using bl_lib::IProductSettingsChangedEvents;
using bl_lib::IProductSettingsSetEvents;
using oru::detail::CheckLocation;

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr int32_t kServiceControlLine = 43;
constexpr int32_t kSetAutoStartModeLine = 45;
constexpr uint32_t kHipsLine = 88;

// The retry runs first 60 s after it is added, then every 60 s.
constexpr uint64_t kRetryDelay = 600'000'000;  // 100-ns units
constexpr uint32_t kRetryPeriodSeconds = 60;

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The settings record an event delivered, when it is one of the product's.
const cBLBaseSettings* ProductSettings(const cSerializable* settings) {
  if (settings == nullptr || !settings->IsBasedOn(cBLBaseSettings::eIID)) return nullptr;
  return static_cast<const cBLBaseSettings*>(settings);
}

class SyncReadLock {
 public:
  explicit SyncReadLock(bl_lib::IProductSyncData* data) : m_data(data) { m_data->Lock(false); }
  ~SyncReadLock() { m_data->Unlock(); }
  SyncReadLock(const SyncReadLock&) = delete;
  SyncReadLock& operator=(const SyncReadLock&) = delete;

 private:
  bl_lib::IProductSyncData* m_data;
};

// The line each creation subscription's check names.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    if constexpr (std::is_same_v<E, bl_lib::IDelayedStartupEvents>) {
      oru::CheckResult(result, kStartupModeSource, 20);
    } else if constexpr (std::is_same_v<E, bl_lib::IProductGoingToStopEvents>) {
      oru::CheckResult(result, kStartupModeSource, 21);
    } else if constexpr (std::is_same_v<E, bl_lib::IProductSettingsSetEvents>) {
      oru::CheckResult(result, kStartupModeSource, 22);
    } else if constexpr (std::is_same_v<E, bl_lib::IProductSettingsChangedEvents>) {
      oru::CheckResult(result, kStartupModeSource, 23);
    } else {
      static_assert(std::is_same_v<E, bl::ISchedulerEvents>);
      oru::CheckResult(result, kStartupModeSource, 24);
    }
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kStartupModeRegistration =
    product_platform::DeclareLogic<StartupMode, product_platform::Requires<bl::IScheduler, bl_lib::IProductState>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kStartupModeClassId});

StartupMode::StartupMode(product_platform::LogicContext* context) : LogicImpl(context, "StartupMode") {}

void StartupMode::AcquireDependencies() {
  Scheduler();
  ProductState();
}

bl::IScheduler* StartupMode::Scheduler() { return GetInterfaceLazy(m_scheduler); }
bl_lib::IProductState* StartupMode::ProductState() { return GetInterfaceLazy(m_product_state); }
bl_lib::IProductSyncData* StartupMode::SyncData() { return GetInterfaceLazy(m_sync_data); }

oru::result_t StartupMode::UpdateStartupMode() {
  try {
    bool auto_start = false;
    {
      bl_lib::IProductSyncData* data = SyncData();
      if (data == nullptr) throw oru::ResultCodeException(kStartupModeSource, 36, oru::eUnexpected);
      SyncReadLock lock(data);
      const bl_lib::SettingsHolder* holder = data->GetData()->settingsHolder;
      if (holder == nullptr || holder->settings == nullptr) {
        throw oru::ResultCodeException(kStartupModeSource, 39, oru::eUnexpected);
      }
      auto_start = AutoStartOf(*holder->settings) != 0;
    }
    ORU_TRACE(tracer(), 700, << "Updating startup mode, autostart (" << BoolText(auto_start) << ")");

    oru::objptr_t<IHostServiceControl> control;
    oru::result_t rc = locator()->GetInterface(IHostServiceControl::iid, 0, control.put_void());
    if (oru::Succeeded(rc) && !control) rc = oru::eUnexpected;
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(tracer(),
                                     CheckLocation{kStartupModeSource, kServiceControlLine,
                                                   "oru::GetInterface(GetServiceLocator(), serviceControl.Ref())",
                                                   kSucceeded},
                                     rc);
      return rc;
    }
    rc = control->SetAutoStartMode(auto_start);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(
          tracer(),
          CheckLocation{kStartupModeSource, kSetAutoStartModeLine, "serviceControl->SetAutoStartMode(autoStart)",
                        kSucceeded},
          rc);
      return rc;
    }
    ORU_TRACE(tracer(), 700, << "Updating startup mode succeeded");
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void StartupMode::ScheduleRetry() {
  try {
    bl::Schedule schedule(kStartupRetryScheduleId, kStartupRetryScheduleName);
    schedule.StartAfter(kRetryDelay).ClearWord10();
    if (schedule.record() != nullptr) schedule.record()->period_seconds = kRetryPeriodSeconds;
    Scheduler()->Add(schedule);
  } catch (...) {
    ManageCurrentException();
  }
}

void StartupMode::CancelRetry() {
  try {
    Scheduler()->Remove(kStartupRetryScheduleId);
  } catch (...) {
    ManageCurrentException();
  }
}

void StartupMode::SetHipsOfflineControl(bool enabled) {
  try {
    oru::objptr_t<IHipsServiceStateController> hips;
    if (oru::Failed(locator()->GetInterface(IHipsServiceStateController::iid, 0, hips.put_void())) || !hips) return;
    oru::CheckResult(hips->SetOfflineControl(enabled), kStartupModeSource, kHipsLine);
    ORU_TRACE(tracer(), 700, << "Hips offline control is set to " << BoolText(enabled));
  } catch (...) {
    ManageCurrentException();
  }
}

void StartupMode::SetNotAutoRun(bool raised) {
  try {
    bl::ProductStateWriterGuard writer(ProductState());
    if (raised) {
      writer->SetState(kProductNotAutoRunState, bl_lib::kStateReportIfNew);
    } else {
      writer->ResetState(kProductNotAutoRunState);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

void StartupMode::OnDelayedStartup() {
  m_started = 1;
  ExecuteAsync([this] { UpdateStartupMode(); });
}

void StartupMode::OnSettingsSet(const cBLSettings* settings) {
  if (settings == nullptr) return;
  const uint32_t auto_start = AutoStartOf(*settings);
  if (auto_start == 0) SetNotAutoRun(true);
  SetHipsOfflineControl(auto_start != 0);
}

void StartupMode::OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) {
  const cBLBaseSettings* before = ProductSettings(old_settings);
  const cBLBaseSettings* after = ProductSettings(new_settings);
  if (before == nullptr || after == nullptr) return;
  const uint32_t auto_start = AutoStartOf(*after);
  if (AutoStartOf(*before) == auto_start) return;
  ExecuteAsync([this] {
    if (oru::Succeeded(UpdateStartupMode())) {
      CancelRetry();
    } else {
      ScheduleRetry();
    }
  });
  SetNotAutoRun(auto_start == 0);
  SetHipsOfflineControl(auto_start != 0);
}

void StartupMode::OnSchedule(uint32_t id) {
  if (id != kStartupRetryScheduleId) return;
  const oru::result_t rc = UpdateStartupMode();
  if (oru::Succeeded(rc)) {
    CancelRetry();
    return;
  }
  ORU_TRACE(tracer(), 300,
            << "Updating startup mode failed (" << oru::detail::HexValue32(rc) << "), waiting another minute...");
}

void StartupMode::OnProductGoingToStop() { PerformScheduledUpdate(); }

oru::result_t StartupMode::PerformScheduledUpdate() {
  try {
    ORU_TRACE(tracer(), 700, << "PerformScheduledUpdate");
    if (m_started.load() != 0) {
      // A schedule that is not there counts as removed.
      const oru::result_t rc = Scheduler()->Remove(kStartupRetryScheduleId);
      if (oru::Failed(rc) && rc != oru::eNotFound) return rc;
    }
    ORU_TRACE(tracer(), 700, << "Call UpdateStartupMode on StartupMode::PerformScheduledUpdate");
    CancelRetry();
    return UpdateStartupMode();
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace diagnostics
