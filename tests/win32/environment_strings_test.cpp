#include "win32/system/environment_strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

std::u16string Expand(const char16_t* text) {
  const DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
  EXPECT_NE(needed, 0u);
  std::vector<char16_t> buffer(needed);
  EXPECT_EQ(ExpandEnvironmentStringsW(text, buffer.data(), needed), needed);
  return std::u16string(buffer.data());
}

TEST(EnvironmentStringsTest, ExpandsDefinedNamesCaselesslyAndKeepsTheRest) {
  ::setenv("ZTR_ENV_TEST_A", "alpha", 1);
  ::unsetenv("ZTR_ENV_TEST_MISSING");
  ::unsetenv("SystemDrive");
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"x%ZTR_ENV_TEST_A%y", u"xalphay"},
      {u"%ztr_env_test_a%", u"alpha"},
      {u"%ZTR_ENV_TEST_MISSING%\\%ZTR_ENV_TEST_A%", u"%ZTR_ENV_TEST_MISSING%\\alpha"},
      {u"%SystemDrive%\\Temp", u"C:\\Temp"},
      {u"50% off", u"50% off"},
      {u"%%", u"%%"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expanded);
  ::unsetenv("ZTR_ENV_TEST_A");
}

TEST(EnvironmentStringsTest, ShortBufferGetsTheSizeOnlyAndFailuresAnswerZero) {
  char16_t buffer[2] = {u'q', u'q'};
  EXPECT_EQ(ExpandEnvironmentStringsW(u"abc", buffer, 2), 4u);
  EXPECT_EQ(buffer[0], u'q');
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, buffer, 2), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  ScopedCallFailure failure("ExpandEnvironmentStringsW", 8);
  EXPECT_EQ(ExpandEnvironmentStringsW(u"abc", buffer, 2), 0u);
  EXPECT_EQ(GetLastError(), 8u);
}

}  // namespace
TEST(EnvironmentStringsTest, VariablesAreSetReadListedAndRemoved) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"ZTR_ENV_TEST_SET", u"v1"));
  char16_t buffer[16];
  EXPECT_EQ(GetEnvironmentVariableW(u"ZTR_ENV_TEST_SET", buffer, 16), 2u);
  EXPECT_EQ(std::u16string(buffer), u"v1");
  EXPECT_EQ(GetEnvironmentVariableW(u"ZTR_ENV_TEST_SET", buffer, 2), 3u);
  char16_t* block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  bool listed = false;
  for (const char16_t* at = block; *at != u'\0'; at += std::char_traits<char16_t>::length(at) + 1) {
    if (std::u16string(at) == u"ZTR_ENV_TEST_SET=v1") listed = true;
  }
  FreeEnvironmentStringsW(block);
  EXPECT_TRUE(listed);
  ASSERT_TRUE(SetEnvironmentVariableW(u"ZTR_ENV_TEST_SET", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"ZTR_ENV_TEST_SET", buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), 203u);
  EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
}

}  // namespace win32
