// The VPN state provider: whether the data the VPN client needs before it
// can offer connections is in place (the regions list, the Internet), and
// its changes; and the interface through which the components report.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/event_sink_list.h"

namespace vpn {

inline constexpr oru::clsid_t kVpnStateProviderClassId = 0x6EC70877;

inline constexpr uint32_t kVpnProviderInitializationInProgress = 0;
inline constexpr uint32_t kVpnProviderInitialized = 1;
inline constexpr uint32_t kVpnProviderError = 2;

struct IVpnStateProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x4A261233;

  virtual oru::result_t GetState(uint32_t* state) = 0;  // slot 3
  // Asks the regions logic for its list, which starts a request when it
  // holds none.
  virtual oru::result_t Refresh() = 0;  // slot 4

 protected:
  ~IVpnStateProvider() = default;
};

struct IVpnStateProviderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3A9E6061;

  virtual oru::result_t OnVpnStateProviderStateChanged(uint32_t state) = 0;  // slot 3

 protected:
  ~IVpnStateProviderEvents() = default;
};

// The numbers under which components report; any other changes nothing.
namespace vpn_state_component {
inline constexpr uint32_t kRegions = 2;
inline constexpr uint32_t kInternet = 4;
}  // namespace vpn_state_component

struct IVpnStateComponents : oru::IObject {
  static constexpr oru::iid_t iid = 0x66C89BA4;

  // The component's data arrived (ready).
  virtual oru::result_t RequestCompleted(uint32_t component) = 0;  // slot 3
  // A request for the component's data is under way.
  virtual oru::result_t RequestCharged(uint32_t component) = 0;  // slot 4

 protected:
  ~IVpnStateComponents() = default;
};

using IVpnStateProviderEventsSubscription = product_platform::ISinkSubscription<0x3CA9FB62>;

}  // namespace vpn
