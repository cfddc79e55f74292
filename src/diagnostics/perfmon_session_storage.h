// The active tracing session, kept in the host's persistent storage as 20
// little-endian bytes so that it is known after a restart.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class PerfmonSessionStorageImpl final : public oru::LocatorObjectImpl<IPerfmonSessionStorage> {
 public:
  explicit PerfmonSessionStorageImpl(oru::IServiceLocator* locator);

  oru::result_t StoreActiveSession(const PerfmonSessionRecord* record) override;
  oru::result_t GetActiveSession(PerfmonSessionRecord* out) override;
  oru::result_t Clear() override;

 private:
  oru::objptr_t<IHostPersistentStorage> Storage() const;
  void TraceSessionSettings(const PerfmonSessionRecord& record) const;
};

}  // namespace product::performance
