// A fresh copy of the VPN client's settings, as the host's service manager
// keeps them for the service "bl.VpnClientLogic".
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>

#include "runtime/service_locator.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {

// Throws oru::CheckResultFailedException (source, line) with the locator's
// or the manager's failure.
VpnClientSettings ReadVpnClientSettings(oru::IServiceLocator* locator, const char* source, uint32_t line);

}  // namespace vpn
