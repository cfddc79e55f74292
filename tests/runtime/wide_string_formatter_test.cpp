#include "runtime/wide_string_formatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <functional>
#include <new>
#include <string_view>

#include "doubles/counting_allocator.h"

namespace oru::detail {
namespace {

using namespace std::string_view_literals;

std::u16string_view View(const string16_t& s) { return {s.data(), s.size()}; }

FormatSpec Spec(uint32_t base, int32_t width = 0, char fill = ' ', int32_t alignment = 1, uint8_t show_base = 0,
                int32_t precision = -1) {
  FormatSpec spec;
  spec.base = base;
  spec.width = width;
  spec.fill = fill;
  spec.alignment = alignment;
  spec.show_base = show_base;
  spec.precision = precision;
  return spec;
}

struct FormatCase {
  const char* name;
  FormatSpec spec;
  std::function<void(WideStringFormatter&)> write;
  std::u16string_view expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }


const FormatCase kFormatCases[] = {
    // Numbers.
    {"hex_show_base", Spec(16, 0, ' ', 1, 1), [](auto& f) { f << 255u; }, u"0xff"},
    {"hex_show_base_internal_zero", Spec(16, 6, '0', 0, 1), [](auto& f) { f << 255u; }, u"0x00ff"},
    {"hex_show_base_right", Spec(16, 6, '0', 1, 1), [](auto& f) { f << 255u; }, u"000xff"},
    {"hex_show_base_left", Spec(16, 6, '*', -1, 1), [](auto& f) { f << 255u; }, u"0xff**"},
    {"octal_show_base", Spec(8, 0, ' ', 1, 1), [](auto& f) { f << 8u; }, u"010"},
    {"decimal_ignores_show_base", Spec(10, 0, ' ', 1, 1), [](auto& f) { f << 8u; }, u"8"},
    {"zero", Spec(10), [](auto& f) { f << 0u; }, u"0"},
    {"zero_hex_show_base", Spec(16, 0, ' ', 1, 1), [](auto& f) { f << 0u; }, u"0x0"},
    {"negative_decimal", Spec(10), [](auto& f) { f << int32_t{-5}; }, u"-5"},
    {"negative_hex", Spec(16), [](auto& f) { f << int32_t{-5}; }, u"fffffffb"},
    {"negative_internal", Spec(10, 4, '0', 0), [](auto& f) { f << int32_t{-5}; }, u"-005"},
    {"int_min", Spec(10), [](auto& f) { f << INT32_MIN; }, u"-2147483648"},
    {"base_2", Spec(2), [](auto& f) { f << 0xFFFFFFFFu; }, u"11111111111111111111111111111111"},
    {"base_36", Spec(36), [](auto& f) { f << 35u; }, u"z"},
    {"base_out_of_range_is_decimal", Spec(0), [](auto& f) { f << 42u; }, u"42"},
    {"base_37_is_decimal", Spec(37), [](auto& f) { f << 42u; }, u"42"},
    {"given_prefix_replaces_base_prefix", Spec(16, 0, ' ', 1, 1),
     [](auto& f) { f.WriteUnsignedWithPrefix(255, u"#"); }, u"#ff"},
    {"hex_format_own_spec", Spec(10, 12, '*'), [](auto& f) { f << HexFormat(0x1A) << 26u; }, u"0000001a26"},
    {"own_spec_leaves_base", Spec(16), [](auto& f) { f << HexFormat(255) << 255u; }, u"000000ffff"},
    // 8-bit text.
    {"utf8_text", Spec(10), [](auto& f) { f << "caf\xC3\xA9"; }, u"caf\u00E9"},
    {"utf8_four_bytes", Spec(10), [](auto& f) { f << "\xF0\x9F\x98\x80"; }, u"\xD83D\xDE00"},
    {"precision_cuts_sequence", Spec(10, 0, ' ', 1, 0, 4), [](auto& f) { f << "caf\xC3\xA9"; }, u"caf"},
    {"precision_keeps_sequence", Spec(10, 0, ' ', 1, 0, 5), [](auto& f) { f << "caf\xC3\xA9x"; }, u"caf\u00E9"},
    {"precision_bytes", Spec(10, 0, ' ', 1, 0, 2), [](auto& f) { f << "abc"; }, u"ab"},
    {"precision_beyond_text", Spec(10, 0, ' ', 1, 0, 10), [](auto& f) { f << "ab"; }, u"ab"},
    {"precision_zero", Spec(10, 0, ' ', 1, 0, 0), [](auto& f) { f << "ab"; }, u""},
    {"invalid_byte_ends_text", Spec(10), [](auto& f) { f << "ab\xFF" "cd"; }, u"ab"},
    {"overlong_ends_text", Spec(10), [](auto& f) { f << "ab\xC0\x80" "cd"; }, u"ab"},
    {"surrogate_ends_text", Spec(10), [](auto& f) { f << "ab\xED\xA0\x80" "cd"; }, u"ab"},
    {"null_text", Spec(10), [](auto& f) { f << static_cast<const char*>(nullptr); }, u""},
    {"null_text_padded", Spec(10, 3, '.'), [](auto& f) { f << static_cast<const char*>(nullptr); }, u"..."},
    // Padding.
    {"right", Spec(10, 6, '*'), [](auto& f) { f << "abc"; }, u"***abc"},
    {"left", Spec(10, 6, '*', -1), [](auto& f) { f << "abc"; }, u"abc***"},
    {"width_counts_utf16_units", Spec(10, 3, '*'), [](auto& f) { f << "\xC3\xA9"; }, u"**\u00E9"},
    {"width_below_length", Spec(10, 2, '*'), [](auto& f) { f << "abc"; }, u"abc"},
    {"width_reset_after_item", Spec(10, 5, '*'), [](auto& f) { f << "a" << "b"; }, u"****ab"},
    {"multibyte_fill_pads_nothing", Spec(10, 5, '\xC3'), [](auto& f) { f << "ab"; }, u"ab"},
    // 16-bit text.
    {"wide_unchanged", Spec(10, 0, ' ', 1, 0, 1), [](auto& f) { f << u"x\xD800y"; }, u"x\xD800y"},
    {"wide_padded", Spec(10, 4, '-'), [](auto& f) { f << u"xy"; }, u"--xy"},
    {"wide_string", Spec(10), [](auto& f) { f << string16_t(u"framework"); }, u"framework"},
};

class WideStringFormatterTest : public testing::TestWithParam<FormatCase> {};

TEST_P(WideStringFormatterTest, AppendsFormattedItem) {
  const FormatCase& c = GetParam();
  string16_t target(u"> ");
  WideStringFormatter formatter(target, c.spec);
  c.write(formatter);
  EXPECT_EQ(View(target).substr(2), c.expected);
  EXPECT_EQ(formatter.spec().width, 0);
}

INSTANTIATE_TEST_SUITE_P(Items, WideStringFormatterTest, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(WideStringFormatterTest, AppendsTargetToItself) {
  string16_t target(u"a text longer than the inline buffer");
  WideStringFormatter formatter(target);
  formatter << target;
  EXPECT_EQ(View(target), u"a text longer than the inline buffera text longer than the inline buffer"sv);
}

TEST(WideStringFormatterTest, WideCStrCountsUpToThePrecision) {
  const struct {
    const char* name;
    FormatSpec spec;
    const char16_t* text;
    std::u16string_view expected;
  } cases[] = {
      {"precision 3 of six", Spec(10, 0, ' ', 1, 0, 3), u"abcdef", u"abc"sv},
      {"precision 3 of six, width 5", Spec(10, 5, '*', 1, 0, 3), u"abcdef", u"**abc"sv},
      {"precision 3, width 5, left", Spec(10, 5, '*', -1, 0, 3), u"abcdef", u"abc**"sv},
      {"precision 10 of two", Spec(10, 0, ' ', 1, 0, 10), u"ab", u"ab"sv},
      {"precision 0", Spec(10, 2, '.', 1, 0, 0), u"ab", u".."sv},
      {"no precision", Spec(10), u"abcdef", u"abcdef"sv},
      {"null", Spec(10, 0, ' ', 1, 0, 3), nullptr, u""sv},
      {"null, width 2", Spec(10, 2, '-'), nullptr, u"--"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    string16_t target(u"<");
    WideStringFormatter formatter(target);
    formatter.spec().width = 9;
    formatter.WriteWideCStr(c.spec, c.text);
    EXPECT_EQ(View(target).substr(1), c.expected);
    EXPECT_EQ(formatter.spec().width, 9) << "the formatter's own spec stays";
  }
  // Text of the target itself.
  string16_t target(u"a text longer than the inline buffer");
  WideStringFormatter formatter(target);
  formatter.WriteWideCStr(Spec(10, 0, ' ', 1, 0, 6), target.c_str());
  EXPECT_EQ(View(target), u"a text longer than the inline buffera text"sv);
}

TEST(WideStringFormatterTest, RefusedAllocationThrowsAndAppendsNothing) {
  test::CountingAllocator allocator;
  {
    string16_t target(u"ab", abi_v1_allocator(&allocator));
    WideStringFormatter formatter(target);
    formatter.spec().width = 40;
    allocator.RefuseAllAllocs(true);
    EXPECT_THROW(formatter << "cd", std::bad_alloc);
    EXPECT_EQ(View(target), u"ab"sv);
    allocator.RefuseAllAllocs(false);
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace oru::detail
