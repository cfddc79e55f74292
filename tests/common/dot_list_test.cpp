/*
 * Checks the two operations on dot-separated lists: SplitDotList cuts a text at its dots and keeps
 * empty pieces, and NormalizeDotList rewrites a text in place as a sorted list without duplicates
 * or empty items.
 */
#include "common/dot_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ipm {
namespace {

std::vector<std::u16string> Items(const oru::types::vector_t<oru::string16_t>& v) {
  std::vector<std::u16string> items;
  for (const auto& s : v) items.emplace_back(s.data(), s.size());
  return items;
}

// There is one piece more than there are dots, so three dots give four empty pieces and an empty
// text gives one.
TEST(DotListTest, SplitKeepsEveryPiece) {
  const struct {
    const char16_t* text;
    std::vector<std::u16string> items;
  } cases[] = {
      {u"a.b..c", {u"a", u"b", u"", u"c"}},
      {u".a.", {u"", u"a", u""}},
      {u"", {u""}},
      {u"abc", {u"abc"}},
      {u"...", {u"", u"", u"", u""}},
  };
  for (const auto& c : cases) {
    const auto items = SplitDotList(oru::string16_t(c.text));
    EXPECT_EQ(Items(items), c.items);
    EXPECT_EQ(items.get_allocator().get(), nullptr);
  }
}

TEST(DotListTest, NormalizeSortsAndDropsDuplicatesAndEmptyItems) {
  const struct {
    const char16_t* text;
    const char16_t* normal;
  } cases[] = {
      {u"b.a.b", u"a.b"},
      {u".a..b.", u"a.b"},
      {u"...", u""},
      {u"", u""},
      {u"B.a", u"B.a"},    // by code unit: upper case first
      {u"9.10", u"10.9"},  // not by number
      {u"ab.a", u"a.ab"},  // a prefix first
      {u"a.ab.b", u"a.ab.b"},
      {u"KB2.KB1.KB2", u"KB1.KB2"},
  };
  for (const auto& c : cases) {
    oru::string16_t text(c.text);
    // For "b.a.b" the pieces b, a, b sort to a, b, b, and dropping the repeat leaves "a.b".
    NormalizeDotList(text);
    EXPECT_EQ(std::u16string(text.data(), text.size()), c.normal);
    // The normal form is its own normal form.
    NormalizeDotList(text);
    EXPECT_EQ(std::u16string(text.data(), text.size()), c.normal);
  }
}

}  // namespace
}  // namespace ipm
