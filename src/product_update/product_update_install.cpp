// Starting setup silently and its later attempts, the shutdown block while
// it runs, the judgement of setup's result (retry, balloon, error report),
// the finish of a successful first stage, and the upgrade's success after
// the restart into the new version.
#include <cstddef>
#include <utility>

#include "core/lifecycle/product_state.h"
#include "core/public/balloon_queue.h"
#include "edition/public/format_file_time.h"
#include "platform_utils/lenient_utf8.h"
#include "platform_utils/win32_utils.h"
#include "product_update/product_update.h"
#include "product_update/public/error_report.h"
#include "product_update/public/network_task_settings.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/public/resource_protection.h"
#include "product_update/public/setup_result_balloon.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "win32/processes/working_set.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace bl::product_update {

constinit const oru::SerFieldDescriptor kSetupResultBalloonFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "errorCategory", 0, ORU_SER_OFFSET_SIZE(SetupResultBalloon, errorCategory)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(SetupResultBalloon, "SetupResultBalloon", kSetupResultBalloonFields);

namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update";
constexpr uint32_t kIdsWriteLine = 2424;
constexpr uint64_t kMinute = 600'000'000;
constexpr uint64_t kStartInstallDelay = 30 * kMinute;
// 182 days in 100-ns units.
constexpr uint64_t kErrorReportPeriod = 157'248'000'000'000;
constexpr uint64_t kNoTime = ~uint64_t{0};
constexpr uint32_t kLastKnownCategory = 12;
constexpr uint32_t kCategoryUnknown = 9;
constexpr uint32_t kCategoryNeverRetried = 10;
constexpr const char* kIdsProfile = "ids";
constexpr const char* kForceUpdateNeedReboot = "ProductForceUpdateNeedReboot";
constexpr oru::result_t kNotImplemented = static_cast<oru::result_t>(0x80000043);

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

// Null when the locator has none.
template <class I>
oru::objptr_t<I> Find(oru::IServiceLocator* locator) {
  I* raw = nullptr;
  if (oru::GetInterface<I>(locator, &raw) < 0) raw = nullptr;
  return oru::objptr_t<I>(raw);
}

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

void ProductUpdate::StartSilentInstall() {
  RunOnExecutor([this] { BlockShutdown(); });
  EnableUpdaterAp(false);
  m_statistics.AddStatisticsEvent(kSetupStarted, 0, 0, GetUInt32("AppIdTo"), u"");
  ResetDownloadTask();
  if (const auto preparation = Find<ISilentInstallPreparation>(m_services.locator)) {
    preparation->PrepareSilentInstall();
  }
  const std::shared_ptr<IProductUpdateTask> task = GetDownloadTask();
  if (!task) {
    // The machine waits for the start's answer: without a task it is a
    // failed start.
    ORU_TRACE(tracer(), 300, << "No download task to start setup");
    m_setupEvents.OnInstallationStartFailed(oru::eNotFound);
    return;
  }
  const bool product_setting_set = m_services.isProductSettingSet && m_services.isProductSettingSet();
  // The content id reaches setup's command line only as a GUID text.
  task->StartInstallation(GetFlag("UsePPCSSettingsFromInstalledVersion"),
                          oru::string16_t(GetText("ContentId").c_str()), product_setting_set, m_isBetaProduct);
}

void ProductUpdate::ScheduleStartInstall() {
  m_schedules.RemoveAllSchedules();
  const ProductUpdateScheduleParams params =
      ProductUpdateSchedules::InitScheduleParams(kStartInstallScheduleName, GetProductUpdateStartDelay());
  Schedule schedule(kStartInstallScheduleId, params.name.c_str());
  ProductUpdateSchedules::ApplyScheduleParams(params, schedule);
  schedule.StartAfter(IsProductUpdateTest() ? kMinute : kStartInstallDelay);
  // Not checked: a lost schedule is made again at the next start.
  if (m_services.scheduler != nullptr) m_services.scheduler->Add(schedule);
}

