/*
 * Publishes the IpmSettings descriptor through an object whose construction is its whole purpose.
 */
#include "ipm/public/ipm_settings.h"

namespace in_product_marketing {

namespace {

[[maybe_unused]] const oru::SerDescriptorPublication kIpmSettingsPublication(&IpmSettings_SerObjTraits::descriptor);

}  // namespace

}  // namespace in_product_marketing
