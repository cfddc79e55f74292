// Minimal PE image files for tests: the DOS and PE headers, an optional
// header with SizeOfImage, and a ".rsrc" section holding a fixed file
// version record.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace oru::test {

namespace pe_detail {
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace pe_detail

// A minimal PE image: the headers MapAndLoad reads and a resource section
// holding a fixed file version.
inline std::vector<uint8_t> PeImage(uint32_t size_of_image, uint32_t time_stamp, const uint16_t v[4]) {
  using pe_detail::Put16;
  using pe_detail::Put32;
  std::vector<uint8_t> b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  const size_t coff = 0x44;
  Put16(b, coff, 0x14C);
  Put16(b, coff + 2, 1);
  Put32(b, coff + 4, time_stamp);
  Put16(b, coff + 16, 0xE0);
  const size_t optional = coff + 20;
  Put16(b, optional, 0x10B);
  Put32(b, optional + 56, size_of_image);
  const size_t section = optional + 0xE0;
  std::memcpy(&b[section], ".rsrc\0\0\0", 8);
  Put32(b, section + 16, 0x200);
  Put32(b, section + 20, 0x200);
  const size_t fixed = 0x200 + 0x40;
  Put32(b, fixed, 0xFEEF04BD);
  Put32(b, fixed + 4, 0x10000);
  Put32(b, fixed + 8, (uint32_t{v[0]} << 16) | v[1]);
  Put32(b, fixed + 12, (uint32_t{v[2]} << 16) | v[3]);
  return b;
}

}  // namespace oru::test
