// A UTC file time as the product's traces print it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/civil_time.h"

namespace edition {

// "YYYY-MM-DD hh:mm:ss", or "(invalid time)" for the all-ones value.
inline std::u16string FormatFileTime(uint64_t file_time) {
  if (file_time == ~uint64_t{0}) return u"(invalid time)";
  const oru::CivilTime t = oru::CivilTimeOf(file_time);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace edition
