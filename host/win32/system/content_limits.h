// What one archive extraction and one XML document from outside may take, for
// the whole process: the host program sets them from its settings before the
// module runs, and the module's extractions and parses read them at each use.
//
// Threading: thread-safe.
#pragma once

#include <cstdint>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

struct ContentLimits {
  // Bytes written over all entries of one archive.
  uint64_t archive_max_bytes = uint64_t{1} << 30;
  // Bytes written per byte of archive, checked once more than
  // `archive_ratio_floor_bytes` are written.
  uint64_t archive_max_ratio = 200;
  uint64_t archive_ratio_floor_bytes = uint64_t{1} << 20;
  uint64_t archive_max_entries = 100000;
  // Bytes of one XML document, and attributes of one of its elements.
  uint64_t xml_max_bytes = uint64_t{16} << 20;
  uint32_t xml_max_attributes = 10000;
};

ContentLimits GetContentLimits() noexcept;
void SetContentLimits(const ContentLimits& limits) noexcept;

}  // namespace win32

#pragma GCC visibility pop
