// Names of kernel objects that differ from machine to machine: each byte of
// a name combined with a one-byte key taken from the computer name and a
// salt, written in lower-case hexadecimal.
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"

namespace platform_utils {

// The key byte when the computer name cannot be read.
inline constexpr uint8_t kFallbackScrambleKey = 0x5A;

// Scrambles the zero-terminated `name` in place. *capacity is the buffer's
// size in; out, the scrambled length, or, when the buffer cannot hold twice
// the name's length plus one, the capacity needed (the name untouched).
// Without a salt the program's file name (no folder, no extension) salts
// the key.
void ScrambleObjectName(char* name, uint32_t* capacity, const char* salt) noexcept;

// The scrambled UTF-8 form of `name` with `salt` (empty: none), through a
// buffer of 256 bytes: names of more than 127 bytes stay plain.
oru::string16_t MakeObjectName(const oru::string16_t& name, const oru::string16_t* salt);

}  // namespace platform_utils
