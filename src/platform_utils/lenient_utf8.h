// UTF-8 of 16-bit text that never fails: pairs are joined, a lone surrogate
// is written as its own three bytes (names and dumps must not throw on text
// the system let through).
#pragma once

#include <string>
#include <string_view>

namespace platform_utils {

std::string LenientUtf8(std::u16string_view text);

}  // namespace platform_utils
