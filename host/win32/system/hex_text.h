// Hexadecimal digits of bytes and numbers, and their values back: the one
// digit table of the tree. Text goes to any string of 8- or 16-bit units that
// has push_back (std::string, std::u16string, oru::string8_t, ...).
//
// Threading: pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace win32::text {

enum class HexCase { kUpper, kLower };

// The digit of the low four bits of `value`.
constexpr char HexDigit(uint32_t value, HexCase letters) noexcept {
  return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// The value of a digit, 0 to 15, letters of either case; -1 for anything else
// (a unit outside ASCII included, whatever its low byte).
constexpr int HexDigitValue(char32_t c) noexcept {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}
template <class CharT>
constexpr int HexDigitValue(CharT c) noexcept {
  return HexDigitValue(static_cast<char32_t>(static_cast<std::make_unsigned_t<CharT>>(c)));
}

// The same, letters only of the one case: the other case is no digit.
template <class CharT>
constexpr int HexDigitValue(CharT c, HexCase letters) noexcept {
  const int value = HexDigitValue(c);
  if (value < 10) return value;
  return static_cast<char32_t>(static_cast<std::make_unsigned_t<CharT>>(c)) ==
                 static_cast<char32_t>(static_cast<unsigned char>(HexDigit(static_cast<uint32_t>(value), letters)))
             ? value
             : -1;
}

// Two digits a byte, high half first.
template <class String>
void AppendHexByte(String& out, uint8_t byte, HexCase letters) {
  using Unit = typename String::value_type;
  out.push_back(static_cast<Unit>(HexDigit(byte >> 4, letters)));
  out.push_back(static_cast<Unit>(HexDigit(byte, letters)));
}

template <class String>
void AppendHexBytes(String& out, const uint8_t* bytes, size_t count, HexCase letters) {
  for (size_t i = 0; i < count; ++i) AppendHexByte(out, bytes[i], letters);
}

template <class String = std::string>
String HexBytesText(const uint8_t* bytes, size_t count, HexCase letters) {
  String text;
  AppendHexBytes(text, bytes, count, letters);
  return text;
}

// `digits` digits of `value`, leading zeros included (the higher ones dropped).
template <class String>
void AppendHexDigits(String& out, uint64_t value, unsigned digits, HexCase letters) {
  using Unit = typename String::value_type;
  for (unsigned i = digits; i-- > 0;) {
    out.push_back(static_cast<Unit>(HexDigit(static_cast<uint32_t>(value >> (4 * i)), letters)));
  }
}

// The digits of `value` without leading zeros ("0" for zero).
template <class String>
void AppendHexNumber(String& out, uint64_t value, HexCase letters) {
  unsigned digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  AppendHexDigits(out, value, digits, letters);
}

template <class String = std::string>
String HexNumberText(uint64_t value, HexCase letters) {
  String text;
  AppendHexNumber(text, value, letters);
  return text;
}

// Pairs of digits (letters of either case) to bytes, appended to `out`: false,
// with `out` as it was, for an odd count or anything but a digit.
template <class CharT, class Bytes>
bool DecodeHexBytes(std::basic_string_view<CharT> text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  for (const CharT c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  using Byte = typename Bytes::value_type;
  for (size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<Byte>(HexDigitValue(text[i]) << 4 | HexDigitValue(text[i + 1])));
  }
  return true;
}

}  // namespace win32::text
