#include "updates/bases_health_monitor.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "common/path_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "updates/task_manager_helpers.h"
#include "win32/system/clock.h"

namespace updates {

namespace {

constexpr const char* kNode = "BasesHealthMonitor";
constexpr const char* kBasesCorrupted = "BasesCorrupted";
constexpr const char* kProtection = "Protection";
constexpr uint32_t kPowerSubscriptionLine = 70;
constexpr uint64_t kNever = ~uint64_t{0};

uint64_t Now() { return ::win32::GetClock().SystemTimeAsFileTime(); }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool IsTask(const cStringObj& text, const char16_t* name) {
  const size_t length = std::char_traits<char16_t>::length(name);
  return text.data != nullptr && text.length == length &&
         std::char_traits<char16_t>::compare(text.data, name, length) == 0;
}

}  // namespace

BasesHealthMonitor::BasesHealthMonitor(product_platform::LogicContext* context)
    : LogicImpl(context, "BasesHealthMonitor") {
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage_slot);
  if (storage == nullptr) throw oru::CheckFailedException(kBasesHealthMonitorSource, 60);
  m_bases_state.Create(storage, kNode, "BasesState", 1u, tracer());
  m_product_fail_count.Create(storage, kNode, "ProductFailCount", 0u, tracer());
  m_update_fail_count.Create(storage, kNode, "UpdateFailCount", 0u, tracer());
  m_product_max_fail_count.Create(storage, kNode, "ProductMaxFailCount", 0u, tracer());
  m_update_max_fail_count.Create(storage, kNode, "UpdateMaxFailCount", 0u, tracer());
  m_update_min_hours.Create(storage, kNode, "UpdateMinHoursFailPeriod", 0u, tracer());
  m_first_update_fail_time.Create(storage, kNode, "FirstUpdateFailTime", kNever, tracer());
  m_protection_disabled.Create(storage, kNode, "IsDisableProfileProtection", false, tracer());
  m_product_fail_count.Set(m_product_fail_count.Get() + 1);
  LoadUpdatableParams();
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(
                       bl_lib::IPowerEvents::iid, bl_lib::IPowerEventsSubscription::iid,
                       static_cast<bl_lib::IPowerEvents*>(this)),
                   kBasesHealthMonitorSource, kPowerSubscriptionLine);
  // Without the host's feature events the sink simply hears nothing.
  static_cast<void>(SubscribeThrough<IFeatureAvailabilitySubscription>(
      IFeatureAvailabilityEvents::iid, IFeatureAvailabilitySubscription::iid,
      static_cast<IFeatureAvailabilityEvents*>(this)));
}

void BasesHealthMonitor::AcquireDependencies() {
  GetInterfaceLazy(m_controller);
  GetInterfaceLazy(m_reboot);
  GetInterfaceLazy(m_states);
  GetInterfaceLazy(m_legacy_sink);
}

