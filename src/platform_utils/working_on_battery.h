// Whether the host says the system works on battery power.
//
// Threading: any thread.
#pragma once

#include "runtime/service_locator.h"

namespace platform_utils {

// The host's system-information provider's power-source answer; false
// without a provider (or a locator).
bool IsWorkingOnBattery(oru::IServiceLocator* locator) noexcept;

}  // namespace platform_utils
