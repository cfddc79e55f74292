// The computer's fitness for downloading and installing a new version, the
// schedules that retry the download and measure again, and the removal of
// the downloaded setup and of setup's logs.
#include <cstdio>
#include <utility>

#include "platform_utils/lenient_utf8.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "product_update/product_update.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "ui_bridge/public/trace_channels.h"
#include "win32/files/disk_space.h"
#include "win32/files/files.h"
#include "win32/processes/power.h"
#include "win32/registry/registry.h"
#include "win32/system/last_error.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update";
// Room the installation needs besides the setup itself.
constexpr uint64_t kSpareBytes = 0x1E000000;
constexpr uint8_t kBatteryUnknown = 255;
constexpr uint8_t kBatteryLowOrCritical = 2 | 4;
constexpr const char16_t* kRebootRequiredKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
constexpr win32::REGSAM kRead64 = 0x20119;
constexpr uint64_t kMinute = 600'000'000;
constexpr uint32_t kTracingChannel = 1;

}  // namespace

void ProductUpdate::CheckFreeSpace() {
  IPersistentValue* setup_size = Value("SetupSize");
  setup_size->Lock();
  const uint64_t required = setup_size->Get().get<uint64_t>() + kSpareBytes;
  setup_size->Unlock();
  const std::u16string root = ExpandVariable(u"%ProductRoot%");
  uint64_t available = 0;
  if (!win32::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) {
    ORU_TRACE(tracer(), 300, << "Check free space failed, res: " << oru::detail::HexValue32{static_cast<uint32_t>(
                                    oru::windows::ResultFromLastError())});
    return;
  }
  const bool enough = required <= available;
  ORU_TRACE(tracer(), 700, << "Has free " << required << " bytes: " << (enough ? "yes" : "no"));
  m_conditions.enoughFreeSpace = enough;
}

void ProductUpdate::CheckBattery() {
  win32::SYSTEM_POWER_STATUS status{};
  if (!win32::GetSystemPowerStatus(&status)) {
    ORU_TRACE(tracer(), 700, << "Failed to get battery flags: " << oru::detail::HexValue32{static_cast<uint32_t>(
                                    oru::windows::ResultFromLastError())});
    m_conditions.batteryLow = false;
    return;
  }
  const uint8_t flag = status.BatteryFlag;
  const bool low = flag != kBatteryUnknown && (flag & kBatteryLowOrCritical) != 0;
  char hex[4];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(flag));
  ORU_TRACE(tracer(), 700, << "Battery flags: " << hex << ", is low: " << low);
  m_conditions.batteryLow = low;
}

void ProductUpdate::CheckWindowsRebootPending() {
  win32::HKEY key = nullptr;
  const bool pending = win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kRebootRequiredKey, 0, kRead64, &key) == 0;
  if (pending) win32::RegCloseKey(key);
  m_conditions.windowsRebootPending = pending;
  ORU_TRACE(tracer(), 700,
            << "Windows reboot pending: " << pending << ", should wait: " << m_waitForWindowsReboot.load());
}

bool ProductUpdate::CanStartDownload() {
  return !m_conditions.paidNetwork && !m_conditions.silentBalloonMode && m_conditions.enoughFreeSpace;
}

bool ProductUpdate::CanStartInstall() {
  bool reboot_scheduled = false;
  if (IRebootManager* manager = m_services.rebootManager; manager != nullptr) {
    reboot_scheduled = manager->IsOsRebootRequested() || manager->IsServiceRestartScheduled();
  }
  ORU_TRACE(tracer(), 700, << "Reboot scheduled: " << reboot_scheduled);
  const Conditions& c = m_conditions;
  return !c.updaterRunning && !c.migrationRunning && !c.batteryLow &&
         (!c.windowsRebootPending || !m_waitForWindowsReboot) && c.enoughFreeSpace && !reboot_scheduled &&
         c.installAllowed;
}

