// How one value is laid out, shared by the trace stream and the 16-bit
// formatter.
#pragma once

#include <cstdint>

namespace oru::detail {

struct FormatSpec {
  int32_t width = 0;
  uint32_t base = 10;
  int32_t precision = -1;   // -1: none
  int32_t alignment = 1;    // > 0 right, 0 internal, < 0 left
  char fill = ' ';
  uint8_t show_base = 0;    // non-zero: write the base prefix
};

// A value that carries its own spec.
template <class T>
struct Formatted {
  T value;
  FormatSpec spec;
};

inline Formatted<uint32_t> HexFormat(uint32_t value) {
  FormatSpec spec;
  spec.width = 8;
  spec.base = 16;
  spec.fill = '0';
  return {value, spec};
}

}  // namespace oru::detail
