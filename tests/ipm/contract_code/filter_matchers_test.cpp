/*
 * Table-driven checks of the matchers that read filter values: separated lists, number and date
 * ranges, date-times, version quads and wildcard patterns. Most tests keep a local array of cases
 * and feed each row to one parser or matcher, so a new rule usually means a new row. The tests
 * share nothing but the two time constants, and they can run in any order. Malformed text shows up
 * in two ways: the date parsers return false, while the number range matcher throws with the text
 * in its message.
 */
#include "ipm/filter_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/exception.h"

namespace ipm::filtering {
namespace {

constexpr uint64_t kJan2020 = 132223104000000000ull;  // 2020-01-01T00:00:00Z
// Times count 100-nanosecond ticks from 1601, as FILETIME does. January adds 31 days of
// 864000000000 ticks, 26784000000000 in all, which is the gap to the constant above.
constexpr uint64_t kFeb2020 = 132249888000000000ull;  // 2020-02-01T00:00:00Z

// A run of separators makes one cut, but a cut at either end still leaves an empty item. So ";;"
// is one cut with nothing on both sides and gives two empty items, and the empty string gives one
// empty item, not an empty list.
TEST(FilterMatchersTest, SplitValueListCompressesAdjacentSeparators) {
  const struct {
    std::u16string value;
    std::vector<std::u16string> items;
  } cases[] = {
      {u"a;;b", {u"a", u"b"}}, {u";a", {u"", u"a"}}, {u"a;", {u"a", u""}}, {u"", {u""}}, {u";;", {u"", u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitValueList(c.value), c.items) << std::string(c.value.begin(), c.value.end());
}

// ValueListMatches ignores case, ValueListContains does not: "A;B" does not contain "a". With
// prefix set, a list entry may be the beginning of the item, so "alpha" accepts "alpha-x". The
// empty entry after the separator in "alpha;" is then a prefix of everything, while without prefix
// it equals just the empty item.
TEST(FilterMatchersTest, ValueListsMatchByTheirRules) {
  const struct {
    const char16_t* value;
    const char16_t* item;
    bool prefix;
    bool contains;  // ValueListContains instead
    bool expected;
  } cases[] = {
      {u"Alpha;beta", u"alpha", false, false, true},
      {u"Alpha;beta", u"alpha-x", true, false, true},
      {u"Alpha;beta", u"alpha-x", false, false, false},
      {u"Alpha;beta", u"gamma", true, false, false},
      {u"alpha;", u"anything", true, false, true},
      {u"alpha;", u"", false, false, true},
      {u"alpha;", u"anything", false, false, false},
      {u"A;B", u"a", false, true, false},
      {u"A;B", u"B", false, true, true},
  };
  for (const auto& c : cases) {
    const bool got = c.contains ? ValueListContains(c.value, c.item) : ValueListMatches(c.value, c.item, c.prefix);
    EXPECT_EQ(got, c.expected) << std::u16string(c.value).size() << " " << std::string(c.item, c.item + std::char_traits<char16_t>::length(c.item));
  }
}

TEST(FilterMatchersTest, NumberRangesHoldTheirBoundsInclusive) {
  const struct {
    const char16_t* value;
    // Decides whether a plain "0" counts as a range: with true it matches 0, with false it matches
    // nothing. An empty value matches nothing even with true, and "-" covers 0 even with false.
    bool keep_zero;
    // Some rows pin lenient reading: "3-1" shrinks to its first bound 3, "1 2" keeps the last
    // number, and "12ab" stops at the first letter when read as decimal.
    std::vector<uint64_t> inside;
    std::vector<uint64_t> outside;
  } cases[] = {
      {u"10-20,30", false, {10, 15, 20, 30}, {9, 21, 25, 31}},
      {u" 7 ; 9 ", false, {7, 9}, {8}},
      {u"-", false, {0, 1, ~uint64_t{0}}, {}},
      {u"", true, {}, {0, 1}},
      {u"3-1", false, {3}, {1, 2, 4}},
      {u"1 2", false, {2}, {1}},
      {u"0", true, {0}, {1}},
      {u"0", false, {}, {0}},
      {u"12ab", false, {12}, {13}},
  };
  for (const auto& c : cases) {
    for (const uint64_t v : c.inside) EXPECT_TRUE(MatchNumberRanges(c.value, false, v, c.keep_zero)) << v;
    for (const uint64_t v : c.outside) EXPECT_FALSE(MatchNumberRanges(c.value, false, v, c.keep_zero)) << v;
  }
  std::vector<NumberRange> ranges;
  // The second argument selects hexadecimal, so "1f" becomes 0x1F. A missing upper bound is the
  // largest 64-bit value, a missing lower bound is 0, and a single number is a range with equal
  // bounds.
  ASSERT_TRUE(ParseNumberRanges(u"5-,-5,1f", true, false, &ranges));
  EXPECT_EQ(ranges, (std::vector<NumberRange>{{5, ~uint64_t{0}}, {0, 5}, {0x1F, 0x1F}}));
}

TEST(FilterMatchersTest, NumberRangesWithForeignCharactersThrowTheirText) {
  for (const char16_t* value : {u"1.5", u"x5"}) {
    try {
      MatchNumberRanges(value, false, 1, true);
      // Reached when nothing was thrown. The failure is not fatal, so the second value is still
      // tried.
      ADD_FAILURE() << "no exception";
    } catch (const oru::RuntimeError& e) {
      const std::u16string expected = u"Failed to parse ranges: '" + std::u16string(value, value + std::char_traits<char16_t>::length(value)) + u"'";
      EXPECT_EQ(std::u16string(e.message().c_str()), expected);
    }
  }
}

// Reversed bounds are swapped, an open end becomes the largest signed 64-bit value and an open
// start 0. Unlike number ranges, a lone date, a bare "-" or an empty entry between two separators
// makes the whole text fail.
TEST(FilterMatchersTest, DateRangesReadTheirForms) {
  const struct {
    const char16_t* value;
    bool ok;
    std::vector<DateRange> ranges;
  } cases[] = {
      {u"2020-01-01T00:00:00Z-2020-02-01T00:00:00Z", true, {{kJan2020, kFeb2020}}},
      {u"2020-02-01T00:00:00Z-2020-01-01T00:00:00Z", true, {{kJan2020, kFeb2020}}},
      {u"2020-01-01T00:00:00Z-", true, {{kJan2020, 0x7FFFFFFFFFFFFFFFull}}},
      {u"-2020-01-01T00:00:00Z", true, {{0, kJan2020}}},
      {u"2020-01-01T00:00:00Z-2020-01-01T00:00:00Z", true, {{kJan2020, kJan2020}}},
      {u"2020-01-01T00:00:00-2020-02-01T00:00:00Z;2020-01-01T00:00:00Z-2020-02-01T00:00:00Z",
       true,
       {{kJan2020, kFeb2020}, {kJan2020, kFeb2020}}},
      {u"2020-01-01T00:00:00Z", false, {}},
      {u"2020-01-01T00:00:00Z-2020-02-01T00:00:00Z-2020-03-01T00:00:00Z", false, {}},
      {u"2020-01-01T00:00:00Z-2020-02-01T00:00:00Z;;2020-01-01T00:00:00Z-2020-02-01T00:00:00Z", false, {}},
      {u"-", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<DateRange> ranges;
    EXPECT_EQ(ParseDateRanges(c.value, &ranges), c.ok) << std::u16string(c.value).size();
    // After a failure the contents of the output vector are left unspecified by this test.
    if (c.ok) {
      EXPECT_EQ(ranges, c.ranges);
    }
  }
}

// No time limit is asserted; a scan that started over at each character would show as a very slow
// run.
TEST(DateRangesTest, AHundredThousandCharactersAreScannedInOnePass) {
  std::vector<DateRange> ranges;
  EXPECT_FALSE(ParseDateRanges(std::u16string(100'000, u'1'), &ranges));
  // Eight characters repeated 12500 times: many date beginnings, none of them complete.
  std::u16string dashes;
  while (dashes.size() < 100'000) dashes += u"2020-01-";
  EXPECT_FALSE(ParseDateRanges(dashes, &ranges));
}

// Excess days and months carry over: December 32 and month 13 of 2019 are both January 1, 2020.
// The last text fails for its missing time part, since the same date with a time is accepted.
TEST(FilterMatchersTest, DateTimesNormaliseOutOfRangeFields) {
  uint64_t time = 0;
  ASSERT_TRUE(ParseIsoDateTime(u"2019-12-32T00:00:00Z", &time));
  EXPECT_EQ(time, kJan2020);
  ASSERT_TRUE(ParseIsoDateTime(u"2019-13-01T00:00:00", &time));
  EXPECT_EQ(time, kJan2020);
  EXPECT_FALSE(ParseIsoDateTime(u"2019-13-01", &time));
}

TEST(FilterMatchersTest, VersionQuadsFillMissingPartsWithZero) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    int expected;
  } cases[] = {
      {u"10.0", u"10.0.0.0", 0}, {u"21.2.9.9", u"21.3", -1}, {u"21.3.0.1", u"21.3", 1}, {u"x", u"0.0.0.0", 0},
      {u"-1", u"4294967295", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareVersionQuads(ParseVersionQuad(c.a), ParseVersionQuad(c.b)), c.expected);
}

// Case is ignored and "?" takes exactly one character. For "abcabd" against "*abd" the first "ab"
// fails at "c", so the matcher must go back and let the star take "abc".
TEST(FilterMatchersTest, WildcardPatternsMatchTheWholeText) {
  const struct {
    const char16_t* text;
    const char16_t* pattern;
    bool expected;
  } cases[] = {
      {u"ru-RU", u"ru*", true}, {u"RU", u"ru*", true},   {u"en-US", u"en-??", true}, {u"en-USA", u"en-??", false},
      {u"en", u"en-??", false}, {u"", u"*", true},       {u"anything", u"*", true},   {u"", u"", true},
      {u"a", u"", false},       {u"abcabd", u"*abd", true}, {u"xyz", u"x*z*", true}, {u"xyz", u"x*a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.expected)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << " ~ " << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
  }
  EXPECT_TRUE(MatchLocalePatterns(u"de*;ru*", u"ru-RU"));
  EXPECT_FALSE(MatchLocalePatterns(u"de*;", u"ru-RU"));
  EXPECT_FALSE(MatchLocalePatterns(u"", u"ru-RU"));
  // An empty locale matches no list, although WildcardMatch alone accepts empty text for "*".
  EXPECT_FALSE(MatchLocalePatterns(u"*", u""));
}

TEST(FilterMatchersTest, TextOutsideAsciiKeepsItsPlaceAndCase) {
  const std::u16string text = u"\u00e9x\U0001F600";
  // One character per UTF-16 unit, with 1 standing for units outside ASCII. The emoji is a
  // surrogate pair and takes two places, so positions in the shadow equal positions in the text.
  EXPECT_EQ(AsciiShadow(text), std::string("\x01x\x01\x01"));
  const CaseMapping& classic = CaseMapping::Classic();
  EXPECT_EQ(ToUpperIn(classic, u'a'), u'A');
  EXPECT_EQ(ToLowerIn(classic, u'Q'), u'q');
  EXPECT_EQ(ToUpperIn(classic, text[2]), text[2]) << "a surrogate stays as it is";
  // Dates found after text outside ASCII are read where they stand.
  std::vector<DateRange> ranges;
  ASSERT_TRUE(ParseDateRanges(u"\u00e9\u00e92021-01-02T00:00:00Z \u00e92020-01-01T00:00:00Z", &ranges));
  ASSERT_EQ(ranges.size(), 1u);
  uint64_t first = 0;
  uint64_t second = 0;
  ASSERT_TRUE(ParseIsoDateTime(u"2020-01-01T00:00:00Z", &first));
  ASSERT_TRUE(ParseIsoDateTime(u"2021-01-02T00:00:00Z", &second));
  // The later date stands first in the text, so the bounds come out swapped.
  EXPECT_EQ(ranges[0], (DateRange{first, second}));
  EXPECT_EQ(ToUtf16(text), oru::string16_t(text.c_str()));
}

}  // namespace
}  // namespace ipm::filtering
