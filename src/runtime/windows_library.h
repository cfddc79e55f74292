// Loading a library by its full 16-bit path, answering the Win32 error.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "win32/system/types.h"

namespace oru::windows {

// 0 with *module set, else the last Win32 error (*module null). When the
// load fails without an error set, 0 with *module null.
uint32_t LoadLibrary(const string16_t& path, ::win32::HMODULE* module) noexcept;

}  // namespace oru::windows
