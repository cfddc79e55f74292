// A fresh copy of the VPN client's settings, as the host's service manager
// keeps them for the service "bl.VpnClientLogic", and the store of a whole
// record there.
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>

#include "runtime/service_locator.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {

// Throws oru::CheckResultFailedException (source, line) without the service
// manager, and app_core::helpers::NamedObjectError "Can't get service
// settings" naming the service with the manager's failure.
VpnClientSettings ReadVpnClientSettings(oru::IServiceLocator* locator, const char* source, uint32_t line);

// Throws app_core::helpers::NamedObjectError "Can't set service settings"
// naming the service, with the locator's or the manager's failure.
void WriteVpnClientSettings(oru::IServiceLocator* locator, const VpnClientSettings& settings, const char* source,
                            uint32_t line);

}  // namespace vpn
