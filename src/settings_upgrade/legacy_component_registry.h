// The upgrader's registry of components whose old settings need a
// conversion of their own after the version steps: old settings are handed
// in by profile name with the version they came from. It has no reference
// count of its own and lives as long as the upgrader.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/result.h"

class cSerializable;

namespace bl::upgrade {

class ILegacyComponentRegistry {
 public:
  // Keeps a copy of `settings` and the version for the named profile.
  virtual oru::result_t SetLegacyComponentSettings(const cStringObj& profile_name, const cSerializable* settings,
                                                   uint32_t version) = 0;  // slot 0
  virtual bool HasLegacyComponentSettings(const cStringObj& profile_name) = 0;  // slot 1

 protected:
  ~ILegacyComponentRegistry() = default;
};

}  // namespace bl::upgrade
