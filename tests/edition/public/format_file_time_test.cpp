/*
 * Checks that a count of 100-nanosecond ticks since 1601 becomes zero-filled date and time text,
 * or a fixed marker when out of range.
 */
#include "edition/public/format_file_time.h"

#include <gtest/gtest.h>

namespace edition {
namespace {

TEST(FormatFileTimeTest, AFileTimeReadsAsZeroFilledDateAndTime) {
  struct Case {
    uint64_t file_time;
    const char16_t* text;
  };
  // 59 days after 2021-01-01 is March 1; the extra 9'999'999 ticks are cut off, not rounded up.
  const Case cases[] = {
      {0, u"1601-01-01 00:00:00"},
      {116444736000000000ULL, u"1970-01-01 00:00:00"},
      {132539328000000000ULL, u"2021-01-01 00:00:00"},
      {132539328000000000ULL + (((59LL * 24 + 7) * 60 + 5) * 60 + 9) * 10'000'000LL + 9'999'999, u"2021-03-01 07:05:09"},
      {134116128000000000ULL, u"2025-12-31 00:00:00"},
      {~uint64_t{0}, u"(invalid time)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFileTime(c.file_time), c.text) << c.file_time;
}

}  // namespace
}  // namespace edition