void ProductUpdate::BlockShutdown() {
  {
    std::lock_guard lock(m_shutdownLock);
    if (m_shutdownBlockage) return;
  }
  oru::objptr_t<IShutdownBlockage> blockage;
  const auto blocker = Find<IShutdownBlocker>(m_services.locator);
  const oru::result_t rc =
      blocker ? blocker->Block(blockage.put(), ShutdownBlockReason::UpdateProduct) : oru::eNoInterface;
  if (oru::Failed(rc) || !blockage) {
    ORU_TRACE(tracer(), 300, << "Failed to block shutdown");
    return;
  }
  std::lock_guard lock(m_shutdownLock);
  if (!m_shutdownBlockage) m_shutdownBlockage = std::move(blockage);
}

void ProductUpdate::ReleaseShutdownBlock() {
  oru::objptr_t<IShutdownBlockage> released;
  {
    std::lock_guard lock(m_shutdownLock);
    released = std::move(m_shutdownBlockage);
  }
}

uint32_t ProductUpdate::NormalizeErrorCategory(uint32_t raw) {
  if (raw <= kLastKnownCategory) return raw;
  ORU_TRACE(tracer(), 300, << "Unknown setup::ErrorCategory: " << static_cast<int32_t>(raw));
  return kCategoryUnknown;
}

bool ProductUpdate::CanRetryInstall(const Event::InstallFinished& result) {
  if (result.category == kCategoryNeverRetried) return false;
  if (result.retriable) return true;
  IPersistentValue* count = Value("InstallRetryCount");
  count->Lock();
  const int32_t left = count->Get().get<int32_t>();
  count->Unlock();
  return left > 0;
}

void ProductUpdate::ShowSetupResultBalloon(const Event::InstallFinished& result) {
  if (!result.showBalloon) return;
  const uint32_t category = NormalizeErrorCategory(result.category);
  ORU_TRACE(tracer(), 700, << "Show balloon, id: " << kSetupResultBalloonId << ", err cat: " << category);
  const auto queue = Find<bl_lib::IBalloonQueue>(m_services.locator);
  const auto allocator = Find<oru::IAllocator>(m_services.locator);
  if (!queue || !allocator) {
    ORU_TRACE(tracer(), 300, << "No balloon queue, the balloon is not shown");
    return;
  }
  bl_lib::BalloonInfo balloon;
  balloon.notificationType = kSetupResultBalloonId;
  balloon.payload.clone_from(SetupResultBalloon{category}, allocator.get());
  balloon.displayType = 1;
  queue->AddBalloon(balloon, nullptr);
}

void ProductUpdate::CreateErrorReportIfDue() {
  IPersistentValue* created = Value("LastErrorReportCreated");
  created->Lock();
  const uint64_t last = created->Get().get<oru::variant_t::date_time_t>().count;
  created->Unlock();
  const uint64_t now = NowUtc();
  const bool set = last != kNoTime;
  const bool long_ago = set && now > last && now - last > kErrorReportPeriod;
  if (set) {
    ORU_TRACE(tracer(), 700,
              << "Last error report time: " << platform_utils::LenientUtf8(edition::FormatFileTime(last)).c_str());
    ORU_TRACE(tracer(), 700, << "Is >182: " << long_ago);
  } else {
    ORU_TRACE(tracer(), 700, << "Last error report time: null");
  }
  const std::vector<std::u16string> logs = installationLogs();
  if (logs.empty()) return;
  if (set && !long_ago) return;
  if (!ShouldSendRandom()) return;
  const auto report = Find<IErrorReport>(m_services.locator);
  if (!report) {
    ORU_TRACE(tracer(), 300, << "No error report, none is made");
    return;
  }
  SetValue("LastErrorReportCreated", oru::variant_t(oru::variant_t::date_time_t{now}));
  oru::vector_t<oru::string16_t> list;
  for (const std::u16string& log : logs) list.push_back(oru::string16_t(log.c_str()));
  report->Start(list, kUpdateErrorReport);
}

