// The wildcard match of file names and paths: "*" any run of characters,
// "?" exactly one; ASCII letters match without regard to case, as Windows
// names do. An empty name never matches.
//
// Threading: pure.
#pragma once

#include "runtime/basic_string.h"

namespace patch_watcher {

bool MatchPathPattern(const oru::string16_t& name, const oru::string16_t& pattern) noexcept;

}  // namespace patch_watcher
