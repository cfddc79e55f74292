#include "runtime/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include "doubles/counting_allocator.h"
#include "runtime/result.h"

namespace oru::text {
namespace {

using namespace std::string_view_literals;

constexpr result_t kInvalid = static_cast<result_t>(0x80000046);
constexpr result_t kOutOfMemory = static_cast<result_t>(0x80000041);

std::u16string_view View(const string16_t& s) { return {s.data(), s.size()}; }
std::string_view View(const string8_t& s) { return {s.data(), s.size()}; }

// Code-page bytes to UTF-16 and, where the bytes are valid, back again.
struct ConversionCase {
  const char* name;
  std::string_view bytes;
  result_t result;
  std::u16string_view units;  // for a failure: nothing is written
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }


const ConversionCase kConversionCases[] = {
    {"ascii", "\x41"sv, 0, u"\u0041"sv},
    {"empty", ""sv, 0, u""sv},
    {"embedded_zero", "a\0b"sv, 0, u"a\0b"sv},
    {"two_bytes", "\xC3\xA9"sv, 0, u"\u00E9"sv},
    {"three_bytes", "\xE2\x82\xAC"sv, 0, u"\u20AC"sv},
    {"four_bytes", "\xF0\x9F\x98\x80"sv, 0, u"\xD83D\xDE00"sv},
    {"largest", "\xF4\x8F\xBF\xBF"sv, 0, u"\xDBFF\xDFFF"sv},
    {"mixed", "caf\xC3\xA9!"sv, 0, u"caf\u00E9!"sv},
    {"byte_ff", "\xFF"sv, kInvalid, {}},
    {"stray_continuation", "\x80"sv, kInvalid, {}},
    {"cut_two", "\xC3"sv, kInvalid, {}},
    {"cut_four", "\xF0\x9F\x98"sv, kInvalid, {}},
    {"cut_after_valid_text", "abc\xE2\x82"sv, kInvalid, {}},
    {"bad_continuation", "\xC3\x41"sv, kInvalid, {}},
    {"overlong_two", "\xC0\x80"sv, kInvalid, {}},
    {"overlong_three", "\xE0\x80\x80"sv, kInvalid, {}},
    {"overlong_four", "\xF0\x8F\xBF\xBF"sv, kInvalid, {}},
    {"encoded_surrogate", "\xED\xA0\x80"sv, kInvalid, {}},
    {"above_10ffff", "\xF4\x90\x80\x80"sv, kInvalid, {}},
    {"five_byte_lead", "\xF8\x88\x80\x80\x80"sv, kInvalid, {}},
};

class ConvertTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertTest, ConvertsOrLeavesTargetUnchanged) {
  const ConversionCase& c = GetParam();
  string16_t target(u"previous");
  EXPECT_EQ(Convert(c.bytes.data(), c.bytes.data() + c.bytes.size(), target), c.result);
  if (c.result == 0) {
    EXPECT_EQ(View(target), c.units);

    string8_t back("previous");
    EXPECT_EQ(detail::ConvertUtf16ToMultiByte(target.begin(), target.end(), back), 0);
    EXPECT_EQ(View(back), c.bytes);
  } else {
    EXPECT_EQ(View(target), u"previous"sv);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, ConvertTest, testing::ValuesIn(kConversionCases),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

struct Utf16Case {
  const char* name;
  std::u16string_view units;
};
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }


const Utf16Case kUnconvertibleUtf16[] = {
    {"lone_high", u"\xD800"sv},
    {"lone_low", u"\xDC00"sv},
    {"high_at_end", u"ab\xD800"sv},
    {"high_before_text", u"\xD800x"sv},
    {"reversed_pair", u"\xDE00\xD83D"sv},
};

class Utf16ToMultiByteTest : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToMultiByteTest, LoneSurrogateIsInvalidAndTargetUnchanged) {
  const Utf16Case& c = GetParam();
  string8_t target("previous");
  EXPECT_EQ(detail::ConvertUtf16ToMultiByte(c.units.data(), c.units.data() + c.units.size(), target), kInvalid);
  EXPECT_EQ(View(target), "previous"sv);
}

INSTANTIATE_TEST_SUITE_P(Units, Utf16ToMultiByteTest, testing::ValuesIn(kUnconvertibleUtf16),
                         [](const testing::TestParamInfo<Utf16Case>& info) { return info.param.name; });

TEST(Utf16CharConverterTest, EncodesPlanesAndRefusesAbove10FFFF) {
  char16_t out[Utf16CharConverter::kMaxUnits] = {};
  ASSERT_EQ(Utf16CharConverter::Encode(0xFFFF, out), 1u);
  EXPECT_EQ(out[0], 0xFFFF);
  ASSERT_EQ(Utf16CharConverter::Encode(0x10000, out), 2u);
  EXPECT_EQ(out[0], 0xD800);
  EXPECT_EQ(out[1], 0xDC00);
  ASSERT_EQ(Utf16CharConverter::Encode(0x10FFFF, out), 2u);
  EXPECT_EQ(out[0], 0xDBFF);
  EXPECT_EQ(out[1], 0xDFFF);
  EXPECT_EQ(Utf16CharConverter::Encode(0x110000, out), 0u);
}

TEST(Utf16CharConverterTest, LoneSurrogateDecodesAsItself) {
  const char16_t pair[] = {0xD83D, 0xDE00};
  uint32_t cp = 0;
  EXPECT_EQ(Utf16CharConverter::Decode(pair, pair + 2, &cp), 2u);
  EXPECT_EQ(cp, 0x1F600u);
  // The range ends after the high surrogate: it stands for itself.
  EXPECT_EQ(Utf16CharConverter::Decode(pair, pair + 1, &cp), 1u);
  EXPECT_EQ(cp, 0xD83Du);
  EXPECT_EQ(Utf16CharConverter::Decode(pair + 1, pair + 2, &cp), 1u);
  EXPECT_EQ(cp, 0xDE00u);
}

TEST(MultiByteCharConverterTest, EveryScalarValueRoundTrips) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    char bytes[MultiByteCharConverter::kMaxUnits];
    const uint32_t length = MultiByteCharConverter::Encode(cp, bytes);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      ASSERT_EQ(length, 0u) << std::hex << cp;
      continue;
    }
    const uint32_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(length, expected) << std::hex << cp;
    uint32_t decoded = 0xFFFFFFFF;
    ASSERT_EQ(MultiByteCharConverter::Decode(bytes, bytes + length, &decoded), length) << std::hex << cp;
    ASSERT_EQ(decoded, cp);
    // Any shorter range cuts the sequence.
    if (length > 1) {
      ASSERT_EQ(MultiByteCharConverter::Decode(bytes, bytes + length - 1, &decoded), 0u);
    }
  }
  char bytes[MultiByteCharConverter::kMaxUnits];
  EXPECT_EQ(MultiByteCharConverter::Encode(0x110000, bytes), 0u);
}

