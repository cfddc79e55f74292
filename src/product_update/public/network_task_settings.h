// The older framework's network task settings with the address records
// inside them. The product update switches the network task off through
// `enabled` while the first stage of an upgrade is done. Lists live on the
// root heap (cVectorObj). Defined here for the host too (serializable.h).
#pragma once

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "core/public/bl_settings.h"
#include "runtime/serializable.h"

class cIpAddressRecord : public cSerializableOf<cIpAddressRecord, cSerializable, 0xA100> {
 public:
  uint8_t address[16] = {};
  uint32_t scope = 0;
  cStringObj scopeText;  // the scope in decimal, or the zone text it was parsed from

  cIpAddressRecord() = default;
  ~cIpAddressRecord() = default;

  // The scope text follows every change of the scope.
  oru::result_t SetScope(uint32_t value) noexcept {
    scope = value;
    char digits[11];
    uint32_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char text[11];
    for (uint32_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return scopeText.assign_encoded(text, -14);
  }

  oru::result_t CopyFields(const cIpAddressRecord& source) noexcept {
    std::memcpy(address, source.address, sizeof(address));
    scope = source.scope;
    return bv_oru::CopyString(scopeText, source.scopeText);
  }
};

class cIpAddress : public cSerializableOf<cIpAddress, cSerializable, 0xA000> {
 public:
  uint8_t family = 0;  // 4 or 6
  uint32_t ipv4 = 0;   // first dotted part in the most significant byte
  cIpAddressRecord ipv6;

  cIpAddress() = default;
  ~cIpAddress() = default;

  oru::result_t CopyFields(const cIpAddress& source) noexcept {
    family = source.family;
    ipv4 = source.ipv4;
    return ipv6.CopyFields(source.ipv6);
  }
};

class cIpAddressMask : public cSerializableOf<cIpAddressMask, cIpAddress, 0xA200> {
 public:
  uint8_t prefixLength = 0;

  cIpAddressMask() = default;
  ~cIpAddressMask() = default;

  oru::result_t CopyFields(const cIpAddressMask& source) noexcept {
    prefixLength = source.prefixLength;
    return cIpAddress::CopyFields(source);
  }
};

class cPairRecord : public cSerializableOf<cPairRecord, cSerializable, 0xCC892D3C> {
 public:
  uint32_t first = 0;
  uint32_t second = 0;

  oru::result_t CopyFields(const cPairRecord& source) noexcept {
    first = source.first;
    second = source.second;
    return oru::sOk;
  }
};

class cNetworkTaskSettings : public cSerializableOf<cNetworkTaskSettings, cTaskSettings, 0xEE4F5000> {
 public:
  uint32_t words1[4] = {1, 60, 1, 1};
  cVectorObj<cIpAddressMask> addresses;
  uint32_t enabled = 1;  // the network task's switch: 1 on, 0 off
  uint32_t words2[2] = {1, 0};
  cVectorObj<cPairRecord> pairs;

  cNetworkTaskSettings() = default;
  ~cNetworkTaskSettings() = default;

