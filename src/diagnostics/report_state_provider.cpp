#include "diagnostics/report_state_provider.h"

#include "runtime/trace_stream.h"

namespace halcor_common::ui::facade {

ReportStateProvider::ReportStateProvider(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_settings(oru::GetInterfaceChecked<product::subsystem::reporting::IReportServiceSettings>(locator)) {}

oru::result_t ReportStateProvider::GetCurrentDatabasePath(oru::string16_t* path) {
  ORU_TRACE(tracer(), 700, << "rpt_facade\thalcor_common::ui::facade::ReportStateProvider::GetCurrentDatabasePath call");
  return m_settings->GetCurrentDatabasePath(path);
}

}  // namespace halcor_common::ui::facade
