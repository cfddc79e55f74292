#include "platform_utils/lenient_utf8.h"

#include "runtime/utf8_text.h"

namespace platform_utils {

std::string LenientUtf8(std::u16string_view text) {
  return std::string(oru::text::Utf16ToMultiByteLenient(text).view());
}

}  // namespace platform_utils
