// The text of a GUID: 32 hexadecimal digits grouped 8-4-4-4-12 and joined by
// "-", in braces or without. The 16 bytes are written in the order given;
// GuidFieldBytes gives that order for a GUID structure as the COM calls print
// it (Data1, Data2 and Data3 as numbers, Data4 byte by byte).
//
// Threading: pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "win32/system/guid.h"
#include "win32/system/hex_text.h"

namespace win32::text {

enum class GuidBraces { kNone, kBraced };

// Appends the 36 characters (38 braced) of the 16 bytes at `bytes`.
template <class String>
void AppendGuidText(String& out, const uint8_t* bytes, HexCase letters, GuidBraces braces) {
  using Unit = typename String::value_type;
  if (braces == GuidBraces::kBraced) out.push_back(static_cast<Unit>('{'));
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back(static_cast<Unit>('-'));
    AppendHexByte(out, bytes[i], letters);
  }
  if (braces == GuidBraces::kBraced) out.push_back(static_cast<Unit>('}'));
}

// Room for a braced text without allocation, where a call may not throw.
template <class CharT>
struct GuidTextUnits {
  using value_type = CharT;
  CharT data[38];
  size_t size = 0;
  constexpr void push_back(CharT c) noexcept { data[size++] = c; }
};

template <class String = std::string>
String GuidText(const uint8_t* bytes, HexCase letters, GuidBraces braces) {
  String text;
  AppendGuidText(text, bytes, letters, braces);
  return text;
}

// The bytes of `guid` in the order its text shows them.
constexpr std::array<uint8_t, 16> GuidFieldBytes(uint32_t data1, uint16_t data2, uint16_t data3,
                                                 const uint8_t (&data4)[8]) noexcept {
  return {static_cast<uint8_t>(data1 >> 24), static_cast<uint8_t>(data1 >> 16), static_cast<uint8_t>(data1 >> 8),
          static_cast<uint8_t>(data1),       static_cast<uint8_t>(data2 >> 8),  static_cast<uint8_t>(data2),
          static_cast<uint8_t>(data3 >> 8),  static_cast<uint8_t>(data3),       data4[0],
          data4[1],                          data4[2],                          data4[3],
          data4[4],                          data4[5],                          data4[6],
          data4[7]};
}
constexpr std::array<uint8_t, 16> GuidFieldBytes(const GUID& guid) noexcept {
  return GuidFieldBytes(guid.Data1, guid.Data2, guid.Data3, guid.Data4);
}

// Reads the 16 bytes of the text at the start of `text`: an optional "{",
// 8-4-4-4-12 digits of either case, the "}" when it was opened. Answers the
// characters read, 0 (with `bytes` as they were) when the text does not
// start so. What follows is the caller's to judge.
template <class CharT>
constexpr size_t ReadGuidText(std::basic_string_view<CharT> text, uint8_t (&bytes)[16]) noexcept {
  constexpr size_t kGroupBytes[] = {4, 2, 2, 2, 6};
  uint8_t read[16] = {};
  size_t p = 0;
  const bool braced = !text.empty() && text[0] == CharT('{');
  if (braced) ++p;
  size_t n = 0;
  for (size_t group = 0; group < 5; ++group) {
    if (group > 0) {
      if (p == text.size() || text[p] != CharT('-')) return 0;
      ++p;
    }
    for (size_t i = 0; i < kGroupBytes[group]; ++i) {
      if (text.size() - p < 2) return 0;
      const int high = HexDigitValue(text[p]);
      const int low = HexDigitValue(text[p + 1]);
      if (high < 0 || low < 0) return 0;
      read[n++] = static_cast<uint8_t>(high << 4 | low);
      p += 2;
    }
  }
  if (braced) {
    if (p == text.size() || text[p] != CharT('}')) return 0;
    ++p;
  }
  for (size_t i = 0; i < 16; ++i) bytes[i] = read[i];
  return p;
}

// The same for a text that holds nothing else.
template <class CharT>
constexpr bool ParseGuidText(std::basic_string_view<CharT> text, uint8_t (&bytes)[16]) noexcept {
  uint8_t read[16] = {};
  if (ReadGuidText(text, read) != text.size() || text.empty()) return false;
  for (size_t i = 0; i < 16; ++i) bytes[i] = read[i];
  return true;
}

}  // namespace win32::text
