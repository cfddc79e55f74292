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

}  // namespace oru::text
