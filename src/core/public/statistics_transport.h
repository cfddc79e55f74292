// The host's statistics transport as the module sees it: a checker that
// decides per structure whether it leaves the machine and hands out the
// transport that sends it.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/basic_string.h"
#include "runtime/crc32.h"
#include "runtime/exception.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace statistics {

// "0x" and the serid in lower-case hexadecimal without leading zeros: the
// name a structure goes under unless its sender fixes another text.
inline oru::string16_t StructureName(oru::types::serid_t serid) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  char16_t digits[8];
  uint32_t n = 0;
  do {
    digits[n++] = kDigits[serid & 0xF];
    serid >>= 4;
  } while (serid != 0);
  oru::string16_t name(u"0x");
  while (n != 0) name.push_back(digits[--n]);
  return name;
}

// The id of a name: 3 to 10 characters of "0x" (either case) and hexadecimal
// digits give their value; any other name the CRC-32 of its text, which must
// be ASCII (else oru::InvalidArgumentException "No ASCII symbols in range is
// allowed").
inline oru::types::serid_t StructureIdOfName(const char16_t* name, uint32_t length) {
  const auto hex_digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  if (length >= 3 && length <= 10 && name[0] == u'0' && (name[1] == u'x' || name[1] == u'X')) {
    uint32_t value = 0;
    uint32_t i = 2;
    for (; i < length; ++i) {
      const int d = hex_digit(name[i]);
      if (d < 0) break;
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    if (i == length) return value;
  }
  std::string bytes(length, '\0');
  for (uint32_t i = 0; i < length; ++i) {
    if (name[i] > 0x7F)
      throw oru::InvalidArgumentException(__FILE__, __LINE__, oru::string16_t(u"No ASCII symbols in range is allowed"));
    bytes[i] = static_cast<char>(name[i]);
  }
  return oru::Crc32(bytes.data(), bytes.size());
}

// Handed out only through IStatisticsSendChecker::NeedToSend, so it has no
// id of its own.
struct IStatisticsTransport : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // `structure` owns nothing (no allocator); the caller keeps the value.
  // Negative: failed; 0x80000042: this structure cannot go.
  virtual oru::result_t Send(const oru::anydescrptr_holder_t<>& structure) = 0;  // slot 4

 protected:
  ~IStatisticsTransport() = default;
};

struct IStatisticsSendChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0xF0605C1A;

  // 0 with *transport (one reference for the caller): send; anything else:
  // do not send. `name` is `length` UTF-16 units, not terminated.
  virtual oru::result_t NeedToSend(const char16_t* name, uint32_t length,
                                   IStatisticsTransport** transport) = 0;  // slot 3

 protected:
  ~IStatisticsSendChecker() = default;
};

}  // namespace statistics
