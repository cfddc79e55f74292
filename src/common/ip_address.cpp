#include "common/ip_address.h"

#include <arpa/inet.h>

#include <vector>

namespace zad_common {

namespace {

// One number of an IPv4 text; false for no digits, a bad digit or a value
// above `limit`.
bool ParseNumber(const std::string& text, uint64_t limit, uint32_t* out) {
  if (text.empty()) return false;
  uint32_t base = 10;
  size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    i = 1;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > limit) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ParseV4(const std::string& text, uint32_t* out) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (parts.size() == 1) return ParseNumber(parts[0], 0xFFFFFFFFull, out);
  if (parts.size() != 4) return false;
  uint32_t value = 0;
  for (const auto& part : parts) {
    uint32_t n = 0;
    if (!ParseNumber(part, 255, &n)) return false;
    value = (value << 8) | n;
  }
  *out = value;
  return true;
}

}  // namespace

bool ParseIpAddress(const std::string& text, IpAddress* out) {
  uint32_t v4 = 0;
  if (ParseV4(text, &v4)) {
    *out = IpAddress{};
    out->family = 4;
    out->v4 = v4;
    return true;
  }
  std::string address = text;
  std::string zone;
  const size_t percent = text.find('%');
  if (percent != std::string::npos) {
    address = text.substr(0, percent);
    zone = text.substr(percent + 1);
    if (zone.empty() || zone.size() > 15) return false;
  }
  in6_addr parsed{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  *out = IpAddress{};
  out->family = 6;
  for (size_t i = 0; i < 16; ++i) out->v6[i] = parsed.s6_addr[i];
  out->zone = zone;
  return true;
}

}  // namespace zad_common