void ProductUpdate::FlushRegistry() {
  if (const oru::result_t rc = win32_utils::EnablePrivilege(u"SeIncreaseQuotaPrivilege"); oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "FlushRegistry: Enable privilege failed, err: "
                             << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
  }
  if (const win32::LSTATUS rc = win32::RegFlushKey(win32::HKEY_LOCAL_MACHINE); rc != 0) {
    ORU_TRACE(tracer(), 300, << "FlushRegistry: FlushRegKey failed, err: " << rc);
  }
  constexpr size_t kFlushAll = ~size_t{0};
  if (!win32::SetSystemFileCacheSize(kFlushAll, kFlushAll, 0)) {
    ORU_TRACE(tracer(), 300, << "FlushRegistry: Flush system file cache failed, err: " << win32::GetLastError());
  }
}

void ProductUpdate::DisableIdsProfile() {
  cNetworkTaskSettings settings;
  const oru::result_t read =
      m_services.getProfileSettings ? m_services.getProfileSettings(kIdsProfile, &settings) : kNotImplemented;
  if (oru::Succeeded(read) && settings.enabled != 0) {
    settings.enabled = 0;
    const oru::result_t written =
        m_services.setProfileSettings ? m_services.setProfileSettings(kIdsProfile, &settings) : kNotImplemented;
    if (oru::Failed(written)) {
      oru::detail::TraceFailedSucceededCheck(
          Tracer(), kSource, kIdsWriteLine, "GetLogicEnvironment().GetTM()->SetProfileInfo(\"ids\", &idsSettings, 0, 0)",
          written);
      return;
    }
  }
  ORU_TRACE(tracer(), 700, << "mvids disabled");
}

void ProductUpdate::SetForceUpdateNeedReboot() {
  if (m_services.productState == nullptr) {
    ORU_TRACE(tracer(), 300, << "No product state to raise " << kForceUpdateNeedReboot);
    return;
  }
  try {
    ProductStateWriterGuard writer(m_services.productState);
    writer->SetState(kForceUpdateNeedReboot, 1);
  } catch (...) {
    // The first stage's other steps still run.
    oru::ManageException(Tracer(), "SetForceUpdateNeedReboot: ");
  }
}

void ProductUpdate::SetForceUpdateInProgress(bool in_progress) {
  SetValue("IsForceUpdateInProgress", oru::variant_t(oru::string16_t(in_progress ? u"1" : u"0")));
}

void ProductUpdate::NotifySetupFinished() {
  if (const auto drivers = Find<IDriversInstallation>(m_services.locator)) drivers->OnSetupFinished();
}

void ProductUpdate::RemoveSetupResults() {
  oru::IServiceLocator* host = bv_oru::GetHostServiceLocator();
  MakeProductTypeUpdateKey(host).RemoveNode();
  MakeProductUpdateKey(host).RemoveNode();
}

void ProductUpdate::EnableUpdaterAp(bool enable) {
  if (m_services.patchesSwitch != nullptr) m_services.patchesSwitch->EnableAp(enable);
}

void ProductUpdate::DecideUpgradeSuccess() {
  if (GetUInt32("ShouldShowUpgradeSuccess") != 0) return;
  SetupResult result;
  const bool read = ReadSetupResult(MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()), &result) >= 0;
  SetUpgradeSuccessState(!read || result.category != 0 ? 2 : (ShouldShowNewAgreements() ? 1 : 3));
}

void ProductUpdate::SetUpgradeSuccessState(uint32_t value) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    SetValue("ShouldShowUpgradeSuccess", oru::variant_t(value));
  }
  m_statistics.SendStatistics(false);
}

}  // namespace bl::product_update
