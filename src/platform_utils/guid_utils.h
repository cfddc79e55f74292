// GUID texts of the framework: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
//
// Threading: any thread; no state.
#pragma once

#include "runtime/basic_string.h"

namespace platform_utils {

// A new random GUID in its 38-character text; throws
// oru::CheckFailedException when the GUID cannot be made or written.
oru::string8_t CreateGuidText();

}  // namespace platform_utils
