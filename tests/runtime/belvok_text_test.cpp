/*
 * Checks two conversions: wide text to a narrow string through the root's conversion function,
 * given as a string object or as a pointer range, and file times to the framework's date scale by
 * plain arithmetic. The first gives an empty string when it fails, be it for a missing root or for
 * text that does not convert; the second gives the all-ones value when the result does not fit.
 */
#include "runtime/belvok_text.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "doubles/loaded_belvok_root.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"

namespace {

using oru::test::LoadedBelvokRoot;

std::string Std(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

// ---- WideToNarrowString ------------------------------------------------------

class WideToNarrowStringTest : public ::testing::Test {
 protected:
  LoadedBelvokRoot loaded;
};

TEST_F(WideToNarrowStringTest, ConvertsTheStringAndTheRangeAlike) {
  struct Case {
    const char16_t* text;
    std::string expected;
  };
  const Case cases[] = {
      {u"Grüße", "Gr\xC3\xBC\xC3\x9F" "e"},
      {u"task", "task"},
      {u"", ""},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    cStringObj s;
    ASSERT_EQ(s.assign_utf16(c.text), oru::sOk);
    EXPECT_EQ(Std(bv_oru::WideToNarrowString(s)), c.expected);
    const std::u16string range(c.text);
    EXPECT_EQ(Std(bv_oru::WideToNarrowString(range.data(), range.data() + range.size())), c.expected);
    s.free();
  }
  // The strings themselves are freed in the loop, so a remaining block would be a temporary buffer
  // that a conversion did not give back.
  EXPECT_EQ(loaded.root.Heap().LiveBlocks(), 0u);
}

TEST_F(WideToNarrowStringTest, ConvertsInTheFrameworksSelectorMinus14) {
  const std::u16string text = u"name";
  ASSERT_EQ(Std(bv_oru::WideToNarrowString(text.data(), text.data() + text.size())), "name");
  size_t conversions = 0;
  for (const auto& call : loaded.root.Calls(belvok_host::BelvokRoot::Table::Kernel)) {
    if (call.module == belvok::kConvert.module && call.op == belvok::kConvert.function) ++conversions;
  }
  // One call means that a short text is converted directly, without a call beforehand to ask for
  // its size.
  EXPECT_EQ(conversions, 1u);
}

TEST_F(WideToNarrowStringTest, TextBeyondTheInlineBytesConvertsWhole) {
  const std::u16string text(400, u'ß');
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "\xC3\x9F";
  EXPECT_EQ(Std(bv_oru::WideToNarrowString(text.data(), text.data() + text.size())), expected);
  EXPECT_EQ(loaded.root.Heap().LiveBlocks(), 0u);
}

TEST_F(WideToNarrowStringTest, ARangeStopsAtItsEnd) {
  const std::u16string text = u"abcdef";
  EXPECT_EQ(Std(bv_oru::WideToNarrowString(text.data() + 1, text.data() + 4)), "bcd");
  EXPECT_EQ(Std(bv_oru::WideToNarrowString(text.data(), text.data())), "");
  EXPECT_EQ(Std(bv_oru::WideToNarrowString(nullptr, nullptr)), "");
}

TEST_F(WideToNarrowStringTest, TextThatDoesNotConvertGivesTheEmptyString) {
  // The high surrogate has no partner. The "a" before it would convert, but the result is empty
  // and not cut at the bad place.
  const char16_t lone_surrogate[] = {u'a', 0xD800};
  EXPECT_EQ(Std(bv_oru::WideToNarrowString(lone_surrogate, lone_surrogate + 2)), "");
}

TEST(WideToNarrowStringWithoutRootTest, GivesTheEmptyString) {
  const std::u16string text = u"abc";
  EXPECT_EQ(Std(bv_oru::WideToNarrowString(text.data(), text.data() + text.size())), "");
}

// ---- ToBelvokDateTime ----------------------------------------------------------

static_assert(bv_oru::ToBelvokDateTime(1) == 5'049'112'320'000'000'010u);

TEST(ToBelvokDateTimeTest, ConvertsFileTimesToTheFrameworksScale) {
  constexpr uint64_t kAllOnes = UINT64_MAX;
  // The last file time the framework's scale can hold.
  constexpr uint64_t kLastHeld = UINT64_MAX / 10 - 504'911'232'000'000'000u;
  struct Case {
    uint64_t file_time;
    uint64_t expected;
  };
  // A time t becomes (t + 504911232000000000) * 10, so 1 gives 5049112320000000010. 0 and all ones
  // pass unchanged. kLastHeld yields 18446744073709551610; one step more would need
  // 18446744073709551620, past the 64-bit maximum, and gives all ones instead of wrapping around.
  const Case cases[] = {
      {0, 0},
      {kAllOnes, kAllOnes},
      {1, 5'049'112'320'000'000'010u},
      // 2001-01-01 00:00:00 UTC
      {126'227'808'000'000'000u, 6'311'390'400'000'000'000u},
      {kLastHeld, UINT64_MAX / 10 * 10},
      {kLastHeld + 1, kAllOnes},
      // The usual "never" of file times.
      {0x7FFF'FFFF'FFFF'FFFFu, kAllOnes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_time);
    EXPECT_EQ(bv_oru::ToBelvokDateTime(c.file_time), c.expected);
  }
}

}  // namespace