TEST(MultiByteCharConverterTest, ZeroByteIsCodePointZero) {
  const char zero[] = {'\0', 'x'};
  uint32_t cp = 1;
  EXPECT_EQ(MultiByteCharConverter::Decode(zero, zero + 2, &cp), 1u);
  EXPECT_EQ(cp, 0u);
  char out[MultiByteCharConverter::kMaxUnits] = {'x'};
  EXPECT_EQ(MultiByteCharConverter::Encode(0, out), 1u);
  EXPECT_EQ(out[0], '\0');
}

TEST(ConvertTest, RefusedAllocationReportsOutOfMemoryAndKeepsTarget) {
  test::CountingAllocator allocator;
  {
    string16_t wide(u"ab", abi_v1_allocator(&allocator));
    string8_t narrow("ab", abi_v1_allocator(&allocator));
    allocator.RefuseAllAllocs(true);

    const std::string_view bytes = "a text longer than the inline buffer"sv;
    EXPECT_EQ(Convert(bytes.data(), bytes.data() + bytes.size(), wide), kOutOfMemory);
    EXPECT_EQ(View(wide), u"ab"sv);

    const std::u16string_view units = u"a text longer than the inline buffer"sv;
    EXPECT_EQ(detail::ConvertUtf16ToMultiByte(units.data(), units.data() + units.size(), narrow), kOutOfMemory);
    EXPECT_EQ(View(narrow), "ab"sv);
    EXPECT_GE(allocator.RefusedCount(), 2u);
    allocator.RefuseAllAllocs(false);
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(CastTest, ZeroTerminatedTextToUtf16) {
  EXPECT_EQ(View(Cast<string16_t>("caf\xC3\xA9")), u"caf\u00E9"sv);
  const string16_t empty = Cast<string16_t>(nullptr);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.get_allocator().get(), nullptr);
}

TEST(CastTest, InvalidTextThrowsBadCast) {
  for (const char* text : {"\xFF", "ok\xC3", "\xED\xA0\x80"}) {
    try {
      (void)Cast<string16_t>(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::bad_cast& e) {
      EXPECT_STREQ(e.what(), "bad cast");
    }
  }
}

TEST(MultiByteToUtf16Test, ConvertsBothWaysAndThrowsBadCastForWhatDoesNotConvert) {
  const string8_t utf8("caf\xC3\xA9 \xF0\x9F\x98\x80");
  const string16_t wide = MultiByteToUtf16(utf8);
  EXPECT_EQ(View(wide), u"caf\u00E9 \U0001F600"sv);
  EXPECT_EQ(View(Utf16ToMultiByte(wide)), View(utf8));
  EXPECT_TRUE(MultiByteToUtf16(string8_t()).empty());
  EXPECT_THROW((void)MultiByteToUtf16(string8_t("ok\xC3")), std::bad_cast);
  const char16_t lone[] = {u'a', 0xD800};
  EXPECT_THROW((void)Utf16ToMultiByte(lone, lone + 2), std::bad_cast);
}

TEST(CastTest, StdStringBytesCopiedUnchanged) {
  const std::string bytes("a\0\xFF\xC3", 4);
  const string8_t copy = Cast<string8_t>(bytes);
  EXPECT_EQ(View(copy), std::string_view(bytes));
}

TEST(NarrowToWideTest, ConvertsTheRangeOrThrows) {
  const std::string_view bytes = "caf\xC3\xA9 and more"sv;
  EXPECT_EQ(View(NarrowToWide(bytes.data(), 5)), u"caf\u00E9"sv);
  EXPECT_EQ(View(NarrowToWide(bytes.data(), 0)), u""sv);
  EXPECT_EQ(View(NarrowToWide(nullptr, 0)), u""sv);
  EXPECT_THROW(NarrowToWide(bytes.data(), 4), std::bad_cast);  // cuts the sequence
  EXPECT_THROW(NarrowToWide("\xFF", 1), std::bad_cast);
}

TEST(AssignBytesTest, ReplacesTextIncludingARangeOfItself) {
  std::string target = "old";
  const std::string_view bytes = "x\0z"sv;
  EXPECT_EQ(AssignBytes(bytes.data(), bytes.data() + bytes.size(), target), 0);
  EXPECT_EQ(target, std::string(bytes));

  target = "hello";
  EXPECT_EQ(AssignBytes(target.data() + 1, target.data() + 4, target), 0);
  EXPECT_EQ(target, "ell");
}

TEST(ResultTextToUtf16Test, KnownAndUnknownCodes) {
  EXPECT_EQ(View(ResultTextToUtf16(eNotFound)), u"Not found"sv);
  EXPECT_EQ(View(ResultTextToUtf16(MakeResult(0x80010102))), u"File not found"sv);
  EXPECT_EQ(View(ResultTextToUtf16(MakeResult(0x26440001))), u"Unknown result code"sv);
  EXPECT_EQ(View(ResultTextToUtf16(MakeResult(0x80000003))), u"Unknown result code"sv);
}

}  // namespace
}  // namespace oru::text
