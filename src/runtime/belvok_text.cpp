#include "runtime/belvok_text.h"

#include "runtime/belvok_buffers.h"
#include "runtime/result.h"

namespace bv_oru {

oru::string8_t WideToNarrowString(const cStringObj& text) {
  cCharBuff<256> buffer;
  if (oru::Failed(buffer.ConvertFrom(text, belvok::kCodePageMinus14)) || buffer.used == 0) {
    return oru::string8_t();
  }
  // The converted size counts the terminating zero.
  return oru::string8_t(buffer.ptr(), buffer.used - 1);
}

oru::string8_t WideToNarrowString(const char16_t* first, const char16_t* last) {
  if (first == nullptr || last <= first) return oru::string8_t();
  if (static_cast<uint64_t>(last - first) > UINT32_MAX) return oru::string8_t();
  // A view of the range: only read, and let go of before it is destroyed,
  // since a string frees its buffer.
  cStringObj view;
  view.data = const_cast<char16_t*>(first);
  view.length = static_cast<uint32_t>(last - first);
  struct Detach {
    cStringObj& view;
    ~Detach() { view.data = nullptr; view.length = 0; }
  } detach{view};
  return WideToNarrowString(view);
}

}  // namespace bv_oru
