#include "runtime/text_conversion.h"

#include <cstring>
#include <typeinfo>

#include "runtime/result.h"

namespace oru::text {

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

constexpr bool IsSurrogate(uint32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDFFF; }
constexpr bool IsHighSurrogate(uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

class BadCast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

string16_t ConvertOrThrow(const char* first, const char* last) {
  string16_t result;
  const result_t rc = Convert(first, last, result);
  if (rc == eOutOfMemory) throw std::bad_alloc();
  if (Failed(rc)) throw BadCast();
  return result;
}

}  // namespace

uint32_t Utf16CharConverter::Decode(const char16_t* position, const char16_t* end,
                                    uint32_t* code_point) noexcept {
  if (position >= end) {
    return 0;
  }
  const uint32_t first = static_cast<uint16_t>(position[0]);
  if (IsHighSurrogate(first) && end - position >= 2) {
    const uint32_t second = static_cast<uint16_t>(position[1]);
    if (IsLowSurrogate(second)) {
      *code_point = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      return 2;
    }
  }
  *code_point = first;
  return 1;
}

uint32_t Utf16CharConverter::Encode(uint32_t code_point, char16_t* out) noexcept {
  if (code_point < 0x10000) {
    out[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  if (code_point <= kMaxCodePoint) {
    out[0] = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    return 2;
  }
  return 0;
}

uint32_t MultiByteCharConverter::Decode(const char* position, const char* end,
                                        uint32_t* code_point) noexcept {
  if (position >= end) {
    return 0;
  }
  const auto lead = static_cast<unsigned char>(position[0]);
  uint32_t length;
  uint32_t value;
  uint32_t smallest;  // below it the form is overlong
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;  // a continuation byte or 0xF8..0xFF
  }
  if (static_cast<uint32_t>(end - position) < length) {
    return 0;
  }
  for (uint32_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(position[i]);
    if (!IsContinuation(byte)) {
      return 0;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < smallest || value > kMaxCodePoint || IsSurrogate(value)) {
    return 0;
  }
  *code_point = value;
  return length;
}

uint32_t MultiByteCharConverter::Encode(uint32_t code_point, char* out) noexcept {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (IsSurrogate(code_point) || code_point > kMaxCodePoint) {
    return 0;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

namespace detail {

result_t ConvertUtf16ToMultiByte(const char16_t* first, const char16_t* last, string8_t& target) noexcept {
  return ConvertRange<Utf16CharConverter, MultiByteCharConverter>(first, last, target);
}

}  // namespace detail

result_t Convert(const char* first, const char* last, string16_t& target) noexcept {
  return detail::ConvertRange<MultiByteCharConverter, Utf16CharConverter>(first, last, target);
}

template <>
string16_t Cast<string16_t>(const char* text) {
  if (text == nullptr) return string16_t();
  return ConvertOrThrow(text, text + std::strlen(text));
}

template <>
string8_t Cast<string8_t>(const std::string& text) {
  // A text longer than a framework string can hold cannot be allocated.
  if (text.size() > string8_t::npos - 1) throw std::bad_alloc();
  return string8_t(text.data(), static_cast<uint32_t>(text.size()));
}

string16_t NarrowToWide(const char* text, uint32_t length) {
  if (text == nullptr) return string16_t();
  return ConvertOrThrow(text, text + length);
}

string16_t MultiByteToUtf16(const char* first, const char* last) { return ConvertOrThrow(first, last); }

string16_t MultiByteToUtf16(const string8_t& text) { return ConvertOrThrow(text.begin(), text.end()); }

string8_t Utf16ToMultiByte(const char16_t* first, const char16_t* last) {
  string8_t result;
  const result_t rc = detail::ConvertUtf16ToMultiByte(first, last, result);
  if (rc == eOutOfMemory) throw std::bad_alloc();
  if (Failed(rc)) throw BadCast();
  return result;
}

string8_t Utf16ToMultiByte(const string16_t& text) { return Utf16ToMultiByte(text.begin(), text.end()); }

result_t AssignBytes(const char* first, const char* last, std::string& target) noexcept {
  // assign rather than resize-and-copy: the range may lie inside `target`.
  try {
    target.assign(first, static_cast<size_t>(last - first));
  } catch (...) {
    return eOutOfMemory;
  }
  return sOk;
}

string16_t ResultTextToUtf16(result_t code) {
  oru::detail::ResultText text = oru::detail::GetResultText(code);
  if (text.empty()) text = "Unknown result code";
  return ConvertOrThrow(text.data(), text.data() + text.size());
}

}  // namespace oru::text