  oru::result_t CopyFields(const cNetworkTaskSettings& source) noexcept {
    oru::result_t result = cTaskSettings::CopyFields(source);
    for (int i = 0; i < 4; ++i) words1[i] = source.words1[i];
    bv_oru::KeepFirstFailure(result, addresses.CopyFrom(source.addresses));
    enabled = source.enabled;
    words2[0] = source.words2[0];
    words2[1] = source.words2[1];
    bv_oru::KeepFirstFailure(result, pairs.CopyFrom(source.pairs));
    return result;
  }
};

namespace bl::product_update {

namespace ip_address_detail {

// One IPv4 number: decimal, octal after a leading "0", hexadecimal after
// "0x"/"0X"; false past `limit` or on any other character.
inline bool ParseIpv4Number(const char* begin, const char* end, uint64_t limit, uint32_t& out) noexcept {
  if (begin == end) return false;
  uint64_t base = 10;
  if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
    base = 16;
    begin += 2;
    if (begin == end) return false;
  } else if (end - begin >= 2 && begin[0] == '0') {
    base = 8;
    ++begin;
  }
  uint64_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    uint64_t digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<uint64_t>(*p - '0');
    } else if (*p >= 'a' && *p <= 'f') {
      digit = static_cast<uint64_t>(*p - 'a' + 10);
    } else if (*p >= 'A' && *p <= 'F') {
      digit = static_cast<uint64_t>(*p - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > limit) return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

inline bool ParseIpv4(const char* begin, const char* end, uint32_t& out) noexcept {
  const char* dots[3];
  uint32_t count = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p != '.') continue;
    if (count == 3) return false;
    dots[count++] = p;
  }
  if (count == 0) return ParseIpv4Number(begin, end, 0xFFFFFFFFull, out);
  if (count != 3) return false;
  uint32_t value = 0;
  const char* part = begin;
  for (uint32_t i = 0; i < 4; ++i) {
    const char* part_end = i < 3 ? dots[i] : end;
    uint32_t number = 0;
    if (!ParseIpv4Number(part, part_end, 255, number)) return false;
    value = (value << 8) | number;
    part = part_end + 1;
  }
  out = value;
  return true;
}

// RFC 4291 2.2 text forms, "%zone" of 1 to 15 characters.
inline bool ParseIpv6(const char* begin, const char* end, uint8_t (&address)[16], const char*& zone,
                      uint32_t& zone_length) noexcept {
  const char* percent = end;
  for (const char* p = begin; p != end; ++p) {
    if (*p == '%') {
      percent = p;
      break;
    }
  }
  zone = nullptr;
  zone_length = 0;
  if (percent != end) {
    zone_length = static_cast<uint32_t>(end - percent - 1);
    if (zone_length < 1 || zone_length > 15) return false;
    zone = percent + 1;
  }
  const size_t length = static_cast<size_t>(percent - begin);
  if (length == 0 || length >= 46) return false;
  char text[46];
  std::memcpy(text, begin, length);
  text[length] = '\0';
  return inet_pton(AF_INET6, text, address) == 1;
}

struct ParsedAddress {
  uint8_t family = 0;
  uint32_t ipv4 = 0;
  uint8_t ipv6[16] = {};
  const char* zone = nullptr;
  uint32_t zone_length = 0;
};

inline bool ParseAddress(const char* begin, const char* end, ParsedAddress& out) noexcept {
  if (ParseIpv4(begin, end, out.ipv4)) {
    out.family = 4;
    return true;
  }
  if (ParseIpv6(begin, end, out.ipv6, out.zone, out.zone_length)) {
    out.family = 6;
    return true;
  }
  return false;
}

}  // namespace ip_address_detail

// Parses "address" or "address/prefix" (IPv4 as one number or four parts,
// each decimal, octal or hexadecimal; IPv6 in its text forms with an optional
// "%zone" of 1 to 15 characters, which becomes the scope text). The record
// changes only on success.
inline bool ParseIpAddressMask(const char* text, cIpAddressMask& mask) noexcept {
  namespace d = ip_address_detail;
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const char* slash = nullptr;
  for (const char* p = text; p != end; ++p) {
    if (*p == '/') slash = p;
  }
  d::ParsedAddress parsed;
  uint32_t prefix = 0;
  if (slash == nullptr) {
    if (!d::ParseAddress(text, end, parsed)) return false;
    prefix = parsed.family == 6 ? 128 : 32;
  } else {
    if (slash + 1 == end) return false;
    for (const char* p = slash + 1; p != end; ++p) {
      if (*p < '0' || *p > '9') return false;
      prefix = prefix * 10 + static_cast<uint32_t>(*p - '0');
      if (prefix > 128) return false;
    }
    if (!d::ParseAddress(text, slash, parsed)) return false;
    if (parsed.family == 4 && prefix > 32) return false;
  }
  cStringObj zone;
  uint32_t scope = 0;
  if (parsed.zone != nullptr) {
    char zone_text[16];
    std::memcpy(zone_text, parsed.zone, parsed.zone_length);
    zone_text[parsed.zone_length] = '\0';
    if (oru::Failed(zone.assign_encoded(zone_text, -14))) return false;
    for (uint32_t i = 0; i < parsed.zone_length; ++i) {
      const char c = parsed.zone[i];
      if (c < '0' || c > '9') {
        scope = 0;
        break;
      }
      scope = scope * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  mask.family = parsed.family;
  mask.ipv4 = parsed.family == 4 ? parsed.ipv4 : 0;
  std::memcpy(mask.ipv6.address, parsed.ipv6, sizeof(parsed.ipv6));
  mask.ipv6.SetScope(scope);
  if (parsed.zone != nullptr) mask.ipv6.scopeText = static_cast<cStringObj&&>(zone);
  mask.prefixLength = static_cast<uint8_t>(prefix);
  return true;
}

}  // namespace bl::product_update
