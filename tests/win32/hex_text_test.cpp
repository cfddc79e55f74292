/*
 * Checks the conversion between bytes or numbers and hexadecimal digits, for narrow and UTF-16
 * text. Writing is checked for the digit case, for numbers at their natural length and for a fixed
 * count of digits. Reading is checked for single digits first and then for whole texts of pairs,
 * where a bad text must leave the output alone.
 */
#include "win32/system/hex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace win32::text {
namespace {

TEST(HexTextTest, BytesAndNumbersGiveTheirDigitsInTheCaseAsked) {
  const uint8_t bytes[] = {0x00, 0x0a, 0xbc, 0xff};
  EXPECT_EQ(HexBytesText(bytes, 4, HexCase::kLower), "000abcff");
  EXPECT_EQ(HexBytesText(bytes, 4, HexCase::kUpper), "000ABCFF");
  EXPECT_EQ(HexBytesText<std::u16string>(bytes, 4, HexCase::kUpper), u"000ABCFF");
  EXPECT_EQ(HexBytesText(bytes, 0, HexCase::kLower), "");

  const struct {
    uint64_t value;
    const char* number;
    const char* four_digits;
  } cases[] = {
      {0, "0", "0000"},
      {0xF, "f", "000f"},
      {0x10, "10", "0010"},
      {0xBEEF, "beef", "beef"},
      {0x12345, "12345", "2345"},
      {0xFFFFFFFFFFFFFFFFull, "ffffffffffffffff", "ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(HexNumberText(c.value, HexCase::kLower), c.number);
    std::string fixed;
    // A fixed count pads with zeros on the left or keeps just the lowest digits: 0xF gives 000f,
    // and 0x12345 loses its leading 1 and gives 2345.
    AppendHexDigits(fixed, c.value, 4, HexCase::kLower);
    EXPECT_EQ(fixed, c.four_digits);
  }
  EXPECT_EQ(HexNumberText<std::u16string>(0xABC, HexCase::kUpper), u"ABC");
}

TEST(HexTextTest, DigitValuesTakeEitherCaseOrOnlyTheOneAsked) {
  const struct {
    char32_t c;
    int any;
    int lower_only;
    int upper_only;
  } cases[] = {
      {U'0', 0, 0, 0},    {U'9', 9, 9, 9},     {U'a', 10, 10, -1},  {U'F', 15, -1, 15},
      {U'g', -1, -1, -1}, {U'G', -1, -1, -1},  {U'/', -1, -1, -1},  {U':', -1, -1, -1},
      {U'@', -1, -1, -1}, {U'`', -1, -1, -1},  {U' ', -1, -1, -1},  {U'\0', -1, -1, -1},
      {U'\u0141', -1, -1, -1},  // its low byte is 'A'
      {U'\uff21', -1, -1, -1},  // the full-width 'A'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(HexDigitValue(c.c), c.any);
    EXPECT_EQ(HexDigitValue(c.c, HexCase::kLower), c.lower_only);
    EXPECT_EQ(HexDigitValue(c.c, HexCase::kUpper), c.upper_only);
    // The check keeps the cast from cutting a value that does not fit in 16 bits.
    if (c.c < 0x10000) {
      EXPECT_EQ(HexDigitValue(static_cast<char16_t>(c.c)), c.any);
    }
  }
  // Where char is signed this value is negative, and without its top bit it would be 0x41, 'A';
  // neither may lead to a digit.
  EXPECT_EQ(HexDigitValue('\xc1'), -1) << "a high byte is no digit";
}

TEST(HexTextTest, PairsDecodeToBytesOrLeaveTheOutputAsItWas) {
  const struct {
    std::string_view text;
    bool decodes;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", true, {}},
      {"00", true, {0x00}},
      {"0aFf", true, {0x0a, 0xff}},
      {"DEADbeef", true, {0xde, 0xad, 0xbe, 0xef}},
      {"0", false, {}},
      {"abc", false, {}},
      {"0g", false, {}},
      {"g0", false, {}},
      {" 00", false, {}},
      {"00 ", false, {}},
      {"-1", false, {}},
      {"0x00", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // The byte already present shows that decoding appends: "00" gives 55 00. After a failure it
    // must stand alone, so no pairs decoded before the bad one may remain.
    std::vector<uint8_t> out = {0x55};
    ASSERT_EQ(DecodeHexBytes(c.text, out), c.decodes);
    std::vector<uint8_t> expected = {0x55};
    if (c.decodes) expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected);
  }
  std::vector<uint8_t> wide;
  // The digits 7F80 cover both sides of the sign bit, 0x7f and 0x80.
  EXPECT_TRUE(DecodeHexBytes(std::u16string_view(u"7F80"), wide));
  EXPECT_EQ(wide, (std::vector<uint8_t>{0x7f, 0x80}));
  EXPECT_FALSE(DecodeHexBytes(std::u16string_view(u"\u01417F"), wide));
}

}  // namespace
}  // namespace win32::text
