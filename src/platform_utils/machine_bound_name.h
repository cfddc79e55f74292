// An opaque hexadecimal name for a text, the same for the same text on the
// same computer and program: the object-name scrambling over the text,
// salted with the running program's base name.
//
// Threading: any thread; no state.
#pragma once

#include <string>

#include "runtime/basic_string.h"

namespace platform_utils {

oru::string16_t MachineBoundName(const oru::string16_t& text);
// The same for 8-bit (UTF-8) text, answered in it.
std::string MachineBoundName(const std::string& text);

}  // namespace platform_utils
