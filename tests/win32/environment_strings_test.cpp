#include "win32/environment_strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win32/call_faults.h"
#include "win32/last_error.h"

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
}  // namespace win32
