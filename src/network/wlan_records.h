// Text forms of the Wi-Fi records: the SSID text (the key of every store and
// trace), the adapter GUID text, the access-point address in traces and the
// names of the network type, the security verdict and the flaw codes.
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>

#include "network/public/wlan_network.h"
#include "runtime/basic_string.h"

namespace network {

// The record's SSID bytes (as many as its length states, at most 32) as
// UTF-8, else by the current locale's multibyte conversion.
oru::string16_t SsidText(const WlanConnectionRecord& record);
oru::string16_t SsidText(const uint8_t* bytes, uint32_t length);

// "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}" of the record's adapter.
oru::string8_t AdapterIdText(const WlanConnectionRecord& record);

// Each byte as two lower-case hexadecimal digits, no separators.
oru::string8_t BssidTraceText(const uint8_t* bytes, uint32_t length);

// "Unknown", "Public", "Home", "Work"; empty for any other value.
const char* NetworkTypeText(NetworkType type) noexcept;
// "Unknown", "Secure", "Unsecure"; empty for any other value.
const char* SecuringTypeText(SecuringType type) noexcept;

}  // namespace network
