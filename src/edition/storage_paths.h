// The full paths of the edition's two key-value storage files in the
// product's data folder ("%Data%"), named after the product type.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/service_locator.h"

namespace edition {

inline constexpr const char* kStoragePathsSource = "zad_platform/src/trq/application_infrastructure";

// "<data folder>\settings_<product type>.kvdb". A null environment throws
// oru::CheckFailedException, a failed expansion
// oru::CheckResultFailedException with its code.
oru::string16_t GetSettingsStorageFilePath(IEnvironment* environment);
// "<data folder>\storage_<product type>.kvdb", failing as above.
oru::string16_t GetStorageFilePath(IEnvironment* environment);

}  // namespace edition
