#include "core/first_start/os_upgrade.h"

#include <mutex>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace bl_lib {

constinit const oru::SerFieldDescriptor kSystemAuditBaseReportFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "reportCode", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, reportCode)),
    oru::SerField(oru::ser_type::kUInt32, "ReportKind", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, reportKind)),
    oru::SerField(oru::ser_type::kUInt64, "reserved1", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, reserved1)),
    oru::SerField(oru::ser_type::kDateTime, "time", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, time)),
    oru::SerField(oru::ser_type::kUInt32, "InitiatorApplicationKind", 0,
                  ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, initiatorApplicationKind)),
    oru::SerField(oru::ser_type::kUInt64, "initiatorProcessId", 0,
                  ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, initiatorProcessId)),
    oru::SerField(oru::ser_type::kString16, "applicationFileName", 0,
                  ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, applicationFileName)),
    oru::SerField(oru::ser_type::kString16, "applicationFolder", 0,
                  ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, applicationFolder)),
    oru::SerField(oru::ser_type::kString16, "applicationVersion", 0,
                  ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, applicationVersion)),
    oru::SerField(oru::ser_type::kString16, "userName", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, userName)),
    oru::SerField(oru::ser_type::kUInt32, "reserved2", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, reserved2)),
    oru::SerField(oru::ser_type::kUInt64, "reserved3", 0, ORU_SER_OFFSET_SIZE(SystemAuditBaseReport, reserved3)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(SystemAuditBaseReport, "SystemAuditBaseReport", kSystemAuditBaseReportFields);

constinit const oru::SerFieldDescriptor kOsUpgradeBalloonParamsFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "value", 0, ORU_SER_OFFSET_SIZE(OsUpgradeBalloonParams, value)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(OsUpgradeBalloonParams, "OsUpgradeBalloonParams", kOsUpgradeBalloonParamsFields);

namespace {

constexpr const char* kOsUpgradeSource = "tolvan/zad_platform/src/bl_lib/logic/os_upgrade";
constexpr uint32_t kLineNoInterface = 40;
constexpr uint32_t kLineFlagWrite = 60;
constexpr uint32_t kLineRebootCounter = 65;
constexpr uint32_t kLineAdaptation = 70;
constexpr uint32_t kLineReport = 75;
constexpr uint32_t kLineBalloon = 80;
constexpr uint32_t kLineReportDescriptor = 90;

const char* YesNo(bool value) { return value ? "yes" : "no"; }

template <class I>
I* Required(I* found) {
  if (found == nullptr) throw oru::GetInterfaceException(I::iid, kOsUpgradeSource, kLineNoInterface, oru::eNoInterface);
  return found;
}

void CheckWrite(oru::result_t rc) { oru::CheckResult(rc, kOsUpgradeSource, kLineFlagWrite); }

}  // namespace

constinit const LogicRegistration kOsUpgradeRegistration = product_platform::DeclareLogic<
    OsUpgrade,
    product_platform::Requires<IProductLifeCycleState, bl::IPersistentStorage, IBalloonQueue, IRebootCounters>,
    product_platform::MayUse<ISystemAdaptation, IReportWriter>>({.clsid = kOsUpgradeClassId});

OsUpgrade::OsUpgrade(product_platform::LogicContext* context) : LogicImpl(context, "OsUpgrade") {}

template <class I>
I* OsUpgrade::HostInterface(product_platform::InterfaceSlot<I>& slot) {
  return slot.GetOrFetch([this]() -> I* {
    I* found = nullptr;
    if (oru::GetInterface<I>(locator(), &found) < 0) return nullptr;
    return found;
  });
}

void OsUpgrade::EnsureFlags() {
  if (m_flags_made) return;
  bl::IPersistentStorage* storage = Required(GetInterfaceLazy(m_storage));
  m_adaptation_done.Create(storage, kOsUpgradeNodeName, "SilentAdaptationDone", false, tracer());
  m_show_limited.Create(storage, kOsUpgradeNodeName, "ShouldShowLimitedNotification", false, tracer());
  m_was_supported.Create(storage, kOsUpgradeNodeName, "IsSystemSupported", false, tracer());
  m_flags_made = true;
}

bool OsUpgrade::IsLimitedNotificationCleared() {
  std::lock_guard lock(state_lock());
  EnsureFlags();
  return !m_show_limited.Get();
}

oru::result_t OsUpgrade::ClearLimitedNotification() {
  try {
    std::lock_guard lock(state_lock());
    EnsureFlags();
    CheckWrite(m_show_limited.Set(false));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void OsUpgrade::SetAuditReportEnabled(bool enabled) {
  std::lock_guard lock(state_lock());
  m_audit_report_enabled = enabled;
}

bool OsUpgrade::QuerySupported() {
  ISystemSupportInfo* raw = nullptr;
  if (oru::GetInterface<ISystemSupportInfo>(locator(), &raw) < 0 || raw == nullptr) return true;
  const oru::objptr_t<ISystemSupportInfo> support(raw);
  uint32_t flags = 0;
  // A host that cannot tell is taken at its word that nothing changed.
  if (support->GetSupportFlags(&flags) < 0) return true;
  return (flags & 3) != 0;
}

void OsUpgrade::RunAuditStep() {
  if (!m_audit_report_enabled) return;
  if (IReportWriter* writer = HostInterface(m_reports)) {
    SystemAuditBaseReport report;
    report.reportCode = kOsUpgradeAuditEventCode;
    report.reportKind = 3;
    win32::FILETIME now{};
    win32::GetSystemTimeAsFileTime(&now);
    report.time = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    const oru::SerObjDescriptor* descriptor = nullptr;
    oru::FindDescriptorBySerId(locator(), kSystemAuditBaseReportSerId, &descriptor);
    // Our record goes out only under a descriptor of its own size.
    oru::Check(descriptor != nullptr && descriptor->size == sizeof(SystemAuditBaseReport), kOsUpgradeSource,
               kLineReportDescriptor);
    ORU_TRACE(tracer(), 700, << "SystemAuditBaseReport notification. WriteReport");
    oru::CheckResult(writer->WriteReport(oru::anydescrptr_holder_t<>(&report, descriptor, nullptr)), kOsUpgradeSource,
                     kLineReport);
    return;
  }
  IBalloonQueue* balloons = Required(GetInterfaceLazy(m_balloons));
  OsUpgradeBalloonParams params;
  ToastParams toast;
  toast.displayMode = kToastGhost;
  const oru::anydescrptr_holder_t<> holder(&params, oru::SerObjDescriptorImpl<OsUpgradeBalloonParams>::GetDescriptor(),
                                           nullptr);
  oru::CheckResult(balloons->ShowBalloon(kOsUpgradeBalloonId, holder, nullptr, toast), kOsUpgradeSource, kLineBalloon);
}

oru::result_t OsUpgrade::OnObjectInitDone() {
  try {
    std::lock_guard lock(state_lock());
    const bool supported = QuerySupported();
    EnsureFlags();
    const bool was_supported = m_was_supported.Get();
    const bool adaptation_done = m_adaptation_done.Get();
    uint32_t start_kind = 0;
    Required(GetInterfaceLazy(m_life_cycle))->GetStartKind(&start_kind);
    const bool first_start = start_kind == kStartKindFirstStart;

    const bool show_limited = m_show_limited.Get();
    ORU_TRACE(tracer(), 700,
              << "Is system supported: " << YesNo(supported) << ", was system supported: " << YesNo(was_supported)
              << ", limited notification required: " << YesNo(show_limited)
              << ", is adaptation done: " << YesNo(adaptation_done)
              << ", is first start after install: " << YesNo(first_start));

    if (adaptation_done) {
      // A counter left unreset keeps the adaptation for the next start.
      oru::CheckResult(Required(GetInterfaceLazy(m_reboots))->SetRebootsSinceInstall(0), kOsUpgradeSource,
                       kLineRebootCounter);
      if (ISystemAdaptation* adaptation = HostInterface(m_adaptation)) {
        oru::CheckResult(adaptation->OnAdaptationDone(), kOsUpgradeSource, kLineAdaptation);
      }
      CheckWrite(m_adaptation_done.Set(false));
      if (supported) {
        RunAuditStep();
        CheckWrite(m_show_limited.Set(false));
      } else {
        CheckWrite(m_show_limited.Set(true));
      }
    } else if (first_start || supported) {
      if (supported) CheckWrite(m_show_limited.Set(false));
    } else if (was_supported) {
      // Support was lost since the last start.
      CheckWrite(m_show_limited.Set(true));
    }
    CheckWrite(m_was_supported.Set(supported));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace bl_lib
