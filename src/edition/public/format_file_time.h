// A UTC file time as the product's traces print it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace edition {

// "YYYY-MM-DD hh:mm:ss", or "(invalid time)" for the all-ones value.
inline std::u16string FormatFileTime(uint64_t file_time) {
  if (file_time == ~uint64_t{0}) return u"(invalid time)";
  const uint64_t seconds = file_time / 10'000'000ULL;
  int64_t days = static_cast<int64_t>(seconds / 86400) - 134774;  // 1601-01-01 to 1970-01-01
  const uint32_t in_day = static_cast<uint32_t>(seconds % 86400);
  // Days since 1970 to the civil date (proleptic Gregorian).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const uint32_t day_of_era = static_cast<uint32_t>(days - era * 146097);
  const uint32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint32_t mp = (5 * day_of_year + 2) / 153;
  const uint32_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(year), month, day,
                in_day / 3600, in_day / 60 % 60, in_day % 60);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace edition
