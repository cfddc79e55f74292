#include "common/ip_address.h"
#include "win32/system/hex_text.h"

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
    const int d = ::win32::text::HexDigitValue(c);
    if (d < 0) return false;
    const auto digit = static_cast<uint32_t>(d);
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

int HexDigit(char c) { return ::win32::text::HexDigitValue(c); }

// Groups of 1 to 4 hexadecimal digits separated by ":", at most one "::",
// the last 32 bits optionally as a dotted IPv4 address (four decimal parts).
bool ParseV6(const std::string& text, std::array<uint8_t, 16>* out) {
  std::vector<uint16_t> head, tail;
  std::vector<uint16_t>* groups = &head;
  bool compressed = false;
  size_t i = 0;
  if (text.compare(0, 2, "::") == 0) {
    compressed = true;
    groups = &tail;
    i = 2;
    if (i == text.size()) {
      out->fill(0);
      return true;
    }
  } else if (!text.empty() && text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    const size_t end = text.find(':', i);
    const std::string group = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (group.find('.') != std::string::npos) {
      if (end != std::string::npos) return false;
      uint32_t v4 = 0;
      size_t dots = 0;
      for (const char c : group) dots += c == '.' ? 1 : 0;
      if (dots != 3) return false;
      std::vector<std::string> parts(1);
      for (const char c : group) {
        if (c == '.') {
          parts.emplace_back();
        } else if (c >= '0' && c <= '9') {
          parts.back().push_back(c);
        } else {
          return false;
        }
      }
      for (const auto& part : parts) {
        if (part.empty() || part.size() > 3) return false;
        const uint32_t n = static_cast<uint32_t>(std::stoul(part));
        if (n > 255) return false;
        v4 = (v4 << 8) | n;
      }
      groups->push_back(static_cast<uint16_t>(v4 >> 16));
      groups->push_back(static_cast<uint16_t>(v4 & 0xFFFF));
      i = text.size();
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    uint32_t value = 0;
    for (const char c : group) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    groups->push_back(static_cast<uint16_t>(value));
    if (end == std::string::npos) {
      i = text.size();
      break;
    }
    i = end + 1;
    if (i < text.size() && text[i] == ':') {
      if (compressed) return false;
      compressed = true;
      groups = &tail;
      ++i;
    } else if (i == text.size()) {
      return false;  // a trailing single ":"
    }
  }
  const size_t count = head.size() + tail.size();
  if (compressed ? count > 7 : count != 8) return false;
  std::vector<uint16_t> all = head;
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (size_t k = 0; k < 8; ++k) {
    (*out)[2 * k] = static_cast<uint8_t>(all[k] >> 8);
    (*out)[2 * k + 1] = static_cast<uint8_t>(all[k] & 0xFF);
  }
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
  std::array<uint8_t, 16> parsed{};
  if (address.find(':') == std::string::npos || !ParseV6(address, &parsed)) return false;
  *out = IpAddress{};
  out->family = 6;
  out->v6 = parsed;
  out->zone = zone;
  return true;
}

}  // namespace zad_common
