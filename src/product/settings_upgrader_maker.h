// The maker of the edition's settings upgrader that the product installs at
// start: it takes the framework's task manager from the host's bridge, as
// the logics do, and makes no upgrader when the host has none.
// Any thread.
#pragma once

#include <memory>

#include "core/first_start/product_settings_upgrader.h"

namespace bl_lib {

// Null when the host gives no task manager; `configuration` is not used.
std::shared_ptr<SettingsUpgrader> MakeEditionSettingsUpgrader(belvok::ObjectRef* configuration);

}  // namespace bl_lib
