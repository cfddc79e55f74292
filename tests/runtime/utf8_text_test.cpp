/*
 * Converts text between UTF-8 bytes and UTF-16 units and compares the results with literal tables.
 * The strict functions must round-trip well-formed text and throw std::bad_cast on malformed
 * input. The lenient encoder turns an unpaired surrogate into three bytes of its own and must
 * agree with the strict one wherever that one converts.
 */
#include "runtime/utf8_text.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

namespace oru::text {
namespace {

using namespace std::string_view_literals;

TEST(Utf8TextTest, BothWaysAndTheirFailures) {
  const struct {
    // The sv literals carry their length, so the zero inside "a\0b" counts as text and has to
    // survive both directions.
    std::string_view bytes;
    std::u16string_view units;
  } cases[] = {
      {""sv, u""sv},
      {"Core;av"sv, u"Core;av"sv},
      {"a\0b"sv, u"a\0b"sv},
      {"caf\xC3\xA9"sv, u"caf\u00E9"sv},
      {"\xF0\x9F\x98\x80"sv, u"\xD83D\xDE00"sv},  // a surrogate pair is one sequence
  };
  for (const auto& c : cases) {
    const string16_t wide = MultiByteToUtf16(c.bytes);
    EXPECT_EQ(wide.view(), c.units);
    const string8_t narrow = Utf16ToMultiByte(c.units);
    EXPECT_EQ(narrow.view(), c.bytes);
  }
  // C3 announces a two-byte sequence that ends early; ED A0 80 is the three-byte pattern of D800,
  // a surrogate, which UTF-8 does not allow.
  EXPECT_THROW(MultiByteToUtf16("\xC3"sv), std::bad_cast);
  EXPECT_THROW(MultiByteToUtf16("\xED\xA0\x80"sv), std::bad_cast);
  EXPECT_THROW(Utf16ToMultiByte(u"\xD800"sv), std::bad_cast);  // a lone surrogate
  EXPECT_THROW(Utf16ToMultiByte(u"a\xDC00"sv), std::bad_cast);
}

TEST(Utf8TextTest, TheLenientFormKeepsLoneSurrogatesAsTheirOwnBytes) {
  const struct {
    std::u16string_view units;
    std::string_view bytes;
    // False marks a row with an unpaired surrogate, where the strict function must throw on the
    // same units.
    bool strict_converts;
  } cases[] = {
      {u""sv, ""sv, true},
      {u"a\0b"sv, "a\0b"sv, true},
      {u"caf\u00E9"sv, "caf\xC3\xA9"sv, true},
      {u"\u20AC"sv, "\xE2\x82\xAC"sv, true},
      {u"\xD83D\xDE00"sv, "\xF0\x9F\x98\x80"sv, true},              // a pair is one sequence
      {u"\xD800"sv, "\xED\xA0\x80"sv, false},                        // a lone high surrogate
      {u"a\xDC00"sv, "a\xED\xB0\x80"sv, false},                      // a lone low surrogate
      {u"\xDE00\xD83D"sv, "\xED\xB8\x80\xED\xA0\xBD"sv, false},      // a pair the wrong way round
      {u"\xD83D\xD83D\xDE00"sv, "\xED\xA0\xBD\xF0\x9F\x98\x80"sv, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(Utf16ToMultiByteLenient(c.units).view(), c.bytes);
    if (c.strict_converts) {
      EXPECT_EQ(Utf16ToMultiByte(c.units).view(), c.bytes);
    } else {
      EXPECT_THROW(Utf16ToMultiByte(c.units), std::bad_cast);
    }
  }
  // 0x10FFFF is the last code point and takes four bytes; one higher yields a count of 0 instead
  // of an exception.
  char out[LenientMultiByteCharConverter::kMaxUnits];
  EXPECT_EQ(LenientMultiByteCharConverter::Encode(0x110000, out), 0u);
  EXPECT_EQ(LenientMultiByteCharConverter::Encode(0x10FFFF, out), 4u);
}

}  // namespace
}  // namespace oru::text
