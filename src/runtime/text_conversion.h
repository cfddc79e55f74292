// Conversions between 16-bit text (UTF-16 in string16_t) and 8-bit text in the
// current code page, which is UTF-8 by our own codec (never the C locale).
//
// Every conversion counts first, sizes its target once, then converts: a text
// that does not convert leaves the target as it was. Only the Cast forms throw;
// the others answer result codes (0x80000046 for text that does not convert,
// 0x80000041 when memory runs out).
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace oru::text {

// One character of UTF-16 text. Not synchronised; all members are pure.
struct Utf16CharConverter {
  using char_type = char16_t;
  static constexpr uint32_t kMaxUnits = 2;

  // Reads the code point at `position` (position < end). A high surrogate
  // followed inside the range by a low one is one code point; any other unit,
  // a lone surrogate included, stands for itself. Answers the units used.
  static uint32_t Decode(const char16_t* position, const char16_t* end, uint32_t* code_point) noexcept;

  // Writes the units of `code_point` to `out` (room for kMaxUnits); answers
  // their count, 0 for a value above 0x10FFFF.
  static uint32_t Encode(uint32_t code_point, char16_t* out) noexcept;
};

// One character of the current code page (UTF-8).
struct MultiByteCharConverter {
  using char_type = char;
  static constexpr uint32_t kMaxUnits = 4;

  // Reads one whole sequence at `position` (position < end); answers the
  // bytes used, 0 for an invalid one: a stray or unknown byte, an overlong
  // form, an encoded surrogate, a value above 0x10FFFF, or a sequence that
  // the end of the range cuts. A zero byte is the code point 0.
  static uint32_t Decode(const char* position, const char* end, uint32_t* code_point) noexcept;

  // Writes the bytes of `code_point` to `out` (room for kMaxUnits); answers
  // their count, 0 for a surrogate or a value above 0x10FFFF.
  static uint32_t Encode(uint32_t code_point, char* out) noexcept;
};

namespace detail {

// Counts the target units of [first, last) through From::Decode and
// To::Encode, sizes `target` once, then converts into it (replacing its text).
// Nothing is written unless the whole range converts.
template <class From, class To, class Target>
result_t ConvertRange(const typename From::char_type* first, const typename From::char_type* last,
                      Target& target) noexcept {
  constexpr result_t kInvalidArgument = static_cast<result_t>(0x80000046);
  constexpr result_t kOutOfMemory = static_cast<result_t>(0x80000041);
  typename To::char_type units[To::kMaxUnits];

  uint64_t count = 0;
  for (auto* position = first; position < last;) {
    uint32_t code_point = 0;
    const uint32_t used = From::Decode(position, last, &code_point);
    if (used == 0) return kInvalidArgument;
    const uint32_t produced = To::Encode(code_point, units);
    if (produced == 0) return kInvalidArgument;
    count += produced;
    position += used;
  }
  if (count >= Target::npos) return kOutOfMemory;

  // Any failure to size the target (memory, or a length the string cannot
  // hold) leaves it as it was.
  try {
    target.resize_no_fill(static_cast<uint32_t>(count));
  } catch (...) {
    return kOutOfMemory;
  }
  auto* out = target.data();
  for (auto* position = first; position < last;) {
    uint32_t code_point = 0;
    position += From::Decode(position, last, &code_point);
    out += To::Encode(code_point, out);
  }
  return 0;
}

// UTF-16 range to the current code page; 0x80000046 for a lone surrogate.
result_t ConvertUtf16ToMultiByte(const char16_t* first, const char16_t* last, string8_t& target) noexcept;

}  // namespace detail

// Code-page range to UTF-16, replacing the text of `target`.
result_t Convert(const char* first, const char* last, string16_t& target) noexcept;

// Throwing casts: 0x80000041 throws std::bad_alloc, any other failure
// std::bad_cast. Only the instances below exist.
template <class To>
To Cast(const char* text) = delete;
template <class To>
To Cast(const std::string& text) = delete;

// Zero-terminated code-page text to a new string without allocator; null
// gives the empty string.
template <>
string16_t Cast<string16_t>(const char* text);
// The bytes unchanged.
template <>
string8_t Cast<string8_t>(const std::string& text);

// The code-page range (text, length) as a new string without allocator; a
// null text is the empty string. Throws std::bad_alloc when memory runs out,
// std::bad_cast for bytes that do not convert.
string16_t NarrowToWide(const char* text, uint32_t length);
// UTF-8 text to UTF-16 and back, character by character (code points above
// 0xFFFF as surrogate pairs): std::bad_cast for a character that does not
// convert, std::bad_alloc when memory runs out.
string16_t MultiByteToUtf16(const char* first, const char* last);
string16_t MultiByteToUtf16(const string8_t& text);
string8_t Utf16ToMultiByte(const char16_t* first, const char16_t* last);
string8_t Utf16ToMultiByte(const string16_t& text);

// Copies [first, last) into `target` (resize, then copy): 0, or 0x80000041
// when the resize fails.
result_t AssignBytes(const char* first, const char* last, std::string& target) noexcept;

// The text of GetResultText (code) in UTF-16, "Unknown result code" when it is
// empty; throws as Cast<string16_t>.
string16_t ResultTextToUtf16(result_t code);

}  // namespace oru::text
