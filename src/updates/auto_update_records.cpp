#include "updates/public/auto_update.h"

// The module's meta-information answers both records.
[[maybe_unused]] const oru::SerDescriptorPublication kAutoUpdateSettingsPublication(
    &AutoUpdateSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kUpdaterTaskSettingsPublication(
    &UpdaterTaskSettings_SerObjTraits::descriptor);
