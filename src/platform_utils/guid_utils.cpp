#include "platform_utils/guid_utils.h"

#include "runtime/exception.h"
#include "win32/guid.h"

namespace platform_utils {
namespace {

constexpr const char* kSource = "include/zad_platform/common/guid_utils";

}  // namespace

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

}  // namespace platform_utils
