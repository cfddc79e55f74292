// The product settings as the older framework's task manager holds them:
// the settings of the profile "Product", read afresh for every question the
// password protection asks.
#pragma once

#include "core/public/bl_settings.h"
#include "core/public/tm_interfaces.h"

namespace halcor_common::authentication {

inline constexpr const char* kProductSettingsReaderSource = "security/product_settings_reader.cpp";

// Fills `settings` with the "Product" settings of the task manager behind the
// bridge's root. Throws oru::CheckResultFailedException for a bridge without
// a root or a root without a task manager, and with the converted code and a
// message ending in "can't receive product settings" when the task manager
// refuses; oru::CheckFailedException for a null task manager.
void ReadProductSettings(IBelvokBridge& bridge, cBLSettings& settings);

}  // namespace halcor_common::authentication
