#include "diagnostics/diagnostics_logics.h"

#include "diagnostics/application_verifier_controller.h"
#include "diagnostics/crash_control.h"
#include "diagnostics/display_usage_watcher.h"
#include "diagnostics/error_reporting_logic.h"
#include "diagnostics/flush_reportdb.h"
#include "diagnostics/machine_id_service.h"
#include "diagnostics/startup_mode.h"
#include "diagnostics/system_info_saver_logic.h"
#include "diagnostics/trace_data_directory_contents.h"

namespace bl_lib {

void RegisterDiagnosticsLogics(LogicList& list) {
  list.Add(diagnostics::kMachineIdServiceRegistration);
  list.Add(error_reporting::kSystemInfoSaverRegistration);
  list.Add(error_reporting::kErrorReportingLogicRegistration);
  list.Add(diagnostics::kStartupModeRegistration);
  list.Add(diagnostics::kCrashControlRegistration);
  list.Add(diagnostics::kTraceDataDirectoryContentsRegistration);
  list.Add(bl_lib::kFlushReportdbRegistration);
  list.Add(diagnostics::kDisplayUsageWatcherRegistration);
  list.Add(diagnostics::kApplicationVerifierControllerRegistration);
}

}  // namespace bl_lib
