// ReportCleanup keeps the reports folder of error reporting from growing
// without bound: a repeating schedule (0x938F52BC) whose runs trim the
// product's traces (when switched on) and delete report files last written
// more than 7 days ago, with the CrashData side-file folders of dumps that
// are gone; and the removal of every report at once. Every deletion is the
// safe one, which never follows links. The product variables are read each
// time they are needed.
//
// Part of the error reporting logic, whose tracer it uses and whose
// discovery gives the folders and the file type table.
//
// Threading: any thread; no lock. Two runs at once may try to delete the
// same file, and the second attempt fails harmlessly.
#pragma once

#include <cstdint>
#include <functional>

#include "common/service_context.h"
#include "core/public/scheduler_interfaces.h"
#include "diagnostics/report_file_discovery.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace error_reporting {

// The CRC-32 of the name (not MakeScheduleIdOf's form).
inline constexpr uint32_t kRemoveOldReportFilesScheduleId = 0x938F52BC;
inline constexpr const char* kRemoveOldReportFilesScheduleName = "RemoveOldReportFilesScheduleId";

class ReportCleanup {
 public:
  using PathPredicate = std::function<bool(const oru::string16_t& path)>;

  // None is owned; the discovery must have been initialised.
  ReportCleanup(bl::ServiceContext& context, oru::ITracer* tracer, ReportFileDiscovery& discovery) noexcept
      : m_context(context), m_tracer(tracer), m_discovery(discovery) {}

  // Adds the cleanup schedule when "RemoveOldReportFilesBySchedule" is 1:
  // first run a minute from now, then every "RemoveOldReportFilesPeriodDays"
  // days. A refusal is traced.
  void ScheduleReportCleanup(bl::IScheduler& scheduler);
  // A run of the schedule: the traces, then files older than 7 days.
  void RunScheduledCleanup();
  // When "CleanupTraces" is not 0: traces at or past the threshold age go,
  // then the oldest ones beyond the size limit.
  void CleanupTraces();
  // Files of the reports folder matching any table entry's masks that
  // `accept` takes, then the CrashData folders it takes: the folders'
  // failure, else the last file deletion failure, else 0.
  oru::result_t RemoveReportFiles(const PathPredicate& accept);
  // Sub-folders of CrashData that `accept` takes and whose dump is gone: the
  // last removal's result, 0 when none was tried.
  oru::result_t RemoveCrashDataFolders(const PathPredicate& accept);
  // Every report file and the whole CrashData folder; the files' result.
  oru::result_t RemoveAllReports();
  // The safe deletion, traced with its result.
  oru::result_t DeleteReportFile(const oru::string16_t& path);

 private:
  bl::ServiceContext& m_context;
  oru::ITracer* m_tracer;
  ReportFileDiscovery& m_discovery;
};

}  // namespace error_reporting
