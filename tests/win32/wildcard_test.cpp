#include "win32/files/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace win32::text {
namespace {

TEST(WildcardTest, StarsAndQuestionMarksMatchAsNamesDo) {
  const struct {
    std::u16string_view name;
    std::u16string_view pattern;
    bool exact;
    bool folded;
  } cases[] = {
      {u"", u"", true, true},
      {u"", u"*", true, true},
      {u"", u"**", true, true},
      {u"", u"?", false, false},
      {u"a", u"", false, false},
      {u"a", u"?", true, true},
      {u"ab", u"a?", true, true},
      {u"a", u"a?", false, false},
      {u"a", u"?*", true, true},
      {u"abc", u"a*c", true, true},
      {u"ac", u"a*c", true, true},
      {u"abcbc", u"a*bc", true, true},
      {u"abcbd", u"a*bc", false, false},
      {u"report.TXT", u"*.txt", false, true},
      {u"REPORT.txt", u"report.*", false, true},
      {u"report.txt", u"*.txt*", true, true},
      {u"report.txt", u"*.tx", false, false},
      {u"\u00c4rger", u"\u00e4*", false, false},
      {u"*a", u"*", true, true},
      {u"*a", u"*a", true, true},
      {u"a*", u"a\\*", false, false},
      {u"a?b", u"a?b", true, true},
      {u"[ab]", u"[ab]", true, true},
      {u"a", u"[ab]", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) + " ~ " + std::string(c.pattern.begin(), c.pattern.end()));
    EXPECT_EQ(WildcardMatch(c.name, c.pattern, WildcardCase::kExact), c.exact);
    EXPECT_EQ(WildcardMatch(c.name, c.pattern, WildcardCase::kAsciiFold), c.folded);
  }
}

TEST(WildcardTest, EightBitNamesMatchByteForByte) {
  EXPECT_TRUE(WildcardMatch<char>("caf\xc3\xa9", "caf??", WildcardCase::kExact));
  EXPECT_FALSE(WildcardMatch<char>("caf\xc3\xa9", "caf?", WildcardCase::kExact));
  static_assert(WildcardMatch<char>("abc", "*c", WildcardCase::kExact));
}

}  // namespace
}  // namespace win32::text
