#include "runtime/uuid_text.h"
#include "win32/system/guid_text.h"

#include <stdexcept>

namespace oru {

namespace {

int HexDigit(char c) { return ::win32::text::HexDigitValue(c); }

}  // namespace

string8_t UuidToString8(const uint8_t (&bytes)[16]) {
  return ::win32::text::GuidText<string8_t>(bytes, ::win32::text::HexCase::kUpper, ::win32::text::GuidBraces::kNone);
}

void UuidFromString8(const char* text, size_t length, uint8_t (&bytes)[16]) {
  size_t at = 0;
  if (length > 0 && text[0] == '{') ++at;
  uint8_t parsed[16] = {};
  size_t count = 0;
  while (count < 16 && at < length) {
    if (text[at] == '-') {
      ++at;
      continue;
    }
    if (at + 1 >= length) break;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) break;
    parsed[count++] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  if (count < 16) throw std::runtime_error("Invalid GUID.");
  for (size_t i = 0; i < 16; ++i) bytes[i] = parsed[i];
}

}  // namespace oru
