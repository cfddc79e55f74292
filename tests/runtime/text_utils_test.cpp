#include "runtime/text_utils.h"

#include <gtest/gtest.h>

#include <string_view>

#include "runtime/exception.h"

namespace text_utils {
namespace {

using namespace std::string_view_literals;

std::u16string_view View(const oru::string16_t& s) { return {s.data(), s.size()}; }
std::string_view View(const oru::string8_t& s) { return {s.data(), s.size()}; }

struct RoundTrip {
  std::u16string_view units;
  std::string_view bytes;
};

TEST(TextUtilsTest, ValidTextConvertsBothWays) {
  const RoundTrip cases[] = {
      {u""sv, ""sv},
      {u"abc"sv, "abc"sv},
      {u"\u00E9"sv, "\xC3\xA9"sv},
      {u"\u20AC"sv, "\xE2\x82\xAC"sv},
      {u"\xD83D\xDE00"sv, "\xF0\x9F\x98\x80"sv},
      {u"\xDBFF\xDFFF"sv, "\xF4\x8F\xBF\xBF"sv},
  };
  for (const RoundTrip& c : cases) {
    const oru::string8_t bytes = Utf16ToUtf8(oru::string16_t(c.units));
    EXPECT_EQ(View(bytes), c.bytes);
    const oru::string16_t units = Utf8ToUtf16(oru::string8_t(c.bytes));
    EXPECT_EQ(View(units), c.units);
  }
}

oru::result_t Utf8Failure(std::string_view bytes) {
  try {
    Utf8ToUtf16(oru::string8_t(bytes));
  } catch (const oru::CheckResultFailedException& e) {
    return e.result();
  }
  return 0;
}

// Cut, stray, overlong, surrogate and out-of-range forms are refused rather
// than decoded into a wrong or unpaired character.
TEST(TextUtilsTest, InvalidUtf8IsRefused) {
  for (const std::string_view bytes : {"\xC3"sv, "a\xE2\x82"sv, "\x80"sv, "\xFF"sv, "\xC0\x80"sv,
                                       "\xE0\x80\x80"sv, "\xED\xA0\x80"sv, "\xF4\x90\x80\x80"sv, "\xC3\x41"sv}) {
    EXPECT_EQ(Utf8Failure(bytes), static_cast<oru::result_t>(0x80000046)) << testing::PrintToString(bytes);
  }
}

// An unpaired surrogate has no UTF-8 form.
TEST(TextUtilsTest, UnpairedSurrogateIsRefused) {
  for (const std::u16string_view units : {u"\xD83D"sv, u"a\xDE00"sv, u"\xDE00\xD83D"sv}) {
    try {
      Utf16ToUtf8(oru::string16_t(units));
      ADD_FAILURE() << "converted";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
    }
  }
}

}  // namespace
}  // namespace text_utils
