// What the VPN connection reads of its neighbours, declared as far as it
// reads them until their owners publish them: the base product's
// information provider (the machine signature), the traffic-leak
// prevention switch, and the task-manager event that hands out a host
// task's settings before they are applied.
#pragma once

#include <cstdint>

#include "core/public/tm_events.h"
#include "edition/public/product_facts.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "vpn/public/traffic_leak_prevention.h"

namespace vpn {

// The product information provider: the machine signature it gives.
using IBaseProductInformation = edition::IProductInfo;

using ITrafficLeakPreventionSwitch = ITrafficLeakPrevention;

// Fired by the task-manager events before a host task's settings apply.
using ::IServiceConfigurationCustomizeEvents;

}  // namespace vpn
