// GUID texts of the framework: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
//
// Threading: any thread; no state.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"

namespace platform_utils {

// A new random GUID in its 38-character text; throws
// oru::CheckFailedException when the GUID cannot be made or written.
oru::string8_t CreateGuidText();

// A GUID text of 16-bit characters as 16 bytes in text order, by the rule of
// ParseProductGuid (an optional opening brace, 8-4-4-4-12 hexadecimal
// digits of either case, the closing brace when opened, nothing after).
// Anything else throws std::runtime_error("Invalid GUID.").
std::array<uint8_t, 16> StringToGuid(const char16_t* text);

}  // namespace platform_utils
