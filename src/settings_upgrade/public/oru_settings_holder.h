// The old product's oru service settings as its profile tree carries them:
// the holder structure of the profiles "OruServicesSettings" and
// "OruServicesPersistentSettings" (per service its name and its settings as
// XML text), the items the upgrade reads from it, and the structure that
// carries a service's persistent settings as bytes.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "runtime/variant.h"
#include "runtime/vector.h"

// One service of a holder.
struct OruServiceSettingsRecord {
  cStringObj serviceName;
  cStringObj settingsXml;

  oru::result_t CopyFields(const OruServiceSettingsRecord& source) noexcept {
    oru::result_t result = bv_oru::CopyString(serviceName, source.serviceName);
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(settingsXml, source.settingsXml));
    return result;
  }
};
static_assert(sizeof(OruServiceSettingsRecord) == 32);

class OruSettingsHolder : public cSerializableOf<OruSettingsHolder, cSerializable, 0x9ABE00> {
 public:
  cVectorObj<OruServiceSettingsRecord> services;

  oru::result_t CopyFields(const OruSettingsHolder& source) noexcept { return services.AssignExact(source.services); }
};

namespace bl::upgrade {

// A service's name and its settings structure.
struct ServiceSettingsItem {
  oru::string16_t serviceName;
  oru::anydescrptr_holder_t<> settings;
};
using ServiceSettingsList = oru::vector_t<ServiceSettingsItem>;

// A service's persistent settings: its bytes.
inline constexpr oru::types::serid_t kServicePersistentSettingsSerId = 0x744F5E85;
struct ServicePersistentSettings {
  oru::blob_t data;
};

}  // namespace bl::upgrade
