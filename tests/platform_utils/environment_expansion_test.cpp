#include "platform_utils/environment_expansion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "runtime/win32_result.h"
#include "win32/system/call_faults.h"

namespace win32_utils {
namespace {

using oru::string16_t;

std::u16string Str(const string16_t& s) { return std::u16string(s.data(), s.size()); }

class EnvironmentExpansionTest : public ::testing::Test {
 protected:
  EnvironmentExpansionTest() { ::setenv("ZTR_EXPANSION_VALUE", "v", 1); }
  ~EnvironmentExpansionTest() override { ::unsetenv("ZTR_EXPANSION_VALUE"); }
};

TEST_F(EnvironmentExpansionTest, TokensExpandAndTellWhetherAllWereVariables) {
  const struct {
    const char16_t* text;
    oru::result_t result;
    const char16_t* out;
  } cases[] = {
      {u"a%ZTR_EXPANSION_VALUE%b", 0, u"avb"},
      {u"%ZTR_EXPANSION_VALUE%%ZTR_EXPANSION_VALUE%", 0, u"vv"},
      {u"a%ZTR_EXPANSION_UNDEFINED%b", 1, u"a%ZTR_EXPANSION_UNDEFINED%b"},
      {u"%ZTR_EXPANSION_UNDEFINED%%ZTR_EXPANSION_VALUE%", 1, u"%ZTR_EXPANSION_UNDEFINED%v"},
      {u"50% off", 1, u"50% off"},
      {u"plain", 0, u"plain"},
      {u"", 0, u""},
  };
  for (const auto& c : cases) {
    string16_t out(u"old");
    EXPECT_EQ(ExpandSystemEnvironmentStrings(string16_t(c.text), out), c.result) << Str(string16_t(c.text)).size();
    EXPECT_EQ(Str(out), c.out);
  }
}

TEST_F(EnvironmentExpansionTest, OneTokenAnswersWhetherItChanged) {
  string16_t out;
  EXPECT_EQ(ExpandEnvironmentToken(string16_t(u"%ZTR_EXPANSION_VALUE%"), out), 0);
  EXPECT_EQ(Str(out), u"v");
  EXPECT_EQ(ExpandEnvironmentToken(string16_t(u"%ZTR_EXPANSION_UNDEFINED%"), out), 1);
  EXPECT_EQ(Str(out), u"%ZTR_EXPANSION_UNDEFINED%");
}

TEST_F(EnvironmentExpansionTest, AFailedExpansionIsAnsweredWithTheTextUntouched) {
  ::win32::ScopedCallFailure failure("ExpandEnvironmentStringsW", 8);
  string16_t out(u"old");
  EXPECT_EQ(ExpandSystemEnvironmentStrings(string16_t(u"a%ZTR_EXPANSION_VALUE%"), out),
            oru::windows::ResultFromWin32Error(8));
  EXPECT_EQ(Str(out), u"old");
  // Without a token nothing is asked.
  EXPECT_EQ(ExpandSystemEnvironmentStrings(string16_t(u"none"), out), 0);
  EXPECT_EQ(Str(out), u"none");
}

TEST(FindPercentSignTest, FromAStartPosition) {
  const string16_t text(u"a%b%");
  EXPECT_EQ(FindPercentSign(text, 0), 1);
  EXPECT_EQ(FindPercentSign(text, 2), 3);
  EXPECT_EQ(FindPercentSign(text, 4), -1);
  EXPECT_EQ(FindPercentSign(text, 100), -1);
  EXPECT_EQ(FindPercentSign(string16_t(u"abc"), 0), -1);
}

}  // namespace
}  // namespace win32_utils
