#include "diagnostics/os_detector.h"

#include "common/additional_info.h"

namespace product::performance {

bool OsDetectorImpl::IsServerOs() {
  AdditionalInfo::OsProductInfo info{};
  if (oru::Failed(AdditionalInfo::LoadCachedProductInfo(&info))) return false;
  return info.server != 0;
}

}  // namespace product::performance
