// ReportStateProvider (class id 0xC6F4FB25): tells a user-interface process
// where the host's current report database lies, by asking the host's report
// service settings. Stateless beyond its interfaces; any thread.
#pragma once

#include "diagnostics/public/report_cleaner.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace halcor_common::ui::facade {

class ReportStateProvider final : public oru::LocatorObjectImpl<IReportStateProvider> {
 public:
  // Throws oru::GetInterfaceException without the report service settings.
  explicit ReportStateProvider(oru::IServiceLocator* locator);

  // The host's answer and out value, unchanged.
  oru::result_t GetCurrentDatabasePath(oru::string16_t* path) override;

 private:
  ~ReportStateProvider() override = default;

  oru::objptr_t<product::subsystem::reporting::IReportServiceSettings> m_settings;
};

}  // namespace halcor_common::ui::facade
