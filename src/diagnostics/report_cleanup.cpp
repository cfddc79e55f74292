#include "diagnostics/report_cleanup.h"

#include <algorithm>
#include <vector>

#include "common/environment_variables.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/system/clock.h"

namespace error_reporting {

namespace {

constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kUnitsPerDay = 24 * 3600 * kUnitsPerSecond;
constexpr uint64_t kMinute = 60 * kUnitsPerSecond;
constexpr uint64_t kOldReportAge = 7 * kUnitsPerDay;
constexpr uint64_t kGiB = 1'073'741'824;
constexpr int32_t kScheduleLine = 590;

uint64_t Now() { return win32::GetClock().SystemTimeAsFileTime(); }

bool Exists(const oru::string16_t& path) {
  uint32_t attributes = 0;
  return oru::filesystem::GetFileAttributes(path, attributes) >= 0;
}

// Last written more than 7 days ago; a file whose times cannot be read is kept.
bool OlderThanSevenDays(const oru::string16_t& path) {
  uint64_t creation = 0;
  uint64_t last_write = 0;
  uint64_t last_access = 0;
  if (error_report::GetFileTimes(path, creation, last_write, last_access) < 0) return false;
  const uint64_t now = Now();
  return now >= kOldReportAge && last_write < now - kOldReportAge;
}

// reports\<name of the CrashData sub-folder>: the dump the folder belongs to.
oru::string16_t DumpOf(const oru::string16_t& reports, const oru::string16_t& folder) {
  const char16_t* first = folder.data();
  const char16_t* last = first + folder.size();
  oru::string16_t dump = reports;
  oru::filesystem::PathAppend(dump, oru::string16_t(oru::filesystem::FindFileName(first, last), last).c_str());
  return dump;
}

}  // namespace

void ReportCleanup::ScheduleReportCleanup(bl::IScheduler& scheduler) {
  if (environment::GetVariableAsUIntByName(m_context, "RemoveOldReportFilesBySchedule", 1) != 1) return;
  const uint64_t days = environment::GetVariableAsUIntByName(m_context, "RemoveOldReportFilesPeriodDays", 1);
  bl::Schedule schedule(kRemoveOldReportFilesScheduleId, kRemoveOldReportFilesScheduleName);
  schedule.StartAfter(kMinute).SetRepeatPeriod(days * kUnitsPerDay);
  const oru::result_t rc = scheduler.Add(schedule);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(
        m_tracer,
        {kErrorReportingLogicSource, kScheduleLine,
         "Get<bl::IScheduler>()->Add( bl::Schedule(RemoveOldReportFilesScheduleId, "
         "\"RemoveOldReportFilesScheduleId\").StartAfter(oru::Minutes(1)).Every(oru::Days(periodDays)))",
         "ORU_SUCCEEDED(_result)"},
        rc);
  }
}

void ReportCleanup::RunScheduledCleanup() {
  ORU_TRACE(m_tracer, 700, << "Remove old dumps and traces by schedule...");
  CleanupTraces();
  static_cast<void>(RemoveReportFiles(&OlderThanSevenDays));
}

oru::result_t ReportCleanup::DeleteReportFile(const oru::string16_t& path) {
  const oru::result_t rc = error_report::DeleteFileSafely(path);
  ORU_TRACE(m_tracer, 700, << "Removed file [" << path << "] with result " << oru::detail::MakeResultFormatter(rc));
  return rc;
}

