#include "platform_utils/scramble_object_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"

namespace platform_utils {
namespace {

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

std::u16string Expected(const std::string& name, uint8_t key) {
  std::u16string out;
  for (char c : name) {
    char digits[4];
    std::snprintf(digits, sizeof(digits), "%x", static_cast<uint8_t>(c) ^ key);
    for (const char* p = digits; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  }
  return out;
}

class ScrambleObjectNameTest : public ::testing::Test {
 protected:
  ScrambleObjectNameTest() { win32::SetModelComputerName(u"ab"); }
  ~ScrambleObjectNameTest() override { win32::ResetIdentityModel(); }
};

TEST_F(ScrambleObjectNameTest, XorWithTheKeyOfComputerNameAndSaltInLowerCaseHex) {
  // Key: "AB" + "C" upper-cased, 0x41 ^ 0x42 ^ 0x43 = 0x40; '@' (0x40) gives
  // the one digit 0.
  const oru::string16_t salt(u"c");
  const std::u16string got = Str(MakeObjectName(oru::string16_t(u"Mx@"), &salt));
  EXPECT_EQ(got, Expected("Mx@", 0x40));
  EXPECT_EQ(got, u"d380");
  // An empty salt counts as none: the program's name salts the key instead.
  const oru::string16_t empty;
  EXPECT_EQ(Str(MakeObjectName(oru::string16_t(u"Mx@"), &empty)), Str(MakeObjectName(oru::string16_t(u"Mx@"), nullptr)));
}

TEST_F(ScrambleObjectNameTest, LongNamesStayPlainAndCapacityIsReported) {
  const std::u16string long_name(128, u'n');
  EXPECT_EQ(Str(MakeObjectName(oru::string16_t(long_name.c_str()), nullptr)), long_name);
  char buffer[8] = "abcd";
  uint32_t capacity = 8;
  ScrambleObjectName(buffer, &capacity, "s");
  EXPECT_EQ(capacity, 9u);
  EXPECT_STREQ(buffer, "abcd");
}

TEST_F(ScrambleObjectNameTest, AnUnreadableComputerNameUsesTheFallbackKey) {
  win32::ScopedCallFailure failure("GetComputerNameA", 5);
  char buffer[16] = "Q";
  uint32_t capacity = sizeof(buffer);
  ScrambleObjectName(buffer, &capacity, "salt");
  const std::u16string expected = Expected("Q", kFallbackScrambleKey);
  EXPECT_EQ(std::u16string(buffer, buffer + capacity), expected);
}

}  // namespace
}  // namespace platform_utils
