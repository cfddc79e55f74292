#include "runtime/utf8_text.h"

#include <new>
#include <typeinfo>

#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace oru::text {

namespace {

void ThrowFor(result_t rc) {
  if (rc == eOutOfMemory) throw std::bad_alloc();
  if (Failed(rc)) throw std::bad_cast();
}

}  // namespace

uint32_t LenientMultiByteCharConverter::Encode(uint32_t code_point, char* out) noexcept {
  if (code_point < 0xD800 || code_point > 0xDFFF) return MultiByteCharConverter::Encode(code_point, out);
  out[0] = static_cast<char>(0xE0 | (code_point >> 12));
  out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 3;
}

string16_t MultiByteToUtf16(std::string_view text) {
  // Longer texts do not fit a framework string.
  if (text.size() >= string16_t::npos) throw std::bad_alloc();
  string16_t out;
  ThrowFor(Convert(text.data(), text.data() + text.size(), out));
  return out;
}

string8_t Utf16ToMultiByte(std::u16string_view text) {
  if (text.size() >= string8_t::npos) throw std::bad_alloc();
  string8_t out;
  ThrowFor(detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), out));
  return out;
}

string8_t Utf16ToMultiByteLenient(std::u16string_view text) {
  if (text.size() >= string8_t::npos) throw std::bad_alloc();
  string8_t out;
  ThrowFor(detail::ConvertRange<Utf16CharConverter, LenientMultiByteCharConverter>(text.data(),
                                                                                 text.data() + text.size(), out));
  return out;
}

}  // namespace oru::text
