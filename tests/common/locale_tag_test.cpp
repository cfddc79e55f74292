/*
 * Runs ParseLocaleTag over a table of accepted and refused tags and compares the language, script,
 * region and customization it splits out. A part that is absent comes back empty, and a refused
 * tag leaves the output alone.
 */
#include "common/locale_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(LocaleTagTest, WholeTagsSplitIntoTheirPartsAndAnythingElseIsNoTag) {
  // Case and length tell the parts apart: Latn is a script, US or 419 a region. The customization
  // is accepted only after a region, so de-DE-1996 parses and en-custom does not.
  const struct {
    // A view carries its own length, which lets the last case hold a zero byte in the middle of
    // its five characters.
    std::string_view text;
    bool parses;
    const char* language;
    const char* script;
    const char* region;
    const char* customization;
  } cases[] = {
      {"en", true, "en", "", "", ""},
      {"en-US", true, "en", "", "US", ""},
      {"sr-Latn", true, "sr", "Latn", "", ""},
      {"zh-Hant-TW", true, "zh", "Hant", "TW", ""},
      {"es-419", true, "es", "", "419", ""},
      {"de-DE-1996", true, "de", "", "DE", "1996"},
      {"zh-Hant-TW-abc1", true, "zh", "Hant", "TW", "abc1"},
      {"", false, "", "", "", ""},
      {"e", false, "", "", "", ""},
      {"EN", false, "", "", "", ""},
      {"eng", false, "", "", "", ""},
      {"en-", false, "", "", "", ""},
      {"en_US", false, "", "", "", ""},
      {"en-us", false, "", "", "", ""},
      {"en-USA", false, "", "", "", ""},
      {"es-41", false, "", "", "", ""},
      {"es-4190", false, "", "", "", ""},
      {"sr-LATN", false, "", "", "", ""},
      {"sr-Latn-", false, "", "", "", ""},
      {"sr-Latn-RS-", false, "", "", "", ""},
      {"en-custom", false, "", "", "", ""},
      {"de-DE-", false, "", "", "", ""},
      {"en-US-ABC", false, "", "", "", ""},
      {"en-US-a-b", false, "", "", "", ""},
      {"en-Latn-Latn", false, "", "", "", ""},
      {std::string_view("en\0US", 5), false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // No case expects "x", so an accepted tag must set all four parts, including the empty ones.
    LocaleTagParts parts{"x", "x", "x", "x"};
    ASSERT_EQ(ParseLocaleTag(c.text, &parts), c.parses);
    if (!c.parses) {
      EXPECT_EQ(parts.language, "x") << "untouched";
      continue;
    }
    EXPECT_EQ(parts.language, c.language);
    EXPECT_EQ(parts.script, c.script);
    EXPECT_EQ(parts.region, c.region);
    EXPECT_EQ(parts.customization, c.customization);
  }
}

}  // namespace
}  // namespace common
