// The small formatter with which exception and result messages are built in
// UTF-16. It only appends to its target. Every item is padded to the spec's
// width with its fill (right: pad, prefix, text; internal: prefix, pad, text;
// left: prefix, text, pad), and the width is reset to 0 after each item.
// Appending throws what the string throws (std::bad_alloc). Not synchronised.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/basic_string.h"
#include "runtime/format_spec.h"

namespace oru::detail {

class WideStringFormatter {
 public:
  explicit WideStringFormatter(string16_t& target) noexcept : m_target(target) {}
  WideStringFormatter(string16_t& target, const FormatSpec& spec) noexcept : m_target(target), m_spec(spec) {}

  FormatSpec& spec() noexcept { return m_spec; }
  const FormatSpec& spec() const noexcept { return m_spec; }
  string16_t& target() noexcept { return m_target; }

  // Zero-terminated code-page (UTF-8) text, at most spec().precision bytes
  // when the precision is not negative; null is the empty text. Whole
  // sequences are decoded: the first one that does not decode, or that the
  // limit cuts, ends the text.
  void WriteCStr(const char* text);
  // A code-page range, the precision not applied; ends like WriteCStr.
  void WriteMultiByte(const char* first, const char* last);
  // 16-bit text, appended unchanged.
  void WriteWide(const char16_t* first, const char16_t* last);
  // Zero-terminated 16-bit text laid out by `spec` (width, alignment, fill;
  // no prefix): at most spec.precision units when the precision is not
  // negative, else the whole text. Null is the empty text. The formatter's
  // own spec is left as it was.
  void WriteWideCStr(const FormatSpec& spec, const char16_t* text);
  void WriteWide(std::u16string_view text) { WriteWide(text.data(), text.data() + text.size()); }

  // In spec().base (2 to 36; any other base writes decimal). Without a given
  // prefix, show-base puts "0x" before base 16 and "0" before base 8.
  void WriteUnsigned(uint32_t value) { WriteUnsigned(value, m_spec); }
  void WriteUnsignedWithPrefix(uint32_t value, std::u16string_view prefix);
  // Negative values get "-" and their magnitude in base 10; other bases
  // write the bits as unsigned.
  void WriteSigned(int32_t value) { WriteSigned(value, m_spec); }
  // A value with its own spec; the formatter's spec stays (but for its width).
  void Write(const Formatted<uint32_t>& value) { WriteUnsigned(value.value, value.spec); }
  void Write(const Formatted<int32_t>& value) { WriteSigned(value.value, value.spec); }

  // The primitive of every item: appends prefix and text with the padding of
  // the spec, then resets the width.
  void WritePadded(const char16_t* text, uint32_t length, std::u16string_view prefix = {});

 private:
  void WriteUnsigned(uint32_t value, const FormatSpec& spec);
  void WriteSigned(int32_t value, const FormatSpec& spec);
  void WriteNumber(uint32_t value, const FormatSpec& spec, std::u16string_view prefix, bool prefix_given);

  string16_t& m_target;
  FormatSpec m_spec;
};

inline WideStringFormatter& operator<<(WideStringFormatter& f, const char* text) {
  f.WriteCStr(text);
  return f;
}
inline WideStringFormatter& operator<<(WideStringFormatter& f, const char16_t* text) {
  f.WriteWide(std::u16string_view(text == nullptr ? u"" : text));
  return f;
}
inline WideStringFormatter& operator<<(WideStringFormatter& f, const string16_t& text) {
  f.WriteWide(text.begin(), text.end());
  return f;
}
inline WideStringFormatter& operator<<(WideStringFormatter& f, uint32_t value) {
  f.WriteUnsigned(value);
  return f;
}
inline WideStringFormatter& operator<<(WideStringFormatter& f, int32_t value) {
  f.WriteSigned(value);
  return f;
}
template <class T>
WideStringFormatter& operator<<(WideStringFormatter& f, const Formatted<T>& value) {
  f.Write(value);
  return f;
}

}  // namespace oru::detail
