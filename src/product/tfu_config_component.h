// The updater component that keeps the product update's TFU configuration
// current, over the updatable component of the updates subsystem.
#pragma once

#include <memory>

#include "product_update/public/tfu_config.h"

namespace bl_lib {

std::unique_ptr<bl::product_update::ITfuConfigComponent> MakeTfuConfigComponent(
    oru::IServiceLocator* locator, const oru::string16_t& file, const oru::string16_t& component,
    bl::product_update::ITfuConfigHandler* handler);

}  // namespace bl_lib
