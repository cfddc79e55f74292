/*
 * Pins down the small parsers and comparisons behind content filters: value lists, number and date
 * ranges, versions, wildcards and text conversion. Most tests run a table of inputs through one
 * function, with the odd inputs placed beside the plain ones, so a row states a rule that the
 * parser has to keep.
 */
#include "ipm/filter_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/exception.h"

namespace ipm::filtering {
namespace {

constexpr uint64_t kJan2020 = 132223104000000000ull;  // 2020-01-01T00:00:00Z
constexpr uint64_t kFeb2020 = 132249888000000000ull;  // 2020-02-01T00:00:00Z

// A run of separators counts as one, but a separator at either end still leaves an empty item
// there. So ;; gives two empty items, one on each side of the run, and an empty text gives a
// single empty item.
TEST(FilterMatchersTest, SplitValueListCompressesAdjacentSeparators) {
  const struct {
    std::wstring value;
    std::vector<std::wstring> items;
  } cases[] = {
      {L"a;;b", {L"a", L"b"}}, {L";a", {L"", L"a"}}, {L"a;", {L"a", L""}}, {L"", {L""}}, {L";;", {L"", L""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitValueList(c.value), c.items) << std::string(c.value.begin(), c.value.end());
}

// ValueListMatches ignores case, while ValueListContains does not find a in A;B. With prefix set,
// the item has to begin with a listed value, as alpha-x begins with alpha. The empty value after
// the semicolon in alpha; begins every text, so it matches anything in prefix mode and just the
// empty item otherwise.
TEST(FilterMatchersTest, ValueListsMatchByTheirRules) {
  const struct {
    const wchar_t* value;
    const wchar_t* item;
    bool prefix;
    bool contains;  // ValueListContains instead
    bool expected;
  } cases[] = {
      {L"Alpha;beta", L"alpha", false, false, true},
      {L"Alpha;beta", L"alpha-x", true, false, true},
      {L"Alpha;beta", L"alpha-x", false, false, false},
      {L"Alpha;beta", L"gamma", true, false, false},
      {L"alpha;", L"anything", true, false, true},
      {L"alpha;", L"", false, false, true},
      {L"alpha;", L"anything", false, false, false},
      {L"A;B", L"a", false, true, false},
      {L"A;B", L"B", false, true, true},
  };
  for (const auto& c : cases) {
    const bool got = c.contains ? ValueListContains(c.value, c.item) : ValueListMatches(c.value, c.item, c.prefix);
    EXPECT_EQ(got, c.expected) << std::wstring(c.value).size() << " " << std::string(c.item, c.item + wcslen(c.item));
  }
}

TEST(FilterMatchersTest, NumberRangesHoldTheirBoundsInclusive) {
  // Rows worth knowing: a lone dash is open at both ends, 3-1 shrinks to the single number 3, and
  // in 1 2 the later number wins. Letters after the digits of 12ab are passed over. With keep_zero
  // false a plain 0 matches nothing, though the open range still holds zero.
  const struct {
    const wchar_t* value;
    bool keep_zero;
    std::vector<uint64_t> inside;
    std::vector<uint64_t> outside;
  } cases[] = {
      {L"10-20,30", false, {10, 15, 20, 30}, {9, 21, 25, 31}},
      {L" 7 ; 9 ", false, {7, 9}, {8}},
      {L"-", false, {0, 1, ~uint64_t{0}}, {}},
      {L"", true, {}, {0, 1}},
      {L"3-1", false, {3}, {1, 2, 4}},
      {L"1 2", false, {2}, {1}},
      {L"0", true, {0}, {1}},
      {L"0", false, {}, {0}},
      {L"12ab", false, {12}, {13}},
  };
  for (const auto& c : cases) {
    for (const uint64_t v : c.inside) EXPECT_TRUE(MatchNumberRanges(c.value, false, v, c.keep_zero)) << v;
    for (const uint64_t v : c.outside) EXPECT_FALSE(MatchNumberRanges(c.value, false, v, c.keep_zero)) << v;
  }
  std::vector<NumberRange> ranges;
  // Hexadecimal mode reads 1f as 31. An open end is filled with zero below and the largest 64-bit
  // number above.
  ASSERT_TRUE(ParseNumberRanges(L"5-,-5,1f", true, false, &ranges));
  EXPECT_EQ(ranges, (std::vector<NumberRange>{{5, ~uint64_t{0}}, {0, 5}, {0x1F, 0x1F}}));
}

TEST(FilterMatchersTest, NumberRangesWithForeignCharactersThrowTheirText) {
  for (const wchar_t* value : {L"1.5", L"x5"}) {
    try {
      MatchNumberRanges(value, false, 1, true);
      ADD_FAILURE() << "no exception";
    } catch (const oru::RuntimeError& e) {
      // The message quotes the whole value, not just the character that could not be read.
      const std::u16string expected = u"Failed to parse ranges: '" + std::u16string(value, value + wcslen(value)) + u"'";
      EXPECT_EQ(std::u16string(e.message().c_str()), expected);
    }
  }
}

TEST(FilterMatchersTest, DateRangesReadTheirForms) {
  const struct {
    const wchar_t* value;
    bool ok;
    std::vector<DateRange> ranges;
  } cases[] = {
      {L"2020-01-01T00:00:00Z-2020-02-01T00:00:00Z", true, {{kJan2020, kFeb2020}}},
      {L"2020-02-01T00:00:00Z-2020-01-01T00:00:00Z", true, {{kJan2020, kFeb2020}}},
      {L"2020-01-01T00:00:00Z-", true, {{kJan2020, 0x7FFFFFFFFFFFFFFFull}}},
      {L"-2020-01-01T00:00:00Z", true, {{0, kJan2020}}},
      {L"2020-01-01T00:00:00Z-2020-01-01T00:00:00Z", true, {{kJan2020, kJan2020}}},
      {L"2020-01-01T00:00:00-2020-02-01T00:00:00Z;2020-01-01T00:00:00Z-2020-02-01T00:00:00Z",
       true,
       {{kJan2020, kFeb2020}, {kJan2020, kFeb2020}}},
      {L"2020-01-01T00:00:00Z", false, {}},
      {L"2020-01-01T00:00:00Z-2020-02-01T00:00:00Z-2020-03-01T00:00:00Z", false, {}},
      {L"2020-01-01T00:00:00Z-2020-02-01T00:00:00Z;;2020-01-01T00:00:00Z-2020-02-01T00:00:00Z", false, {}},
      {L"-", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<DateRange> ranges;
    EXPECT_EQ(ParseDateRanges(c.value, &ranges), c.ok) << std::wstring(c.value).size();
    // The vector is compared after success alone; its content after a failed parse is not laid
    // down here.
    if (c.ok) {
      EXPECT_EQ(ranges, c.ranges);
    }
  }
}

// Fields past their range carry over: 32 December 2019 and the first day of month 13 both become 1
// January 2020. A date without a time is refused.
TEST(FilterMatchersTest, DateTimesNormaliseOutOfRangeFields) {
  uint64_t time = 0;
  ASSERT_TRUE(ParseIsoDateTime(L"2019-12-32T00:00:00Z", &time));
  EXPECT_EQ(time, kJan2020);
  ASSERT_TRUE(ParseIsoDateTime(L"2019-13-01T00:00:00", &time));
  EXPECT_EQ(time, kJan2020);
  EXPECT_FALSE(ParseIsoDateTime(L"2019-13-01", &time));
}

TEST(FilterMatchersTest, VersionQuadsFillMissingPartsWithZero) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int expected;
  } cases[] = {
      {L"10.0", L"10.0.0.0", 0}, {L"21.2.9.9", L"21.3", -1}, {L"21.3.0.1", L"21.3", 1}, {L"x", L"0.0.0.0", 0},
      {L"-1", L"4294967295", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareVersionQuads(ParseVersionQuad(c.a), ParseVersionQuad(c.b)), c.expected);
}

// A star may stand for nothing, a question mark stands for exactly one character, and case is
// ignored. For abcabd and *abd the matcher has to go back to the star after the first ab is
// followed by c.
TEST(FilterMatchersTest, WildcardPatternsMatchTheWholeText) {
  const struct {
    const wchar_t* text;
    const wchar_t* pattern;
    bool expected;
  } cases[] = {
      {L"ru-RU", L"ru*", true}, {L"RU", L"ru*", true},   {L"en-US", L"en-??", true}, {L"en-USA", L"en-??", false},
      {L"en", L"en-??", false}, {L"", L"*", true},       {L"anything", L"*", true},   {L"", L"", true},
      {L"a", L"", false},       {L"abcabd", L"*abd", true}, {L"xyz", L"x*z*", true}, {L"xyz", L"x*a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.expected)
        << std::string(c.text, c.text + wcslen(c.text)) << " ~ " << std::string(c.pattern, c.pattern + wcslen(c.pattern));
  }
  // An empty locale matches no list, not even a lone star, although WildcardMatch accepts an empty
  // text for that pattern.
  EXPECT_TRUE(MatchLocalePatterns(L"de*;ru*", L"ru-RU"));
  EXPECT_FALSE(MatchLocalePatterns(L"de*;", L"ru-RU"));
  EXPECT_FALSE(MatchLocalePatterns(L"", L"ru-RU"));
  EXPECT_FALSE(MatchLocalePatterns(L"*", L""));
}

TEST(FilterMatchersTest, WideTextsRoundTripThroughUtf16) {
  const std::u16string text = u"a\u00e9\U0001F600";
  const std::wstring wide = ToWide(text);
  // The text has four UTF-16 units, as the last character is a surrogate pair. Three wide
  // characters mean that wchar_t is 32 bits wide and the pair was joined.
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(static_cast<uint32_t>(wide[2]), 0x1F600u);
  EXPECT_EQ(std::u16string(ToUtf16(wide).c_str()), text);
}

}  // namespace
}  // namespace ipm::filtering