void BasesHealthMonitor::LoadUpdatableParams() {
  try {
    const oru::string16_t folder = PathVariables::ExpandPath(*this, "%Data%");
    UpdatableSettingsReader reader(folder, tracer(), locator());
    BasesHealthMonitorParams read = m_params;
    // What was read before a failure stays.
    struct Keep {
      BasesHealthMonitorParams& from;
      BasesHealthMonitorParams& to;
      ~Keep() { to = from; }
    } keep{read, m_params};
    if (reader.ReadBasesHealthMonitorParams(read) < 0) return;
    std::string codes;
    for (const uint32_t code : read.criticalUpdateErrorCodes) {
      if (!codes.empty()) codes += ";";
      codes += Hex(code);
    }
    ORU_TRACE(tracer(), 700, << "Updatable parameters loaded. There is update bases result codes [" << codes
                             << "] marks as critical; updateMinHoursFailPeriod = " << read.updateMinHoursFailPeriod
                             << "; updateMaxFailCount = " << read.updateMaxFailCount
                             << "; productMaxFailCount = " << read.productMaxFailCount);
    if (m_product_max_fail_count.Get() != read.productMaxFailCount) {
      m_product_max_fail_count.Set(read.productMaxFailCount);
    }
    if (m_update_max_fail_count.Get() != read.updateMaxFailCount) m_update_max_fail_count.Set(read.updateMaxFailCount);
    if (m_update_min_hours.Get() != read.updateMinHoursFailPeriod) m_update_min_hours.Set(read.updateMinHoursFailPeriod);
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

oru::result_t BasesHealthMonitor::OnSystemShutdown() {
  m_product_fail_count.Set(0);
  return oru::sOk;
}

void BasesHealthMonitor::OnProductGoingToStop() { m_product_fail_count.Set(0); }

void BasesHealthMonitor::OnProductStarted(bool) {
  try {
    if (m_bases_state.Get() != 0) return;
    ORU_TRACE(tracer(), 700, << "Bases removed - start updater");
    m_bases_removed.exchange(true);
    m_first_update_fail_time.Set(kNever);
    {
      bl::ProductStateWriterGuard writer(GetInterfaceLazy(m_states));
      writer->SetState(kBasesCorrupted, 0);
    }
    SwitchProtection(false);
    const updater_io_mode normal = updater_io_mode::NormalLevel;
    const oru::result_t rc = GetInterfaceLazy(m_controller)->StartUpdater(normal, 0);
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "Check failed: Get<IUpdateController>()->StartUpdater(updater_io_mode::NormalLevel)"
                               << " (ORU_SUCCEEDED(_result)), result = " << oru::detail::MakeResultFormatter(rc));
    }
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

void BasesHealthMonitor::OnTmMessage(cSerializable* message) {
  const cProfileBase* record = AsTaskStateRecord(message);
  if (record == nullptr || !IsTask(record->sType, u"Updater")) return;
  const uint32_t state = record->state;
  const uint32_t code = TaskErrorCode(*record);
  if (state == kTaskStateRunning) {
    ORU_TRACE(tracer(), 700, << "Update bases started");
  } else if (state == kTaskStateCompleted) {
    ORU_TRACE(tracer(), 700, << "Update bases completed with result = " << oru::detail::MakeResultFormatter(code));
  } else if (state == kTaskStateFailed) {
    ORU_TRACE(tracer(), 700, << "Update bases failed with error = " << oru::detail::MakeResultFormatter(code));
  } else {
    ORU_TRACE(tracer(), 800, << "Update bases profile changed state to = " << state);
  }
  if (state != kTaskStateStopped && state != kTaskStateCompleted && state != kTaskStateFailed) return;
  try {
    const auto& critical = m_params.criticalUpdateErrorCodes;
    if (std::find(critical.begin(), critical.end(), code) != critical.end()) {
      const uint32_t count = m_update_fail_count.Get() + 1;
      m_update_fail_count.Set(count);
      const uint64_t now = Now();
      if (m_first_update_fail_time.Get() == kNever) m_first_update_fail_time.Set(now);
      const uint64_t first = m_first_update_fail_time.Get();
      ORU_TRACE(tracer(), 700, << "CriticalUpdateResultCode received = " << oru::detail::MakeResultFormatter(code)
                               << "; updateFailCount = " << count << "; firstUpdateFailTime = " << first);
      const uint64_t period = static_cast<uint64_t>(m_params.updateMinHoursFailPeriod) * kUnitsPerHour;
      if (count >= m_params.updateMaxFailCount && now - first >= period) {
        ExecuteAsync([this]() { RequestServiceRestart(); });
      }
      return;
    }
    if (state != kTaskStateCompleted) return;
    {
      bl::ProductStateWriterGuard writer(GetInterfaceLazy(m_states));
      writer->ResetState(kBasesCorrupted);
    }
    m_update_fail_count.Set(0);
    m_first_update_fail_time.Set(kNever);
    if (m_protection_disabled.Get()) SwitchProtection(true);
    m_bases_state.Set(1);
    if (m_bases_removed.exchange(false)) SendStatistics();
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

void BasesHealthMonitor::RequestServiceRestart() {
  ORU_TRACE(tracer(), 500, << "Bases will be deleted on restart service");
  const uint64_t now = Now();
  GetInterfaceLazy(m_reboot)->SetServiceRestartTime(&now);
}

void BasesHealthMonitor::SwitchProtection(bool on) {
  task_manager_helpers::SetProfileStateAsync(locator(), kProtection, on, [this, on](bool applied) {
    if (!applied) return;
    ORU_TRACE(tracer(), 700, << "Profile 'Protection' state async changed to " << (on ? "enabled" : "disabled"));
    m_protection_disabled.Set(!on);
  });
}

void BasesHealthMonitor::OnFeaturesChanged(const FeatureAvailability* features, size_t count) {
  if (features == nullptr || !m_protection_disabled.Get()) return;
  for (size_t i = 0; i < count; ++i) {
    if (std::string(features[i].name.c_str()) != kProtection || features[i].availability != 1) continue;
    ORU_TRACE(tracer(), 700, << "Feature 'Protection' is available. Resume profile 'Protection'");
    try {
      SwitchProtection(true);
    } catch (const std::exception&) {
      ManageCurrentException();
    }
    return;
  }
}

void BasesHealthMonitor::SendStatistics() {
  ORU_TRACE(tracer(), 700, << "SendStatistics");
  BasesRecoveryRecord record;
  record.code = kBasesRecoveryCode;
  record.kind = kBasesRecoveryKind;
  const LegacyRecordKey key{u"Updater", u"Updater"};
  oru::anyptr_holder_t holder;
  holder.value = &record;
  holder.serid = kBasesRecoveryRecordId;
  GetInterfaceLazy(m_legacy_sink)->OnRecordEvent(&key, holder);
}

constinit const product_platform::LogicRegistration kBasesHealthMonitorRegistration =
    product_platform::DeclareLogic<BasesHealthMonitor,
                                   product_platform::Requires<bl::IPersistentStorage, IUpdateController, IRebootManager,
                                                              bl_lib::IProductState, IRecordEventReceiver>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kBasesHealthMonitorClassId});

}  // namespace updates