void ProductUpdate::StartDistributiveDownload() {
  const std::shared_ptr<IProductUpdateTask> task = GetDownloadTask();
  if (!task) throw oru::ResultCodeException(kSource, __LINE__, oru::eNotFound, u"No download task");
  const std::u16string url = GetText("DistributiveUrl");
  task->StartDownload(oru::string16_t(url.c_str()), GetFlag("IsSetupDownloaded"), m_isBetaProduct);
}

void ProductUpdate::ScheduleReloadDistributive() {
  const ProductUpdateScheduleParams params =
      ProductUpdateSchedules::InitScheduleParams(kReloadDistributiveScheduleName, GetProductUpdateStartDelay());
  Schedule schedule(kReloadDistributiveScheduleId, params.name.c_str());
  ProductUpdateSchedules::ApplyScheduleParams(params, schedule);
  schedule.StartAfter((IsProductUpdateTest() ? 1 : 180) * kMinute);
  const oru::result_t rc = m_services.scheduler != nullptr ? m_services.scheduler->Add(schedule) : oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::ResultCodeException(kSource, 2083, rc);
}

void ProductUpdate::ScheduleUpdSysState() {
  if (m_services.scheduler == nullptr) return;
  const uint64_t period = (IsProductUpdateTest() ? 1 : 60) * kMinute;
  Schedule schedule(kUpdSysStateScheduleId, kUpdSysStateScheduleName);
  schedule.StartAfter(period).SetRepeatPeriod(period);
  // Not checked: without it the machine waits for its next event.
  m_services.scheduler->Add(schedule);
}

void ProductUpdate::RemoveDistributive() {
  oru::string16_t path(ExpandVariable(u"%Temp%").c_str());
  oru::filesystem::PathAppend(path, "Setup");
  if (win32::GetFileAttributesW(path.c_str()) == win32::INVALID_FILE_ATTRIBUTES) return;
  oru::string16_t extended;
  oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(path, extended);
  if (oru::Succeeded(rc)) rc = error_report::RemoveDirectoryRecursive(extended);
  ORU_TRACE(tracer(), 700,
            << "Removed distr, path: " << platform_utils::LenientUtf8(std::u16string(path.c_str(), path.size())).c_str()
            << ", res: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
}

void ProductUpdate::RemoveInstallationLogs() {
  ITraceChannels* raw = nullptr;
  const oru::result_t got = oru::GetInterface<ITraceChannels>(m_services.locator, &raw);
  const oru::objptr_t<ITraceChannels> channels(raw);
  if (oru::Failed(got) || !channels) {
    throw oru::GetInterfaceException(ITraceChannels::iid, kSource, __LINE__, oru::Failed(got) ? got : oru::eNoInterface);
  }
  uint32_t value = 0;
  bool enabled = false;
  if (oru::Failed(channels->GetChannelState(kTracingChannel, &value, &enabled))) enabled = false;
  ORU_TRACE(tracer(), 700, << "Tracing enabled: " << enabled);
  std::vector<std::u16string> logs;
  {
    std::lock_guard lock(m_installationLogsLock);
    logs.swap(m_installationLogs);
  }
  if (enabled) return;
  for (const std::u16string& log : logs) {
    const oru::result_t rc =
        win32::DeleteFileW(log.c_str()) ? oru::sOk : oru::windows::ResultFromLastError();
    ORU_TRACE(tracer(), 700, << "Remove " << platform_utils::LenientUtf8(log).c_str()
                             << ", result: " << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
  }
}

void ProductUpdate::AddInstallationLogs(const std::vector<std::u16string>& paths) {
  std::lock_guard lock(m_installationLogsLock);
  m_installationLogs.insert(m_installationLogs.end(), paths.begin(), paths.end());
}

std::vector<std::u16string> ProductUpdate::installationLogs() {
  std::lock_guard lock(m_installationLogsLock);
  return m_installationLogs;
}

}  // namespace bl::product_update
