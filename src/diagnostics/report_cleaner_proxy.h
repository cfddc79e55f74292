// ReportCleanerProxy (class id 0xFD00DB5B): lets a user-interface process
// clear the product's reports. Every clear, of all reports or of some, is
// first confirmed by the caller on the secure desktop (asked under the
// caller's identity); a refusal answers 0x80000066 with nothing cleared.
// After a full clear a system-audit report (code 217, kind 4) records the
// process and the account that asked; failures of that report never change
// the answer, since the clear has happened.
//
// Stateless beyond its interfaces; calls come on any host thread. The
// impersonation lasts for the confirmation only, so the host cleaner runs in
// the service's own identity.
#pragma once

#include <cstdint>

#include "contracts/processes/process_monitor.h"
#include "core/public/os_upgrade_interfaces.h"
#include "diagnostics/public/report_cleaner.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace halcor_common::ui::facade {

class ReportCleanerProxy final : public oru::LocatorObjectImpl<IReportCleanerProxy> {
 public:
  // Throws oru::GetInterfaceException without the host's report cleaner or
  // report writer; the process monitor is optional.
  explicit ReportCleanerProxy(oru::IServiceLocator* locator);

  // Confirmed, then passed to the host cleaner unchanged.
  oru::result_t Clean(const void* request) override;
  oru::result_t Reserved4() override;
  oru::result_t CleanAll() override;

 private:
  ~ReportCleanerProxy() override = default;

  // Whether the caller approved on the secure desktop; throws what fails.
  bool Confirm();
  void SendCleanReport();
  // Fills the report from the process monitor's objects; false when the
  // process cannot be had (no report then).
  bool FillFromMonitor(uint32_t pid, bl_lib::SystemAuditBaseReport& report);

  oru::objptr_t<IProcessMonitor> m_monitor;
  oru::objptr_t<product::subsystem::reporting::IReportCleaner> m_cleaner;
  oru::objptr_t<IReportWriter> m_writer;
};

}  // namespace halcor_common::ui::facade
