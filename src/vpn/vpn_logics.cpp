/*
 * Adds eleven VPN registration records to the caller's list, in the order written. Nothing is
 * constructed or started here: the function only hands over namespace-scope records, such as the
 * ones that vpn_state_provider.cpp and vpn_startup_connection_logic.cpp define with DeclareLogic.
 */
#include "vpn/vpn_logics.h"

#include "vpn/access_point_authorizer.h"
#include "vpn/action_deciders_on_vpn_connection.h"
#include "vpn/regions_logic.h"
#include "vpn/vpn_availability.h"
#include "vpn/vpn_client_logic.h"
#include "vpn/vpn_connection.h"
#include "vpn/vpn_connection_notifications.h"
#include "vpn/vpn_startup_connection_logic.h"
#include "vpn/vpn_state_provider.h"
#include "vpn/vpn_traffic_leak_prevention.h"

namespace bl_lib {

void RegisterVpnLogics(LogicList& list) {
  list.Add(vpn::kInternalErrorsEventDispatcherRegistration);
  list.Add(vpn::kAccessPointAuthorizerRegistration);
  list.Add(vpn::kVpnConnectionRegistration);
  list.Add(vpn::kVpnTrafficLeakPreventionRegistration);
  list.Add(vpn::kVpnStartupConnectionLogicRegistration);
  list.Add(vpn::kVpnAvailabilityRegistration);
  list.Add(vpn::kRegionsLogicRegistration);
  list.Add(vpn::kVpnConnectionNotificationsRegistration);
  list.Add(vpn::kVpnStateProviderRegistration);
  list.Add(vpn::kActionDecidersOnVpnConnectionRegistration);
  list.Add(vpn::kVpnClientLogicRegistration);
}

}  // namespace bl_lib
