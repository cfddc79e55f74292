// What the VPN notifications hand the user-interface processes (the
// balloons' payloads, with their descriptors) and the internal-error
// reports of the VPN logics with their subscription.
#pragma once

#include <cstdint>

#include "core/public/vpn_connection.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace vpn {

inline constexpr oru::clsid_t kVpnConnectionNotificationsClassId = 0x0AB1D661;
inline constexpr oru::clsid_t kInternalErrorsEventDispatcherClassId = 0x471DC1B9;

// The toast tag of every VPN balloon.
inline constexpr const char* kVpnBalloonTag = "VpnConnection";

namespace vpn_notification {
inline constexpr uint32_t kConnectionEstablished = 0x400CE;
inline constexpr uint32_t kConnectionDisabled = 0x400D5;
inline constexpr uint32_t kTrafficSuspended = 0x300E0;
inline constexpr uint32_t kConnectionClosed = 0x300CF;
inline constexpr uint32_t kCannotEstablish = 0x300D0;
inline constexpr uint32_t kEngineMessage = 0x300D6;
}  // namespace vpn_notification

// The payloads, in the order of their fields; their descriptors are
// published by the library.
struct VpnConnectionEstablishedPayload {
  oru::string8_t region;
};
ORU_SER_OBJECT(VpnConnectionEstablishedPayload, 0xE8DC6A79);

struct VpnConnectionDisabledPayload {
  oru::string8_t region;
};
ORU_SER_OBJECT(VpnConnectionDisabledPayload, 0x79696225);

struct VpnTrafficSuspendedPayload {};
ORU_SER_OBJECT(VpnTrafficSuspendedPayload, 0x2CDC9CC9);

struct VpnConnectionClosedPayload {
  oru::string8_t region;
};
ORU_SER_OBJECT(VpnConnectionClosedPayload, 0xC2A6AEA8);

// Also the engine's message, with the reason EndOfLife.
struct VpnCannotEstablishPayload {
  VpnStateReason reason = vpn_state_reason::kClientRequest;
  oru::string8_t region;
};
ORU_SER_OBJECT(VpnCannotEstablishPayload, 0xA72E15D1);

// Components of the internal errors: 2 the regions, 3 the VPN connection.
namespace internal_error_component {
inline constexpr uint32_t kRegions = 2;
inline constexpr uint32_t kVpnConnection = 3;
}  // namespace internal_error_component

struct IInternalErrors : oru::IObject {
  static constexpr oru::iid_t iid = 0xB321E141;

  // Passed on to the subscribers asynchronously; 0.
  virtual oru::result_t SendError(uint32_t component, oru::result_t result,
                                  const oru::string8_t& optional_param) = 0;  // slot 3

 protected:
  ~IInternalErrors() = default;
};

struct IInternalErrorsEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xB1B6B0B7;

  virtual oru::result_t OnErrorOccurred(uint32_t component, oru::result_t result,
                                        const oru::string8_t& optional_param) = 0;  // slot 3

 protected:
  ~IInternalErrorsEvents() = default;
};

using IInternalErrorsSubscription = product_platform::ISinkSubscription<0x38FD5E63>;

}  // namespace vpn
