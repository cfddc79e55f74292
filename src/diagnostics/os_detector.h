// Whether Windows is a server edition, from the cached product values.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class OsDetectorImpl final : public oru::LocatorObjectImpl<IOsDetector> {
 public:
  explicit OsDetectorImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  // When the version cannot be read: not a server (ours).
  bool IsServerOs() override;
};

}  // namespace product::performance
