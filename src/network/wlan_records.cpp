#include "network/wlan_records.h"

#include <cstdio>
#include <typeinfo>

#include "runtime/text_conversion.h"
#include "win32/system/guid_text.h"
#include "win32/system/hex_text.h"

namespace network {

oru::string16_t SsidText(const uint8_t* bytes, uint32_t length) {
  if (length > 32) length = 32;
  const char* first = reinterpret_cast<const char*>(bytes);
  const char* last = first + length;
  try {
    return oru::text::MultiByteToUtf16(first, last);
  } catch (const std::bad_cast&) {
  }
  oru::string16_t text;
  if (oru::text::Convert(first, last, text) < 0) {
    // Neither encoding reads the bytes: keep each one as its own character.
    text.clear();
    for (const char* p = first; p != last; ++p) text.push_back(static_cast<char16_t>(static_cast<uint8_t>(*p)));
  }
  return text;
}

oru::string16_t SsidText(const WlanConnectionRecord& record) { return SsidText(record.ssid, record.ssidLength); }

oru::string8_t AdapterIdText(const WlanConnectionRecord& record) {
  const auto bytes =
      ::win32::text::GuidFieldBytes(record.adapterData1, record.adapterData2, record.adapterData3, record.adapterData4);
  return ::win32::text::GuidText<oru::string8_t>(bytes.data(), ::win32::text::HexCase::kUpper,
                                                 ::win32::text::GuidBraces::kBraced);
}

oru::string8_t BssidTraceText(const uint8_t* bytes, uint32_t length) {
  return ::win32::text::HexBytesText<oru::string8_t>(bytes, length, ::win32::text::HexCase::kLower);
}

const char* NetworkTypeText(NetworkType type) noexcept {
  switch (type) {
    case network_type::kUnknown: return "Unknown";
    case network_type::kPublic: return "Public";
    case network_type::kHome: return "Home";
    case network_type::kWork: return "Work";
    default: return "";
  }
}

const char* SecuringTypeText(SecuringType type) noexcept {
  switch (type) {
    case securing_type::kUnknown: return "Unknown";
    case securing_type::kSecure: return "Secure";
    case securing_type::kUnsecure: return "Unsecure";
    default: return "";
  }
}

}  // namespace network
