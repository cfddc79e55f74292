#include "win32/system/guid.h"

#include <sys/random.h>

#include <cerrno>

#include "win32/system/call_faults.h"
#include "win32/system/guid_text.h"

namespace win32 {

HRESULT CoCreateGuid(GUID* guid) noexcept {
  DWORD error = 0;
  if (TakeCallFailure("CoCreateGuid", &error)) return static_cast<HRESULT>(error);
  constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
  if (guid == nullptr) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
  BYTE bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kFail;
    }
    got += static_cast<size_t>(n);
  }
  guid->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
  guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<WORD>((((bytes[6] << 8) | bytes[7]) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

int StringFromGUID2(const GUID& guid, char16_t* text, int size) noexcept {
  if (FailOnDemand("StringFromGUID2")) return 0;
  constexpr int kLength = 39;
  if (text == nullptr || size < kLength) return 0;
  text::GuidTextUnits<char16_t> units;
  text::AppendGuidText(units, text::GuidFieldBytes(guid).data(), text::HexCase::kUpper, text::GuidBraces::kBraced);
  for (size_t i = 0; i < units.size; ++i) text[i] = units.data[i];
  text[units.size] = 0;
  return static_cast<int>(units.size) + 1;
}

}  // namespace win32