void ReportCleanup::CleanupTraces() {
  if (environment::GetVariableAsUIntByName(m_context, "CleanupTraces", 0) == 0) return;
  ORU_TRACE(m_tracer, 700, << "Cleanup traces...");
  std::vector<ReportFileInfo> traces;
  for (const ReportFileTypeEntry& entry : m_discovery.table()) {
    if (entry.type != report_file_type::Trace) continue;
    for (const ReportFileInfo& info : m_discovery.CollectReportFiles(entry, FirstOfFebruary2000())) {
      traces.push_back(info);
    }
  }
  const uint64_t threshold_days = environment::GetVariableAsUIntByName(m_context, "CleanupTracesThresholdDays", 1);
  const uint64_t now = Now();
  const uint64_t age = threshold_days * kUnitsPerDay;
  const uint64_t cutoff = now >= age ? now - age : 0;
  std::vector<ReportFileInfo> kept;
  for (const ReportFileInfo& trace : traces) {
    // A trace that cannot be deleted stays in the list and counts below.
    if (trace.lastWriteTime <= cutoff && DeleteReportFile(trace.path) >= 0) continue;
    kept.push_back(trace);
  }
  std::sort(kept.begin(), kept.end(),
            [](const ReportFileInfo& a, const ReportFileInfo& b) { return a.lastWriteTime > b.lastWriteTime; });
  const uint64_t limit =
      static_cast<uint64_t>(environment::GetVariableAsUIntByName(m_context, "CleanupTracesTotalSizeLimitGb", 0)) * kGiB;
  if (limit == 0) return;
  uint64_t total = 0;
  for (const ReportFileInfo& trace : kept) {
    if (total + trace.size < limit) {
      total += trace.size;
      continue;
    }
    ORU_TRACE(m_tracer, 700, << "Total traces size " << (total + trace.size) << " bytes reached limit of " << limit
                             << " bytes, remove file " << trace.path);
    if (DeleteReportFile(trace.path) < 0) total += trace.size;
  }
}

oru::result_t ReportCleanup::RemoveReportFiles(const PathPredicate& accept) {
  const oru::string16_t& folder = m_discovery.settings().reportsFolder;
  oru::result_t failure = oru::sOk;
  for (const ReportFileTypeEntry& entry : m_discovery.table()) {
    for (const oru::string16_t& path : error_report::ListFolderFiles(folder, entry.masks)) {
      if (!accept(path)) continue;
      const oru::result_t rc = DeleteReportFile(path);
      if (oru::Failed(rc)) failure = rc;
    }
  }
  const oru::result_t folders = RemoveCrashDataFolders(accept);
  return oru::Failed(folders) ? folders : failure;
}

oru::result_t ReportCleanup::RemoveCrashDataFolders(const PathPredicate& accept) {
  const oru::string16_t& reports = m_discovery.settings().reportsFolder;
  const oru::string16_t crash_data = error_report::MakeCrashDataFolderPath(reports);
  if (!Exists(crash_data)) {
    ORU_TRACE(m_tracer, 700, << "Folder " << crash_data << " does not exist");
    return oru::sOk;
  }
  oru::result_t result = oru::sOk;
  for (const oru::string16_t& folder : error_report::ListSubfolders(crash_data)) {
    if (!accept(folder)) continue;
    // The folder goes only with its dump.
    if (Exists(DumpOf(reports, folder))) continue;
    oru::string16_t extended;
    result = oru::filesystem::TryMakeExtendedLengthPath(folder, extended);
    if (oru::Succeeded(result)) result = error_report::RemoveDirectoryRecursive(extended);
    ORU_TRACE(m_tracer, 700,
              << "Removed folder [" << folder << "] with result " << oru::detail::MakeResultFormatter(result));
  }
  return result;
}

oru::result_t ReportCleanup::RemoveAllReports() {
  const oru::result_t rc = RemoveReportFiles([](const oru::string16_t&) { return true; });
  const oru::string16_t crash_data = error_report::MakeCrashDataFolderPath(m_discovery.settings().reportsFolder);
  if (Exists(crash_data)) {
    oru::string16_t extended;
    oru::result_t removed = oru::filesystem::TryMakeExtendedLengthPath(crash_data, extended);
    if (oru::Succeeded(removed)) removed = error_report::RemoveDirectoryRecursive(extended);
    ORU_TRACE(m_tracer, 700,
              << "Removed folder [" << crash_data << "] with result " << oru::detail::MakeResultFormatter(removed));
  }
  return rc;
}

}  // namespace error_reporting
