// The VPN state provider: whether the VPN component came up, and its
// changes.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/event_sink_list.h"

namespace vpn {

inline constexpr uint32_t kVpnProviderInitializationInProgress = 0;
inline constexpr uint32_t kVpnProviderInitialized = 1;
inline constexpr uint32_t kVpnProviderError = 2;

struct IVpnStateProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x4A261233;

  virtual oru::result_t GetState(uint32_t* state) = 0;  // slot 3

 protected:
  ~IVpnStateProvider() = default;
};

struct IVpnStateProviderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3A9E6061;

  virtual oru::result_t OnVpnStateProviderStateChanged(uint32_t state) = 0;  // slot 3

 protected:
  ~IVpnStateProviderEvents() = default;
};

using IVpnStateProviderEventsSubscription = product_platform::ISinkSubscription<0x3CA9FB62>;

}  // namespace vpn
