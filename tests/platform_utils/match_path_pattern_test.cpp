#include "platform_utils/match_path_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace patch_watcher {
namespace {

TEST(MatchPathPatternTest, WildcardsAndAsciiCase) {
  const struct {
    std::u16string name;
    std::u16string pattern;
    bool matches;
  } cases[] = {
      {u"a.dmp", u"*.DMP", true},
      {u"A.DMP", u"*.dmp", true},
      {u"report.dmp.txt", u"*.dmp", false},
      {u"x.dmp", u"?.dmp", true},
      {u"xy.dmp", u"?.dmp", false},
      {u"abc", u"a*b*c", true},
      {u"aXbYc", u"a*b*c", true},
      {u"abcb", u"a*b", true},
      {u"C:\\dumps\\a.dmp", u"*\\*.dmp", true},
      {u"anything", u"*", true},
      {u"anything", u"", false},
      {u"", u"*", false},
      {u"", u"", false},
      {u"\u00C4.txt", u"\u00E4.txt", false},  // only ASCII letters fold
      {u"\u00C4.txt", u"\u00C4.TXT", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPathPattern(oru::string16_t(c.name.c_str()), oru::string16_t(c.pattern.c_str())), c.matches)
        << std::string(c.name.begin(), c.name.end()) << " ~ " << std::string(c.pattern.begin(), c.pattern.end());
  }
}

}  // namespace
}  // namespace patch_watcher
