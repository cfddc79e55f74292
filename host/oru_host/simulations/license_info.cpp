/*
 * Answers licence queries with fixed blanks and registers the answering object, turning a failed
 * allocation into a result code.
 */
#include "oru_host/simulations/license_info.h"

#include <new>

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<LicenseInfoHost> LicenseInfoHost::Create() {
  return oru::objptr_t<LicenseInfoHost>(new LicenseInfoHost());
}

oru::result_t LicenseInfoHost::GetLicenseInfo(oru::string8_t* id, uint32_t* type) {
  // Both outs are checked before either is written, so a refused call leaves the caller's values
  // alone.
  if (id == nullptr || type == nullptr) return oru::eInvalidArgument;
  *id = oru::string8_t();
  *type = 0;
  return oru::sOk;
}

oru::result_t RegisterLicenseInfo(ServiceLocator& locator) {
  oru::objptr_t<LicenseInfoHost> info;
  try {
    info = LicenseInfoHost::Create();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return locator.Register(bl::product_update::ILicenseInfo::iid, info.get());
}

}  // namespace oru_host
