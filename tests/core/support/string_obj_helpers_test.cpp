#include "core/support/string_obj_helpers.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "doubles/loaded_belvok_root.h"

namespace bv_oru {
namespace {

std::u16string Text(const cStringObj& s) { return s.data == nullptr ? u"" : std::u16string(s.data, s.length); }

TEST(StringObjHelpersTest, AppendCompareAndOrder) {
  oru::test::LoadedBelvokRoot loaded;
  {
    cStringObj target(u"ab");
    const cStringObj other(u"cd");
    EXPECT_EQ(AppendStringObj(target, other), 0);
    EXPECT_EQ(Text(target), u"abcd");
    EXPECT_EQ(target.data[target.length], u'\0');

    const cStringObj empty;
    cStringObj small(u"x");
    const cStringObj longer(u"a longer text than the buffer holds");
    loaded.root.Heap().RefuseAll(true);
    EXPECT_EQ(AppendStringObj(target, empty), 0) << "nothing to append, nothing to grow";
    EXPECT_EQ(AppendStringObj(small, longer), static_cast<oru::result_t>(0x80000041));
    EXPECT_EQ(Text(small), u"x");
    loaded.root.Heap().RefuseAll(false);

    const struct {
      const char16_t* a;
      const char16_t* b;
      uint32_t count;
      uint32_t flags;
      int32_t order;
    } cases[] = {
        {u"abc", u"abd", belvok::kToEnd, 0, -1},
        {u"abd", u"abc", belvok::kToEnd, 0, 1},
        {u"abc", u"abc", belvok::kToEnd, 0, 0},
        {u"abcdef", u"abc", 3, 0, 0},  // the first three characters only
        {u"ab", u"abc", 5, 0, 2},      // a count past the end: no answer
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a)));
      const cStringObj a(c.a);
      const cStringObj b(c.b);
      EXPECT_EQ(CompareStringObjWith(a, c.count, b, c.flags), c.order);
    }

    const cStringObj upper("HTTPSCAN");
    EXPECT_EQ(CompareStringObjNarrow(upper, "httpscan", 0x6000000), 0);
    EXPECT_EQ(CompareStringObjNarrow(upper, "other", 0x6000000), -1);
    EXPECT_EQ(CompareStringObjNarrow(upper, nullptr, 0), 2);

    // Equal texts are one key.
    const cStringObjLess less;
    const cStringObj k1(u"key");
    const cStringObj k2(u"key");
    EXPECT_FALSE(less(k1, k2));
    EXPECT_FALSE(less(k2, k1));
    const cStringObj k3(u"later");
    EXPECT_TRUE(less(k1, k3));
    EXPECT_FALSE(less(k3, k1));

    cStringObjPair pair{cStringObj(u"one"), cStringObj(u"two")};
    EXPECT_EQ(Text(pair.second), u"two");
  }
  loaded.Unload();
}

TEST(StringObjHelpersTest, WithoutARootNothingIsCompared) {
  const cStringObj a;
  const cStringObj b;
  EXPECT_EQ(CompareStringObjWith(a, belvok::kToEnd, b, 0), 2);
}

}  // namespace
}  // namespace bv_oru
