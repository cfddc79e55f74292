// Lists the edition's configurators hand to logics, and the settings they set on
// the core's own logics.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"


namespace bl_lib {

using IdList = oru::vector_t<uint32_t>;
using Text16List = oru::vector_t<oru::string16_t>;

}  // namespace bl_lib


struct IVantIntegrationSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x66C4D265;
  virtual void SetPartialFeaturesEnabled(bool enabled) = 0;                // slot 3
  virtual void SetCredentialServices(const bl_lib::IdList& services) = 0;  // slot 4

 protected:
  ~IVantIntegrationSettings() = default;
};

struct IOsUpgradeConfig : oru::IObject {
  static constexpr oru::iid_t iid = 0xB592F84B;
  virtual void SetAuditReportEnabled(bool enabled) = 0;  // slot 3

 protected:
  ~IOsUpgradeConfig() = default;
};
