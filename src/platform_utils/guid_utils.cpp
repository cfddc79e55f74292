#include "platform_utils/guid_utils.h"

#include <stdexcept>
#include <string>

#include "platform_utils/remote_services.h"
#include "runtime/exception.h"
#include "win32/system/guid.h"
#include "win32/system/hex_text.h"

namespace platform_utils {
namespace {

constexpr const char* kSource = "include/zad_platform/common/guid_utils";

}  // namespace

std::array<uint8_t, 16> NormalizeGuidHex(std::u16string_view text) {
  std::array<uint8_t, 16> bytes{};
  size_t stored = 0;
  int high = -1;
  for (const char16_t wide : text) {
    const int digit = ::win32::text::HexDigitValue(static_cast<char>(wide & 0xFF));
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
      continue;
    }
    if (stored == bytes.size()) throw std::runtime_error("Invalid GUID. Too much hexes");
    bytes[stored++] = static_cast<uint8_t>(high << 4 | digit);
    high = -1;
  }
  if (stored < bytes.size()) throw std::runtime_error("Invalid GUID. Not enough hexes");
  return bytes;
}

oru::string8_t CreateGuidText() {
  win32::GUID guid{};
  if (win32::CoCreateGuid(&guid) != win32::S_OK) throw oru::CheckFailedException(kSource, 24);
  char16_t wide[40] = {};
  const int length = win32::StringFromGUID2(guid, wide, 40);
  if (length != 39) throw oru::CheckFailedException(kSource, 27);
  oru::string8_t text;
  for (int i = 0; i + 1 < length; ++i) text.push_back(static_cast<char>(wide[i]));
  return text;
}

std::array<uint8_t, 16> StringToGuid(const char16_t* text) {
  if (text == nullptr) throw std::runtime_error("Invalid GUID.");
  std::string narrow;
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    // Only ASCII can be a digit, a dash or a brace.
    if (*p > 0x7F) throw std::runtime_error("Invalid GUID.");
    narrow.push_back(static_cast<char>(*p));
  }
  return ParseProductGuid(narrow.c_str());
}

}  // namespace platform_utils
