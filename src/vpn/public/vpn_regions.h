// The VPN regions as the VPN service offers them and the user's choice
// among them, with their change events; and what the VPN client controller
// reads of the availability logic.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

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

inline constexpr oru::clsid_t kVpnAvailabilityClassId = 0x80959F11;

struct IVpnAvailability : oru::IObject {
  static constexpr oru::iid_t iid = 0x691E77C5;

  virtual oru::result_t GetAvailability(VpnAvailabilityRecord* record) = 0;  // slot 3
  virtual oru::result_t CheckAvailability() = 0;                             // slot 4

 protected:
  ~IVpnAvailability() = default;
};

struct IVpnAvailabilityEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA93C31A7;

  virtual oru::result_t OnAvailabilityChanged(VpnAvailabilityRecord record) = 0;  // slot 3

 protected:
  ~IVpnAvailabilityEvents() = default;
};

using IVpnAvailabilitySubscription = product_platform::ISinkSubscription<0x64B52061>;

inline constexpr oru::clsid_t kRegionsLogicClassId = 0x22C2BCEB;

// One region: its code (as a connect request names it) and a flag of the
// service's own, carried unchanged.
struct RegionEntry {
  oru::string8_t name;
  uint8_t flag = 0;
};
using RegionList = oru::vector_t<RegionEntry>;

struct IRegionsInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x8677CBC2;

  // Stores the region when it is allowed (empty, or a name of the current
  // list); anything else changes nothing. 0.
  virtual oru::result_t SetUserSelectedRegion(const oru::string8_t& region) = 0;  // slot 3
  // The user's region when it is allowed, else empty (the optimal region).
  virtual oru::result_t GetUserSelectedAllowableRegion(oru::string8_t* region) = 0;  // slot 4
  // A copy of the list held; without one, empty, and a request starts.
  virtual oru::result_t GetRegions(RegionList* regions) = 0;  // slot 5

 protected:
  ~IRegionsInfo() = default;
};

// The events' and the operation's ids are this system's own.
struct IRegionsEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0B6C4A27;

  virtual oru::result_t OnRegionsChanged(const RegionList& regions) = 0;  // slot 3

 protected:
  ~IRegionsEvents() = default;
};

using IRegionsSubscription = product_platform::ISinkSubscription<0xADBB9EE3>;

// One asynchronous request to the VPN service.
struct IVpnServiceOperation : oru::IObject {
  static constexpr oru::iid_t iid = 0x4F1A62D0;

  virtual oru::result_t Cancel() = 0;  // slot 3

 protected:
  ~IVpnServiceOperation() = default;
};

// Exactly one of the two follows each accepted regions request, on a thread
// of the service (or inside the request).
struct IRegionsRequestCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x40115BED;

  virtual oru::result_t OnCompleted(const RegionList& regions) = 0;  // slot 3
  virtual oru::result_t OnFailed(oru::result_t result) = 0;         // slot 4

 protected:
  ~IRegionsRequestCallback() = default;
};

// What the base product asks of this product's VPN client, under two ids.
template <oru::iid_t Iid>
struct IVpnClientCapabilityOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

  // The codes of the regions held (none while no list is held).
  virtual oru::result_t GetAvailableRegions(oru::vector_t<oru::string8_t>* regions) = 0;  // slot 3
  virtual oru::result_t SetupRecommendedSettings(bool use_recommended) = 0;              // slot 4
  // 0 when the recommended settings are used, else 1.
  virtual oru::result_t CheckRecommendedSettings() = 0;  // slot 5
  // The regions held; `all_available` set when a list is held.
  virtual oru::result_t GetRegionsInfo(RegionList* regions, bool* all_available) = 0;  // slot 6

 protected:
  ~IVpnClientCapabilityOf() = default;
};
using IVpnClientCapability = IVpnClientCapabilityOf<0x3FD6FDDA>;
using IVpnClientCapabilityAlias = IVpnClientCapabilityOf<0x7CEC533A>;

// What a check of the VPN servers asks the service.
struct VpnServerCheckRequest {
  oru::string8_t region;  // the user's region, empty for the optimal one
  uint32_t attempts = 3;
  uint32_t timeoutMs = 5000;
  oru::string8_t reserved;  // always empty
};

// Exactly one of the two follows each accepted check.
struct IVpnServerCheckCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xEAAB59DB;

  virtual oru::result_t OnCompleted() = 0;                   // slot 3
  virtual oru::result_t OnFailed(oru::result_t result) = 0;  // slot 4

 protected:
  ~IVpnServerCheckCallback() = default;
};

// The VPN service's check of its servers; the same component as the
// tunnel engine's client.
struct IVpnServerAvailabilityService : oru::IObject {
  static constexpr oru::iid_t iid = 0x02056F5F;

  // On 0, *operation holds the check (one reference for the caller).
  virtual oru::result_t CheckVpnServerAvailability(const VpnServerCheckRequest& request,
                                                   IVpnServerCheckCallback* callback,
                                                   IVpnServiceOperation** operation) = 0;  // slot 3

 protected:
  ~IVpnServerAvailabilityService() = default;
};

// The data kind the consent check is asked about before any request to the
// VPN service.
inline constexpr uint32_t kVpnServiceDataKind = 0x440393A6;

}  // namespace vpn
