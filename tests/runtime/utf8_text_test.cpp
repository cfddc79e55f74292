#include "runtime/utf8_text.h"

#include <gtest/gtest.h>

#include <new>
#include <string_view>
#include <typeinfo>

namespace oru::text {
namespace {

using namespace std::string_view_literals;

TEST(Utf8TextTest, BothWaysAndTheirFailures) {
  const struct {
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
  EXPECT_THROW(MultiByteToUtf16("\xC3"sv), std::bad_cast);
  EXPECT_THROW(MultiByteToUtf16("\xED\xA0\x80"sv), std::bad_cast);
  EXPECT_THROW(Utf16ToMultiByte(u"\xD800"sv), std::bad_cast);  // a lone surrogate
  EXPECT_THROW(Utf16ToMultiByte(u"a\xDC00"sv), std::bad_cast);
}

}  // namespace
}  // namespace oru::text
