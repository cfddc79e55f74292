// The content of a folder tree written into the trace, and the two filters
// that folder enumeration applies to each entry: names against wildcard
// patterns, and the entry's kind.
//
// Threading: any thread; nothing is shared.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"
#include "win32/files/files.h"

namespace file_utils {

// Kind filter flags.
inline constexpr uint32_t kRegularFiles = 1;  // neither folder nor reparse point
inline constexpr uint32_t kFolders = 2;       // folders that are no reparse point

// One line per entry at level 700, depth first, entering folders while the
// depth (the root being 1) is below `max_depth`: every entered folder by
// its "." and ".." entries, files, and reparse points and folders at the
// limit as entries of their own; then "Total n items in " + folder. A folder
// that cannot be opened or listed ends it with the level-300 line
// "Enumeration failed, res = 0x..." and no total. No tracer, no work.
void TraceDirectoryContents(oru::ITracer* tracer, const oru::string16_t& folder, uint32_t max_depth) noexcept;

// Whether the name matches at least one of the patterns (MatchPathPattern).
bool MatchesAnyPattern(const oru::string16_t& name, const oru::vector_t<oru::string16_t>& patterns) noexcept;

// Whether the entry is of a kind the flags ask for.
bool PassesKindFilter(const ::win32::WIN32_FIND_DATAW& data, uint32_t flags) noexcept;

}  // namespace file_utils
