// How other subsystems send the statistics of a VPN connection they asked
// for: one record of how it came about, its scenario taken from the
// connection's action reason. The VPN subsystem's sender is set by the
// product's composition; while none is set nothing is sent.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/vpn_connection.h"
#include "runtime/basic_string.h"
#include "runtime/service_locator.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {

// Builds and sends the record on the caller's thread through `locator`;
// `user_action` is the caller's code (0 automatic, 1 to 4 the user's answer).
// Throws what the sender throws (a region neither empty nor of two
// characters, no machine identifier), nothing sent then.
using AdaptiveStatisticsSend = void (*)(oru::IServiceLocator* locator, oru::ITracer* tracer, VpnActionReason reason,
                                       const VpnActionSettings& settings, uint32_t user_action,
                                       const oru::string16_t& trigger);

namespace detail {
inline std::atomic<AdaptiveStatisticsSend>& AdaptiveStatisticsSendSlot() noexcept {
  static std::atomic<AdaptiveStatisticsSend> send{nullptr};
  return send;
}
}  // namespace detail

// Null removes the sender.
inline void SetAdaptiveStatisticsSend(AdaptiveStatisticsSend send) noexcept {
  detail::AdaptiveStatisticsSendSlot().store(send);
}
inline AdaptiveStatisticsSend GetAdaptiveStatisticsSend() noexcept { return detail::AdaptiveStatisticsSendSlot().load(); }

}  // namespace vpn
