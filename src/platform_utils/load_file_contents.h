// A whole file read into memory under a size limit.
//
// Threading: any thread.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace file_utils {

using Bytes = oru::vector_t<uint8_t>;

// The limit of the one-argument form.
inline constexpr uint64_t kDefaultFileSizeLimit = 1'600'000;

// The file's bytes into `out`: 0, or the code of a failed open (for reading,
// sharing reading, existing files only), size or read; 0x80000040 when fewer
// bytes came than the size. `out` is left alone on failure. A size equal to
// or above `limit` throws oru::CheckFailedException.
oru::result_t LoadFileContents(const oru::string16_t& path, uint64_t limit, Bytes& out);
// The same, with every failure code thrown as oru::CheckResultFailedException.
Bytes LoadFileContents(const oru::string16_t& path, uint64_t limit);
// The default limit; a file that cannot be opened or read gives no bytes,
// only the size check throws.
Bytes LoadFileContents(const oru::string16_t& path);

}  // namespace file_utils
