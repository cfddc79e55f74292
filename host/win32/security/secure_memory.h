// Clearing memory that held secrets, in a way the compiler may not drop as a
// dead store. Thread-safe; never fails.
#pragma once

#include <cstddef>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Overwrites `size` bytes at `block` with zeros; a null block or size 0 does
// nothing.
void SecureZeroMemory(void* block, size_t size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
