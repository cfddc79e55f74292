/*
 * Checks that NormalizeLocale cuts the variant from a well-formed locale tag, hands other text
 * back unchanged, and traces one line with the tag before and after.
 */
#include "ipm/locale_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/memory_tracer.h"

namespace ipm {
namespace {

TEST(LocaleTagTest, WellFormedTagsLoseOnlyTheirVariant) {
  // Only de-DE-1996 changes, losing its last part. Script and numeric regions are kept, and the
  // letter case is not corrected. en_US has no hyphen and comes back as it was.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"en-US", u"en-US"},      {u"sr-Latn-RS", u"sr-Latn-RS"}, {u"es-419", u"es-419"},
      {u"de-DE-1996", u"de-DE"}, {u"sr-Latn", u"sr-Latn"},       {u"en_US", u"en_US"},
      {u"EN", u"EN"},            {u"", u""},                     {u"en-us", u"en-us"},
  };
  for (const auto& [tag, expected] : cases) {
    SCOPED_TRACE(std::string(tag.begin(), tag.end()));
    oru::test::MemoryTracer tracer;
    const oru::string16_t result = NormalizeLocale(oru::string16_t(tag.c_str()), &tracer);
    EXPECT_EQ(result.view(), expected);
    const auto lines = tracer.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 700u);
    EXPECT_EQ(lines[0].text, "Locale was: " + std::string(tag.begin(), tag.end()) +
                                 " became: " + std::string(expected.begin(), expected.end()));
  }
}

// A tag from outside may be of any length: the scan is one pass.
TEST(LocaleTagTest, AHundredThousandCharacterTagIsScannedInOnePass) {
  oru::test::MemoryTracer tracer;
  const std::u16string variant = u"en-US-" + std::u16string(100'000, u'a');
  EXPECT_EQ(NormalizeLocale(oru::string16_t(variant.c_str()), &tracer).view(), u"en-US");
  // Without a hyphen there is nothing to cut, so the whole text has to come back.
  const std::u16string letters(100'000, u'a');
  EXPECT_EQ(NormalizeLocale(oru::string16_t(letters.c_str()), &tracer).view(), letters);
}

}  // namespace
}  // namespace ipm
