/*
 * Hands the registration records of the network logics to the list passed in. No logic is created
 * here: the function only passes on constants, so a further network logic needs its header
 * included above and one more Add call in the body.
 */
#include "network/network_logics.h"

#include "network/cost_aware_networking.h"
#include "network/host_file_controller.h"
#include "network/net_detect_logic.h"
#include "network/proxy_settings_provider.h"
#include "network/wifi_connection_controller.h"
#include "network/wifi_network_settings_manager.h"
#include "network/wlan_connection_statistics_sender.h"
#include "network/wlan_info_provider.h"

namespace bl_lib {

void RegisterNetworkLogics(LogicList& list) {
  list.Add(network::kWifiNetworkSettingsManagerRegistration);
  list.Add(network::kWifiConnectionControllerRegistration);
  list.Add(network::kWlanInfoProviderRegistration);
  list.Add(network::kWlanConnectionStatisticsSenderRegistration);
  list.Add(network::kCostAwareNetworkingRegistration);
  list.Add(network::kHostFileControllerRegistration);
  list.Add(network::kNetDetectLogicRegistration);
  list.Add(network::kProxySettingsProviderRegistration);
}

}  // namespace bl_lib
