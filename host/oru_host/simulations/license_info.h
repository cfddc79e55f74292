// The product's licence information (0x3E466506) as this host has it: no
// licence, so an empty id and type 0. The delivery statistics of the
// product update carry what it answers.
//
// Threading: any thread; it keeps no state.
#pragma once

#include "oru_host/framework/service_locator.h"
#include "product_update/public/product_update_sources.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class LicenseInfoHost final : public oru::UncountedObjectImpl<bl::product_update::ILicenseInfo> {
 public:
  static oru::objptr_t<LicenseInfoHost> Create();

  // 0x80000046 for a null out.
  oru::result_t GetLicenseInfo(oru::string8_t* id, uint32_t* type) override;

 private:
  LicenseInfoHost() = default;
  ~LicenseInfoHost() override = default;
};

// Registers one LicenseInfoHost: 0, or the registration's failure.
oru::result_t RegisterLicenseInfo(ServiceLocator& locator);

}  // namespace oru_host
