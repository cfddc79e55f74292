// GUID texts of the framework: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
//
// Threading: any thread; no state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// The 16 bytes of a GUID text in the order of its hexadecimal pairs: each
// character's low 8 bits, hexadecimal digits only (braces, hyphens and any
// other character skipped), two digits a byte; a digit left over at the end
// is ignored. Throws std::runtime_error "Invalid GUID. Too much hexes" on a
// 17th byte and "Invalid GUID. Not enough hexes" for fewer than 16.
std::array<uint8_t, 16> NormalizeGuidHex(std::u16string_view text);

}  // namespace platform_utils
