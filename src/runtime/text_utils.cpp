#include "runtime/text_utils.h"

#include <new>

#include "runtime/exception.h"
#include "runtime/text_conversion.h"

namespace text_utils {
namespace {

constexpr const char* kSource = "platform/include/platform/util/text_utils";
constexpr oru::result_t kOutOfMemory = static_cast<oru::result_t>(0x80000041);

[[noreturn]] void Fail(uint32_t line, oru::result_t rc) {
  if (rc == kOutOfMemory) throw std::bad_alloc();
  throw oru::CheckResultFailedException(kSource, line, rc);
}

}  // namespace

oru::string8_t Utf16ToUtf8(const oru::string16_t& text) {
  oru::string8_t result;
  const oru::result_t rc =
      oru::text::detail::ConvertUtf16ToMultiByte(text.data(), text.data() + text.size(), result);
  if (rc < 0) Fail(53, rc);
  return result;
}

oru::string16_t Utf8ToUtf16(const oru::string8_t& text) {
  oru::string16_t result;
  const oru::result_t rc = oru::text::Convert(text.data(), text.data() + text.size(), result);
  if (rc < 0) Fail(105, rc);
  return result;
}

}  // namespace text_utils
