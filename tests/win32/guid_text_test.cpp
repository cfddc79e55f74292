/*
 * Checks GUID texts in both directions: bytes to text in a chosen case and with or without braces,
 * and text back to bytes. One set of sixteen bytes serves both, so what is written and what is
 * read are held to the same order. Reading comes in two strengths, one that accepts a GUID at the
 * start of a longer text and one that wants the whole text to be a GUID.
 */
#include "win32/system/guid_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace win32::text {
namespace {

constexpr uint8_t kBytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(GuidTextTest, BytesAreWrittenInTheirOrderInTheCaseAndBracesAsked) {
  EXPECT_EQ(GuidText(kBytes, HexCase::kUpper, GuidBraces::kNone), "01234567-89AB-CDEF-FEDC-BA9876543210");
  EXPECT_EQ(GuidText(kBytes, HexCase::kLower, GuidBraces::kNone), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(GuidText<std::u16string>(kBytes, HexCase::kUpper, GuidBraces::kBraced),
            u"{01234567-89AB-CDEF-FEDC-BA9876543210}");
  GuidTextUnits<char> units;
  AppendGuidText(units, kBytes, HexCase::kLower, GuidBraces::kBraced);
  EXPECT_EQ(std::string(units.data, units.size), "{01234567-89ab-cdef-fedc-ba9876543210}");
}

TEST(GuidTextTest, AStructureIsWrittenByItsFields) {
  const GUID guid{0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  // In memory a little-endian machine holds the first field as 67 45 23 01. The field bytes come
  // with the most significant first, so the text reads 01234567.
  const auto bytes = GuidFieldBytes(guid);
  EXPECT_EQ(GuidText(bytes.data(), HexCase::kUpper, GuidBraces::kBraced), "{01234567-89AB-CDEF-FEDC-BA9876543210}");
}

TEST(GuidTextTest, TextsParseOnlyInTheirWholeForm) {
  // The count read is 36 without braces and 38 with them, or 0 when no GUID stands at the start. A
  // text with one character left over still reads 36 but does not parse.
  const struct {
    std::string_view text;
    size_t read;    // ReadGuidText
    bool parses;    // ParseGuidText
  } cases[] = {
      {"01234567-89ab-CDEF-fedc-BA9876543210", 36, true},
      {"{01234567-89AB-CDEF-FEDC-BA9876543210}", 38, true},
      {"01234567-89AB-CDEF-FEDC-BA9876543210}", 36, false},  // a closing brace never opened
      {"{01234567-89AB-CDEF-FEDC-BA9876543210", 0, false},   // an opening brace never closed
      {"01234567-89AB-CDEF-FEDC-BA9876543210 ", 36, false},
      {"01234567-89AB-CDEF-FEDC-BA98765432100", 36, false},  // one digit too many
      {"01234567-89AB-CDEF-FEDC-BA987654321", 0, false},     // one digit short
      {"0123456789ABCDEFFEDCBA9876543210", 0, false},        // no hyphens
      {"0123456-789AB-CDEF-FEDC-BA9876543210", 0, false},    // hyphen out of place
      {"01234567-89AB-CDEF-FEDC-BA987654321G", 0, false},    // not a digit
      {"01234567-89AB-CDEF-FEDC-BA98765432 0", 0, false},
      {"+1234567-89AB-CDEF-FEDC-BA9876543210", 0, false},
      {"{}", 0, false},
      {"{", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // The mark 0x55 differs from the first expected byte, 0x01, so an unchanged output can be told
    // from a written one.
    uint8_t bytes[16] = {0x55};
    EXPECT_EQ(ReadGuidText(c.text, bytes), c.read);
    if (c.read == 0) {
      EXPECT_EQ(bytes[0], 0x55) << "untouched";
    } else {
      EXPECT_EQ(std::memcmp(bytes, kBytes, 16), 0);
    }
    uint8_t parsed[16] = {0x55};
    EXPECT_EQ(ParseGuidText(c.text, parsed), c.parses);
    EXPECT_EQ(parsed[0], c.parses ? 0x01 : 0x55);
  }
  uint8_t wide[16] = {};
  EXPECT_TRUE(ParseGuidText(std::u16string_view(u"{01234567-89AB-CDEF-FEDC-BA9876543210}"), wide));
  EXPECT_EQ(std::memcmp(wide, kBytes, 16), 0);
  // U+0130 has the low byte 0x30, the code of '0', so narrowing the character before the digit
  // test would wrongly accept this text.
  EXPECT_FALSE(ParseGuidText(std::u16string_view(u"\u01301234567-89AB-CDEF-FEDC-BA9876543210"), wide))
      << "a character whose low byte is a digit is none";
}

}  // namespace
}  // namespace win32::text
