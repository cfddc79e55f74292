// GUID texts as peers and files give them: what reads as a GUID prints back
// as the same digits, in either width.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "win32/system/guid_text.h"

namespace {

template <class CharT>
void Check(std::basic_string_view<CharT> text) {
  uint8_t bytes[16] = {};
  const size_t read = win32::text::ReadGuidText(text, bytes);
  if (read == 0) return;
  const bool braced = text[0] == CharT('{');
  auto printed = win32::text::GuidText<std::basic_string<CharT>>(
      bytes, win32::text::HexCase::kUpper, braced ? win32::text::GuidBraces::kBraced : win32::text::GuidBraces::kNone);
  if (printed.size() != read) std::abort();
  uint8_t again[16] = {};
  if (!win32::text::ParseGuidText(std::basic_string_view<CharT>(printed), again)) std::abort();
  for (size_t i = 0; i < 16; ++i)
    if (again[i] != bytes[i]) std::abort();
}

}  // namespace

ZTR_FUZZ_TARGET(guid_text) {
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  Check(std::u16string_view(wide));
  return 0;
}
