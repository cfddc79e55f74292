// The rebranding configuration of a rebranded build (class id 0x065F0EE7,
// IRebrandingProvider 0x1EF0BDDA): a few switches of the portal connection
// and the product features to leave out, read once from the culture's
// "rebranding.xml".
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/variant.h"
#include "runtime/vector.h"

namespace edition {

inline constexpr oru::clsid_t kRebrandingProviderClassId = 0x065F0EE7;

struct ExcludedFeature {
  oru::string8_t name;
  uint32_t id = 0;  // 0 for a name outside the feature table
};

struct RebrandingConfiguration {
  bool DisableHbxAutoConnect = false;
  bool UseProviderHbxPortal = false;
  bool HideHbxFormConfirmationOnActivation = false;
  bool DisableHbxConnectionOnActivation = false;
  oru::vector_t<ExcludedFeature> excludedFeatures;  // in the order first met, each name once
};

struct IRebrandingProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x1EF0BDDA;

  // 0, 0x8000004C when the product has no rebranding file, or the failure
  // of locating, reading or parsing it.
  virtual oru::result_t GetRebrandingConfiguration(RebrandingConfiguration* configuration) = 0;  // slot 3
  // The file's bytes, or the failure of GetRebrandingConfiguration.
  virtual oru::result_t GetRebrandingData(oru::blob_t* data) = 0;  // slot 4

 protected:
  ~IRebrandingProvider() = default;
};

}  // namespace edition
