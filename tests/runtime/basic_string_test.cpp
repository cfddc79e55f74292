#include "runtime/basic_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "doubles/counting_allocator.h"

namespace oru {
namespace {

using test::CountingAllocator;

TEST(BasicStringTest, LayoutIsFixed) {
  EXPECT_EQ(sizeof(string8_t), 40u);
  EXPECT_EQ(sizeof(string16_t), 40u);
}

TEST(BasicStringTest, DefaultsAreInlineAndAllocateNothing) {
  CountingAllocator heap;
  {
    string8_t narrow{abi_v1_allocator(&heap)};
    string16_t wide{abi_v1_allocator(&heap)};
    EXPECT_EQ(narrow.size(), 0u);
    EXPECT_EQ(narrow.capacity(), 15u);
    EXPECT_EQ(wide.size(), 0u);
    EXPECT_EQ(wide.capacity(), 7u);
    EXPECT_EQ(narrow.c_str()[0], '\0');
    EXPECT_EQ(wide.c_str()[0], u'\0');
    EXPECT_EQ(heap.RefCount(), 3u);
  }
  EXPECT_EQ(heap.AllocCount(), 0u);
  EXPECT_EQ(heap.FreeCount(), 0u);
  EXPECT_EQ(heap.RefCount(), 1u);

  string8_t plain;
  EXPECT_EQ(plain.get_allocator().get(), nullptr);
  EXPECT_TRUE(plain.is_inline());
}

TEST(BasicStringTest, GrowthDoublesCapacityOrTakesWhatIsNeeded) {
  CountingAllocator heap;
  {
    string8_t s("0123456789abcde", abi_v1_allocator(&heap));
    ASSERT_EQ(s.size(), 15u);
    EXPECT_EQ(heap.AllocCount(), 0u);
    s.push_back('f');
    EXPECT_EQ(s.capacity(), 30u);
    ASSERT_EQ(heap.AllocCount(), 1u);
    EXPECT_EQ(heap.LastAllocSize(), 31u);
    EXPECT_EQ(s.view(), "0123456789abcdef");

    string8_t forty{abi_v1_allocator(&heap)};
    const std::string text(40, 'x');
    forty.append(text.data(), 40);
    EXPECT_EQ(forty.capacity(), 40u);
    EXPECT_EQ(heap.LastAllocSize(), 41u);

    string16_t wide{abi_v1_allocator(&heap)};
    wide.append(u"12345678", 8);
    EXPECT_EQ(wide.capacity(), 14u);
    EXPECT_EQ(heap.LastAllocSize(), 30u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BasicStringTest, AppendingPartOfItselfAcrossReallocation) {
  CountingAllocator heap;
  {
    string8_t s("abcdefghij", abi_v1_allocator(&heap));
    s.append(s.data(), s.size());  // inline -> block
    EXPECT_EQ(s.view(), "abcdefghijabcdefghij");
    s.append(s.data() + 5, s.size() - 5);  // block -> bigger block
    EXPECT_EQ(s.view(), "abcdefghijabcdefghijfghijabcdefghij");
    const string8_t doubled = s + s;
    string8_t again(s);
    again.append(again);
    EXPECT_EQ(again, doubled);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BasicStringTest, MoveLeavesSourceEmptyWithItsAllocator) {
  CountingAllocator heap;
  {
    string8_t big(std::string(20, 'q').c_str(), abi_v1_allocator(&heap));
    string8_t moved(std::move(big));
    EXPECT_EQ(moved.size(), 20u);
    EXPECT_EQ(big.size(), 0u);
    EXPECT_EQ(big.capacity(), 15u);
    EXPECT_TRUE(big.is_inline());
    EXPECT_EQ(big.get_allocator().get(), &heap);
    EXPECT_EQ(moved.get_allocator().get(), &heap);

    string16_t small(u"abc", abi_v1_allocator(&heap));
    string16_t target;
    target = std::move(small);
    EXPECT_EQ(target.view(), u"abc");
    EXPECT_TRUE(target.is_inline());
    EXPECT_EQ(small.size(), 0u);
    EXPECT_EQ(small.capacity(), 7u);
    EXPECT_EQ(small.get_allocator().get(), &heap);
    EXPECT_EQ(heap.AllocCount(), 1u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BasicStringTest, CopyAssignAcrossAllocatorsTakesTheSourceAllocator) {
  CountingAllocator a;
  CountingAllocator b;
  {
    string8_t target(std::string(30, 't').c_str(), abi_v1_allocator(&a));
    const string8_t source(std::string(20, 's').c_str(), abi_v1_allocator(&b));
    target = source;
    EXPECT_EQ(target.get_allocator().get(), &b);
    EXPECT_EQ(target.view(), std::string(20, 's'));
    EXPECT_EQ(a.LiveBlocks(), 0u);  // the old block went back to a
    EXPECT_EQ(a.FreeCount(), 1u);
    EXPECT_EQ(b.LiveBlocks(), 2u);
  }
  EXPECT_EQ(b.LiveBlocks(), 0u);
  EXPECT_EQ(b.FreeCount(), 2u);
}

TEST(BasicStringTest, RefusedAllocThrowsAndKeepsTheText) {
  CountingAllocator heap;
  string8_t s("short", abi_v1_allocator(&heap));
  heap.RefuseAlloc(1);
  EXPECT_THROW(s.append(std::string(50, 'z').c_str()), std::bad_alloc);
  EXPECT_EQ(s.view(), "short");
  EXPECT_EQ(s.capacity(), 15u);

  string16_t wide{abi_v1_allocator(&heap)};
  heap.RefuseAllAllocs(true);
  EXPECT_EQ(wide.resize_nothrow(100), static_cast<result_t>(0x80000041));
  EXPECT_EQ(wide.size(), 0u);
  heap.RefuseAllAllocs(false);
  EXPECT_EQ(wide.resize_nothrow(100), 0);
  EXPECT_EQ(wide.size(), 100u);
  EXPECT_EQ(wide[99], u'\0');
}

TEST(BasicStringTest, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"\xFF", "A", 1}, {"abc", "abd", -1}, {"b", "abc", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string8_t(c.a).compare(c.b), c.expected) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(string16_t(u"\xFFFF").compare(u"A"), 1);
  EXPECT_EQ(char_traits<char16_t>::length(nullptr), 0u);
  EXPECT_EQ(char_traits<char16_t>::length(u"abc"), 3u);
}

TEST(BasicStringTest, RangeSearchAndCountedCompare) {
  struct Case {
    const char16_t* text;
    const char16_t* range;
    uint32_t expected;
  };
  const Case cases[] = {
      {u"ab", u"abc", 0xFFFFFFFF},  // a range longer than the string
      {u"abc", u"abc", 0},          // the whole string
      {u"xabyab", u"ab", 1},        // the first of several
      {u"abc", u"bd", 0xFFFFFFFF},  // none matches
      {u"abc", u"", 0},             // an empty range
      {u"", u"", 0},
      {u"abc", u"c", 2},
  };
  for (const Case& c : cases) {
    const string16_t text(c.text);
    EXPECT_EQ(text.find_range(c.range, char_traits<char16_t>::length(c.range)), c.expected);
  }
  EXPECT_EQ(char_traits<char16_t>::compare(u"\xFFFF", u"A", 1), 1);
  EXPECT_EQ(char_traits<char16_t>::compare(u"A", u"\xFFFF", 1), -1);
  EXPECT_EQ(char_traits<char16_t>::compare(u"abX", u"abY", 2), 0);
  EXPECT_EQ(char_traits<char16_t>::compare(u"abX", u"abY", 3), -1);
  EXPECT_EQ(char_traits<char16_t>::compare(u"b", u"a", 0), 0);
}

// Throwing edges: each row runs one operation and names the exception text.
TEST(BasicStringTest, ErrorEdgesTable) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* kind;
    const char* what;
  };
  const string8_t abc("abc");
  const Case cases[] = {
      {"substr past end", [&] { (void)abc.substr(4); }, "out_of_range", "oru::basic_string_t::append()"},
      {"replace past end", [&] { string8_t s("abc"); s.replace(4, 1, string8_t("x")); }, "out_of_range",
       "oru::basic_string_t::replace"},
      {"fill too long", [] { string8_t s(0xFFFFFFFFu, 'x'); }, "length_error",
       "oru::basic_string_t fill constructor"},
      {"16-bit constructor too long", [] { string16_t s(u"x", 0x80000000u); }, "length_error",
       "oru::basic_string_t constructor"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(c.kind, "out_of_range") << c.name;
      EXPECT_STREQ(e.what(), c.what) << c.name;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(c.kind, "length_error") << c.name;
      EXPECT_STREQ(e.what(), c.what) << c.name;
    }
  }
  EXPECT_TRUE(abc.substr(3).empty());
  EXPECT_EQ(abc.substr(1, 100).view(), "bc");
}

TEST(BasicStringTest, FindEraseInsertReplace) {
  string8_t s("hello world");
  EXPECT_EQ(s.find('o'), 4u);
  EXPECT_EQ(s.find('o', 5), 7u);
  EXPECT_EQ(s.find('z'), 0xFFFFFFFFu);
  EXPECT_EQ(s.find('h', 11), 0xFFFFFFFFu);
  EXPECT_EQ(s.find("world"), 6u);
  EXPECT_EQ(s.find("worlds"), 0xFFFFFFFFu);

  s.erase(5, 0);
  EXPECT_EQ(s.view(), "hello world");
  s.erase(5, 100);
  EXPECT_EQ(s.view(), "hello");
  s.erase(1, 2);
  EXPECT_EQ(s.view(), "hlo");

  s.replace(1, 1, string8_t("ELLOOOOOOOOOOOOOOOO"));
  EXPECT_EQ(s.view(), "hELLOOOOOOOOOOOOOOOOo");
  s.replace(1, 100, string8_t("i"));
  EXPECT_EQ(s.view(), "hi");
  s.insert(0, "oh, ");
  EXPECT_EQ(s.view(), "oh, hi");

  string16_t wide(u"world");
  const char narrow[] = "hello \xE9";
  wide.insert(wide.begin(), narrow, narrow + 7);
  EXPECT_EQ(wide.view(), u"hello \u00E9world");

  string8_t self("abcdef");
  self.insert(3, self.data(), 3);
  EXPECT_EQ(self.view(), "abcabcdef");
}

TEST(BasicStringTest, ResizeSwapAndOperators) {
  string8_t s("ab");
  s.resize(5, '-');
  EXPECT_EQ(s.view(), "ab---");
  s.resize(1);
  EXPECT_EQ(s.view(), "a");
  s.reserve(3);
  EXPECT_EQ(s.capacity(), 15u);
  s.reserve(100);
  EXPECT_EQ(s.capacity(), 100u);
  s.reserve(10);
  EXPECT_EQ(s.capacity(), 100u);

  string8_t inline_text("tiny");
  string8_t heap_text(std::string(40, 'h').c_str());
  inline_text.swap(heap_text);
  EXPECT_EQ(inline_text.size(), 40u);
  EXPECT_EQ(heap_text.view(), "tiny");
  EXPECT_TRUE(heap_text.is_inline());
  string8_t other_inline("xy");
  heap_text.swap(other_inline);
  EXPECT_EQ(heap_text.view(), "xy");
  EXPECT_EQ(other_inline.view(), "tiny");
  EXPECT_TRUE(heap_text.is_inline() && other_inline.is_inline());

  EXPECT_EQ((string8_t("a") + "b").view(), "ab");
  EXPECT_EQ(("a" + string8_t("b")).view(), "ab");
  EXPECT_EQ((string8_t("a") + string8_t("b")).view(), "ab");
}

}  // namespace
}  // namespace oru
