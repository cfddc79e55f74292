/*
 * Checks the creation of GUID texts and two parsers that turn a text into 16 bytes in the order
 * written. NormalizeGuidHex is lenient and skips what is not a hex digit, while StringToGuid takes
 * only the dashed form, with both braces or none. Both report bad text as std::runtime_error with
 * a fixed message.
 */
#include "platform_utils/guid_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "runtime/exception.h"
#include "win32/system/call_faults.h"

namespace platform_utils {
namespace {

TEST(GuidUtilsTest, TextsAreFreshBracedUpperCaseGuids) {
  const oru::string8_t a = CreateGuidText();
  const std::string text(a.data(), a.size());
  // 32 hex digits, 4 dashes and 2 braces make 38. With the brace at index 0 and eight digits after
  // it, the first dash is at 9.
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  for (size_t dash : {9u, 14u, 19u, 24u}) EXPECT_EQ(text[dash], '-');
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
  const oru::string8_t b = CreateGuidText();
  EXPECT_NE(text, std::string(b.data(), b.size()));
}

TEST(GuidUtilsTest, FailuresThrow) {
  for (const char* call : {"CoCreateGuid", "StringFromGUID2"}) {
    // Makes one of the two calls fail for a single pass of the loop, so each failure is seen by
    // itself.
    win32::ScopedCallFailure failure(call, 0x80004005);
    EXPECT_THROW(CreateGuidText(), oru::CheckFailedException);
  }
}

TEST(GuidUtilsTest, GuidTextsGiveTheirHexPairsInTextOrder) {
  const std::array<uint8_t, 16> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (const char16_t* text : {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", u"0123456789abcdef0123456789ABCDEF",
                               u" 01-23 45:67 89AB CDEF 0123 4567 89AB CDEF 0", u"\u0130123456789abcdef0123456789abcdef"}) {
    EXPECT_EQ(NormalizeGuidHex(text), expected) << std::u16string(text).size();
  }
}

TEST(GuidUtilsTest, TextsWithoutSixteenBytesThrowTheirMessage) {
  const struct {
    const char16_t* text;
    const char* message;
  } cases[] = {
      {u"", "Invalid GUID. Not enough hexes"},
      {u"{01234567-89AB-CDEF-0123-456789ABCDE}", "Invalid GUID. Not enough hexes"},
      {u"0123456789abcdef0123456789abcdef01", "Invalid GUID. Too much hexes"},
      {u"{gggggggg-gggg}", "Invalid GUID. Not enough hexes"},
  };
  // 31 digits give only 15 pairs, 34 give 17, and 'g' counts as no digit at all.
  for (const auto& c : cases) {
    try {
      NormalizeGuidHex(c.text);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace platform_utils

namespace platform_utils {
namespace {

TEST(StringToGuidTest, GuidTextsGiveTheirBytesInTextOrder) {
  const std::array<uint8_t, 16> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (const char16_t* text : {u"{01234567-89AB-cdef-0123-456789ABCDEF}", u"01234567-89ab-CDEF-0123-456789abcdef"}) {
    EXPECT_EQ(StringToGuid(text), expected);
  }
  // Refused are a trailing character, a brace on one side only, a first group of seven digits, an
  // empty text, a digit outside ASCII and a text without dashes.
  for (const char16_t* text :
       {u"{01234567-89AB-cdef-0123-456789ABCDEF}x", u"{01234567-89AB-cdef-0123-456789ABCDEF",
        u"0123456-89AB-cdef-0123-456789ABCDEF", u"01234567-89AB-cdef-0123-456789ABCDEF}", u"",
        u"01234567-89AB-cdef-0123-456789ABCDE\u0660", u"0123456789ABcdef0123456789ABCDEF"}) {
    try {
      StringToGuid(text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid GUID.");
    }
  }
  // A null pointer is reported like bad text and is not read.
  EXPECT_THROW(StringToGuid(nullptr), std::runtime_error);
}

}  // namespace
}  // namespace platform_utils
