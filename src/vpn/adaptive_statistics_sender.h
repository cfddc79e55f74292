// AdaptiveStatisticsSender: one record of how a VPN connection came about
// (scenario, the action settings that applied, the user's action, region,
// locale and a pseudonymous id of the trigger), sent to the cloud network's
// transport. Made for one call on the caller's service locator.
//
// Threading: the caller's thread.
#pragma once

#include <array>
#include <cstdint>

#include "common/statistics_sender.h"
#include "core/public/vpn_connection.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/public/vpn_statistics_records.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {

inline constexpr const char* kAdaptiveStatisticsSenderSource = "vant/utils/adaptive_statistics_sender";

// The caller's user action as the record carries it: 1 → 1, 2 → 4, 3 → 2,
// 4 → 3, else 0.
uint32_t MapAdaptiveUserAction(uint32_t user_action) noexcept;
// 2 when the user acted; else 1 for StartVpn with notify, 0 for StartVpn
// without, 3 for any other action.
uint32_t AdaptiveConnectionMode(const VpnActionSettings& settings, uint32_t user_action) noexcept;

// The sender other subsystems reach (AdaptiveStatisticsSend): the scenario is
// the engine's action code of `reason`.
void SendAdaptiveStatisticsForReason(oru::IServiceLocator* locator, oru::ITracer* tracer, VpnActionReason reason,
                                     const VpnActionSettings& settings, uint32_t user_action,
                                     const oru::string16_t& trigger);

class AdaptiveStatisticsSender {
 public:
  AdaptiveStatisticsSender(oru::IServiceLocator* locator, oru::ITracer* tracer);

  // Nothing is built when the checker declines the record. Throws
  // oru::CheckFailedException for a region neither empty nor of two
  // characters and oru::CheckResultFailedException without the machine
  // identifier, before anything is sent.
  void Send(uint32_t scenario, const VpnActionSettings& settings, uint32_t user_action,
            const oru::string16_t& trigger);

  // SHA-256 over the first N bytes (N its length in characters) of the
  // UTF-16LE machine signature, then the trigger in the current code page.
  std::array<uint8_t, 32> TriggerId(const oru::string16_t& trigger);

 private:
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::ITracer* m_tracer;
  statistics::StatisticsSender m_sender;
};

}  // namespace vpn
