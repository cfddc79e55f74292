// Puts the host's thread-pool factory (0xFE5341D4) and its one shared timer
// (0xCCD50778) into a locator. Both trace to the locator's tracer when it has
// one; the timer keeps to the clock installed at this call.
#pragma once

#include "oru_host/framework/service_locator.h"
#include "runtime/iobject.h"

namespace oru_host {

// 0, the first registration's failure, or 0x80000041 when a component
// could not be made.
oru::result_t RegisterThreadingComponents(ServiceLocator& locator);

}  // namespace oru_host
