// What the VPN client controller reads of the availability and region
// logics, declared as far as it reads them until their owners publish them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace vpn {

using VpnAvailabilityValue = uint32_t;
namespace vpn_availability {
inline constexpr VpnAvailabilityValue kUndefined = 0;
inline constexpr VpnAvailabilityValue kAvailable = 1;
inline constexpr VpnAvailabilityValue kUnavailable = 2;
}  // namespace vpn_availability

struct VpnAvailabilityRecord {
  VpnAvailabilityValue connection = vpn_availability::kUndefined;
  VpnAvailabilityValue internet = vpn_availability::kUndefined;
};

// Not ready: the record is left untouched.
inline constexpr oru::result_t kVpnAvailabilityNotReady = static_cast<oru::result_t>(0x80000063);

struct IVpnAvailability : oru::IObject {
  static constexpr oru::iid_t iid = 0x691E77C5;

  virtual oru::result_t GetAvailability(VpnAvailabilityRecord* record) = 0;  // slot 3
  virtual oru::result_t CheckAvailability() = 0;                             // slot 4

 protected:
  ~IVpnAvailability() = default;
};

struct IRegionsInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x8677CBC2;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // The user's region when it is allowed, else empty (the optimal region).
  virtual oru::result_t GetUserSelectedAllowableRegion(oru::string8_t* region) = 0;  // slot 4

 protected:
  ~IRegionsInfo() = default;
};

}  // namespace vpn
