// The framework string's operations in the module, over the host's root.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/loaded_belvok_root.h"
#include "runtime/belvok_abi.h"
#include "runtime/belvok_functions.h"
#include "runtime/result.h"

namespace {

using belvok::kToEnd;
using oru::test::LoadedBelvokRoot;

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

// Reads by length and not up to the zero, so a wrong length shows up in the comparison; a string
// without a buffer counts as empty.
std::u16string Text(const cStringObj& s) { return s.data == nullptr ? u"" : std::u16string(s.data, s.length); }

// Loads a root for the test and hands out strings that live as long as the fixture. The destructor
// body runs before the members are destroyed, so the buffers go back while the root is still
// there, unless the test has unloaded it.
class BelvokStringTest : public ::testing::Test {
 protected:
  ~BelvokStringTest() override {
    for (cStringObj* s : m_strings) s->free();
  }

  // A string given back to the heap when the test ends.
  cStringObj& Make(const char16_t* text = nullptr) {
    // A deque keeps references to its elements valid when it grows at the end; a vector would move
    // the strings and leave earlier references and m_strings dangling.
    m_owned.emplace_back();
    cStringObj& s = m_owned.back();
    m_strings.push_back(&s);
    if (text != nullptr) {
      EXPECT_EQ(s.assign_utf16(text), oru::sOk);
    }
    return s;
  }

  belvok_host::CountingHeap& Heap() { return loaded.root.Heap(); }

  // Declared before the strings, hence destroyed after them: their destructors can still reach the
  // root.
  LoadedBelvokRoot loaded;

 private:
  std::vector<cStringObj*> m_strings;
  std::deque<cStringObj> m_owned;
};

// ---- check_range -------------------------------------------------------------

TEST_F(BelvokStringTest, CheckRangeTurnsToEndIntoTheRest) {
  cStringObj& s = Make(u"abcdef");
  struct Case {
    uint32_t position;
    uint32_t count;
    bool ok;
    uint32_t adjusted_count;
  };
  // Position 6 is the end of the six characters and still valid, with nothing left to count; 7 is
  // not. In {2, 5} the range would end at 7. The last row shows that 0xFFFFFFFF is an ordinary
  // count that is too large, not another spelling of kToEnd.
  const Case cases[] = {{0, kToEnd, true, 6}, {2, kToEnd, true, 4}, {6, kToEnd, true, 0}, {7, kToEnd, false, kToEnd},
                        {2, 4, true, 4},      {2, 5, false, 5},     {0, 0xFFFFFFFF, false, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "," << c.count);
    uint32_t position = c.position;
    uint32_t count = c.count;
    EXPECT_EQ(s.check_range(position, count), c.ok);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(count, c.adjusted_count);
  }
}

// ---- erase -------------------------------------------------------------------

TEST_F(BelvokStringTest, EraseRemovesTheRange) {
  struct Case {
    uint32_t position;
    uint32_t count;
    oru::result_t result;
    const char16_t* text;
  };
  // Position 3 is the end of "abc", so erasing from there removes nothing and succeeds, while 4 is
  // refused even with kToEnd. {2, 2} would end at 4 and is refused whole instead of being cut to
  // the last character.
  const Case cases[] = {
      {0, kToEnd, oru::sOk, u""},    {1, 1, oru::sOk, u"ac"},   {1, kToEnd, oru::sOk, u"a"},
      {3, kToEnd, oru::sOk, u"abc"}, {0, 0, oru::sOk, u"abc"},  {4, kToEnd, belvok::kRangeOutsideString, u"abc"},
      {2, 2, belvok::kRangeOutsideString, u"abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "," << c.count);
    cStringObj& s = Make(u"abc");
    EXPECT_EQ(s.erase(c.position, c.count), c.result);
    EXPECT_EQ(Text(s), c.text);
    EXPECT_EQ(s.data[s.length], u'\0');
  }
}

TEST_F(BelvokStringTest, EraseOfAStringWithoutBufferIsNothing) {
  // Length 0 makes position 0 the end of the string, hence valid; position 1 lies outside even
  // with a count of 0.
  cStringObj s;
  EXPECT_EQ(s.erase(0, kToEnd), oru::sOk);
  EXPECT_EQ(s.erase(1, 0), belvok::kRangeOutsideString);
  EXPECT_EQ(s.data, nullptr);
}

// ---- reserve -----------------------------------------------------------------

TEST_F(BelvokStringTest, ReserveGivesExactlyTheFirstBufferThenGrowsByHalf) {
  cStringObj& s = Make();
  // The first request is met exactly: ten characters and the zero take 11 * 2 = 22 bytes.
  ASSERT_EQ(s.reserve(10), oru::sOk);
  EXPECT_EQ(s.capacity, 10u);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(Heap().BlockSize(s.data), 22u);
  // reserve makes room but leaves length alone, so the test writes the text with its zero and sets
  // the length by hand.
  std::memcpy(s.data, u"hello", 6 * sizeof(char16_t));
  s.length = 5;

  // A further buffer is half again as large as the request, not as the old capacity: 12 + 6 = 18
  // characters, or 19 * 2 = 38 bytes with the zero.
  ASSERT_EQ(s.reserve(12), oru::sOk);
  EXPECT_EQ(s.capacity, 18u);
  EXPECT_EQ(Heap().BlockSize(s.data), 38u);
  EXPECT_EQ(Text(s), u"hello");
  EXPECT_EQ(Heap().ReallocSizes(), (std::vector<size_t>{22, 38}));

  // Room enough: nothing is asked of the heap.
  ASSERT_EQ(s.reserve(18), oru::sOk);
  EXPECT_EQ(Heap().ReallocSizes().size(), 2u);
}

TEST_F(BelvokStringTest, RefusedReserveAnswersTheHeapsCodeAndKeepsTheString) {
  cStringObj& s = Make(u"abc");
  char16_t* const data_before = s.data;
  const uint32_t capacity_before = s.capacity;
  // Set only after Make has stored its text, so that the refusal meets reserve and not the setup.
  Heap().RefuseAt(1);
  EXPECT_EQ(s.reserve(100), oru::eOutOfMemory);
  EXPECT_EQ(s.data, data_before);
  EXPECT_EQ(s.capacity, capacity_before);
  EXPECT_EQ(Text(s), u"abc");
}

TEST_F(BelvokStringTest, ReserveBeyondWhatTheHeapCountsIsOutOfMemory) {
  cStringObj& s = Make(u"abc");
  // At two bytes a character this needs at least 0x180000000 bytes, more than 32 bits can count.
  // reserve has to refuse by itself; the empty list below shows that no shortened size was passed
  // to the heap.
  EXPECT_EQ(s.reserve(0xC0000000u), oru::eOutOfMemory);
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_TRUE(Heap().ReallocSizes().empty());
}

// ---- assign_substr -------------------------------------------------------------

TEST_F(BelvokStringTest, AssignSubstrTakesTheRangeOfTheSource) {
  const cStringObj& source = Make(u"abcdef");
  struct Case {
    uint32_t position;
    uint32_t count;
    oru::result_t result;
    const char16_t* text;
  };
  // The source has six characters, so position 6 gives an empty text and {4, 3} would end at 7. A
  // refused range must leave the target's "xyz" in place, so the range has to be checked before
  // the target is touched.
  const Case cases[] = {
      {2, kToEnd, oru::sOk, u"cdef"},
      {2, 2, oru::sOk, u"cd"},
      {2, 0, oru::sOk, u""},
      {0, kToEnd, oru::sOk, u"abcdef"},
      {6, kToEnd, oru::sOk, u""},
      {7, 1, belvok::kRangeOutsideString, u"xyz"},
      {4, 3, belvok::kRangeOutsideString, u"xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "," << c.count);
    cStringObj& target = Make(u"xyz");
    EXPECT_EQ(target.assign_substr(source, c.position, c.count), c.result);
    EXPECT_EQ(Text(target), c.text);
    EXPECT_EQ(target.data[target.length], u'\0');
  }
  EXPECT_EQ(Text(source), u"abcdef");
}

TEST_F(BelvokStringTest, AssignSubstrIntoAnEmptyTargetAllocatesTheCount) {
  const cStringObj& source = Make(u"abcdef");
  cStringObj& target = Make();
  ASSERT_EQ(target.assign_substr(source, 1, 3), oru::sOk);
  EXPECT_EQ(Text(target), u"bcd");
  // The capacity follows the count of 3, not the six characters of the source.
  EXPECT_EQ(target.capacity, 3u);
}

TEST_F(BelvokStringTest, AssignSubstrOfItself) {
  cStringObj& s = Make(u"abcdef");
  // Source and target share one buffer here. Characters 2 to 4 move to places 0 to 2, so the
  // target must not be emptied first and the copy has to cope with overlapping ranges.
  ASSERT_EQ(s.assign_substr(s, 2, 3), oru::sOk);
  EXPECT_EQ(Text(s), u"cde");
}

TEST_F(BelvokStringTest, AssignSubstrWithoutMemoryIsOutOfMemoryAndKeepsTheTarget) {
  const cStringObj& source = Make(u"a longer source text");
  cStringObj& target = Make(u"xyz");
  char16_t* const buffer = target.data;
  const uint32_t capacity = target.capacity;
  Heap().RefuseAt(1);
  EXPECT_EQ(target.assign_substr(source, 0, kToEnd), oru::eOutOfMemory);
  EXPECT_EQ(Text(target), u"xyz");
  EXPECT_EQ(target.data, buffer);
  EXPECT_EQ(target.capacity, capacity);
}

TEST_F(BelvokStringTest, SubstrGivesANewStringOfTheRange) {
  const cStringObj& source = Make(u"abcdef");
  struct Case {
    uint32_t position;
    uint32_t count;
    oru::result_t result;
    const char16_t* text;
  };
  const Case cases[] = {{2, kToEnd, oru::sOk, u"cdef"}, {2, 2, oru::sOk, u"cd"}, {7, 1, belvok::kRangeOutsideString, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "," << c.count);
    oru::result_t rc = 1;
    cStringObj part = source.substr(c.position, c.count, &rc);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(Text(part), c.text);
  }
  EXPECT_EQ(Text(source), u"abcdef");
  EXPECT_EQ(Heap().LiveBlocks(), 1u);  // the parts freed their buffers
}

// ---- assign_encoded, assign_utf16, clear --------------------------------------

TEST_F(BelvokStringTest, AssignEncodedConvertsFromTheCodePage) {
  struct Case {
    const void* text;
    int32_t code_page;
    uint32_t size;
    const char16_t* expected;
  };
  // A size of 0 reads up to the terminating zero; other sizes count bytes, so 4 bytes of UTF-16
  // give the two characters "wi". The literals are split before "e" because a hex escape would
  // otherwise take that letter as another digit.
  const Case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", belvok::kCodePageMinus12, 0, u"Grüße"},
      {"Gr\xC3\xBC\xC3\x9F" "e", belvok::kCodePageMinus14, 0, u"Grüße"},
      {"abcdef", belvok::kCodePageMinus12, 3, u"abc"},
      {u"wide", belvok::kCodePageUtf16, 0, u"wide"},
      {u"wide", belvok::kCodePageUtf16, 4, u"wi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << "," << c.size);
    cStringObj& s = Make(u"previous");
    EXPECT_EQ(s.assign_encoded(c.text, c.code_page, c.size), oru::sOk);
    EXPECT_EQ(Text(s), c.expected);
  }
}

TEST_F(BelvokStringTest, NullTextEmptiesTheString) {
  cStringObj& s = Make(u"abc");
  EXPECT_EQ(s.assign_encoded(nullptr, belvok::kCodePageMinus12), oru::sOk);
  EXPECT_EQ(Text(s), u"");
  ASSERT_EQ(s.assign_utf16(u"abc"), oru::sOk);
  EXPECT_EQ(s.assign_utf16(nullptr), oru::sOk);
  EXPECT_EQ(s.length, 0u);
  // A null text counts as an empty one and not as an error, and the buffer stays for the next
  // assignment.
  EXPECT_NE(s.data, nullptr);
}

TEST_F(BelvokStringTest, AssignEncodedWithoutAssignmentFunctionIsNotSupported) {
  // Has to come before the first assignment of the test: a function once resolved is kept, and a
  // later change in the root would go unseen.
  loaded.root.SetKernelFunction(belvok::kAssignString, nullptr);
  cStringObj s;
  EXPECT_EQ(s.assign_utf16(u"other"), oru::eNotSupported);
  EXPECT_EQ(s.assign_encoded("other", belvok::kCodePageMinus12), oru::eNotSupported);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.length, 0u);
}

TEST_F(BelvokStringTest, ClearKeepsTheBuffer) {
  cStringObj& s = Make(u"abc");
  char16_t* buffer = s.data;
  s.clear();
  EXPECT_EQ(s.data, buffer);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.data[0], u'\0');
  EXPECT_EQ(s.capacity, 3u);

  cStringObj never_stored;
  // Without a buffer there is no place for the zero, so clear must not write through data.
  never_stored.clear();
  EXPECT_EQ(never_stored.data, nullptr);
}

// ---- constructors and assign_cp_minus12 --------------------------------------

TEST_F(BelvokStringTest, ConstructorsAssignTheirText) {
  const cStringObj from_utf16(u"Grüße");
  const cStringObj from_string(oru::string16_t(u"Grüße"));
  const cStringObj from_narrow("Gr\xC3\xBC\xC3\x9F" "e");  // code page -14
  // The cast selects the const char* constructor, as a bare nullptr would fit more than one. This
  // string gets no buffer, which leaves three blocks for the four strings.
  const cStringObj from_null(static_cast<const char*>(nullptr));
  EXPECT_EQ(Text(from_utf16), u"Grüße");
  EXPECT_EQ(Text(from_string), u"Grüße");
  EXPECT_EQ(Text(from_narrow), u"Grüße");
  EXPECT_EQ(from_null.data, nullptr);
  EXPECT_EQ(from_null.length, 0u);
  EXPECT_EQ(Heap().LiveBlocks(), 3u);
}

TEST_F(BelvokStringTest, AssignCpMinus12ReadsUtf8) {
  cStringObj& s = Make(u"old");
  EXPECT_EQ(s.assign_cp_minus12("Gr\xC3\xBC\xC3\x9F" "e"), oru::sOk);
  EXPECT_EQ(Text(s), u"Grüße");
  EXPECT_EQ(s.assign_cp_minus12("\xC3"), oru::eInvalidArgument);  // not UTF-8: unchanged
  EXPECT_EQ(Text(s), u"Grüße");
}

// ---- move and destruction ----------------------------------------------------

TEST_F(BelvokStringTest, MoveAssignmentTakesTheSourceAndFreesTheOldBuffer) {
  cStringObj target(u"old text");
  cStringObj source(u"new");
  char16_t* const moved = source.data;
  ASSERT_EQ(Heap().LiveBlocks(), 2u);
  target = std::move(source);
  EXPECT_EQ(target.data, moved);
  EXPECT_EQ(Text(target), u"new");
  EXPECT_EQ(target.capacity, 3u);
  EXPECT_EQ(source.data, nullptr);
  EXPECT_EQ(source.length, 0u);
  EXPECT_EQ(source.capacity, 0u);
  EXPECT_EQ(Heap().LiveBlocks(), 1u);
  EXPECT_EQ(Heap().FreeCount(), 1u);

  target = std::move(target);  // onto itself: nothing is lost
  // Giving the old buffer back without noticing that source and target are the same would free the
  // very text being moved.
  EXPECT_EQ(Text(target), u"new");
  EXPECT_EQ(Heap().LiveBlocks(), 1u);

  cStringObj constructed(std::move(target));
  EXPECT_EQ(constructed.data, moved);
  EXPECT_EQ(target.data, nullptr);
}

TEST_F(BelvokStringTest, TheDestructorGivesTheBufferBack) {
  {
    const cStringObj s(u"abc");
    EXPECT_EQ(Heap().LiveBlocks(), 1u);
  }
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
  EXPECT_EQ(Heap().FreeCount(), 1u);
}

// ---- find_text -----------------------------------------------------------------

TEST_F(BelvokStringTest, FindTextGivesTheIndexOrTheNotFoundValue) {
  const cStringObj& s = Make(u"abcabc");
  struct Case {
    const char16_t* text;
    uint32_t position;
    uint32_t count;
    uint32_t index;
  };
  // The index counts from the start of the string, not of the range: "bc" searched from position 3
  // is found at 4.
  const Case cases[] = {
      {u"ca", 0, kToEnd, 2},        {u"abc", 1, kToEnd, 3},     {u"x", 0, kToEnd, belvok::kTextNotFound},
      {u"ca", 0, 3, belvok::kTextNotFound},  // the range ends before the text does
      {u"bc", 3, 3, 4},             {u"a", 7, kToEnd, belvok::kTextNotFound},  // a range outside the string
      {nullptr, 2, kToEnd, 2},      // an empty text begins where the range does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "," << c.count);
    const cStringObj& text = Make(c.text);
    EXPECT_EQ(s.find_text(text, c.position, c.count), c.index);
  }
}

TEST_F(BelvokStringTest, FindTextWithoutOrWithAFailingFunctionIsNotFound) {
  const cStringObj& s = Make(u"abcabc");
  const cStringObj& text = Make(u"ca");
  // The unary plus turns the lambda into a plain function pointer, which the cast to Operation
  // needs. The function writes an index and then reports failure, so find_text has to look at the
  // result before it uses the index.
  loaded.root.SetKernelFunction(belvok::kFindText, reinterpret_cast<belvok::Operation>(
                                                       +[](const cStringObj*, uint32_t, uint32_t, const void*, uint32_t,
                                                           int32_t, uint32_t* out_index) -> oru::result_t {
                                                         *out_index = 1;  // what a failing function leaves is ignored
                                                         return oru::eUnspecified;
                                                       }));
  EXPECT_EQ(s.find_text(text, 0, kToEnd), belvok::kTextNotFound);
  // The failing function was resolved and kept by the first search; without forgetting it, the
  // null set below would not be seen.
  bv_oru::ForgetRootFunctions();
  loaded.root.SetKernelFunction(belvok::kFindText, nullptr);
  EXPECT_EQ(s.find_text(text, 0, kToEnd), belvok::kTextNotFound);
}

// ---- ConvertTo -----------------------------------------------------------------

TEST_F(BelvokStringTest, ConvertToWritesTheTextAndItsZero) {
  const cStringObj& s = Make(u"Grüße");
  char out[16];
  uint32_t length = 0;
  ASSERT_EQ(s.ConvertTo(out, sizeof out, belvok::kCodePageMinus14, &length), oru::sOk);
  // The length counts bytes and includes the zero: G, r and e take one each, ü and ß two each,
  // which makes 7 + 1 = 8.
  EXPECT_EQ(length, 8u);
  EXPECT_STREQ(out, "Gr\xC3\xBC\xC3\x9F" "e");

  char16_t wide[8];
  ASSERT_EQ(s.ConvertTo(wide, sizeof wide, belvok::kCodePageUtf16, &length), oru::sOk);
  // In UTF-16 the five characters and the zero take 6 * 2 = 12 bytes; the length stays in bytes,
  // not in characters.
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(std::u16string(wide), u"Grüße");
}

TEST_F(BelvokStringTest, ConvertToATooSmallDestinationGivesTheNeededLength) {
  const cStringObj& s = Make(u"Grüße");
  // Seven bytes hold the text but not its zero, so the call must fail and name 8.
  char out[7];
  uint32_t length = 0;
  EXPECT_EQ(s.ConvertTo(out, sizeof out, belvok::kCodePageMinus12, &length), oru::eBufferTooSmall);
  EXPECT_EQ(length, 8u);
}

TEST_F(BelvokStringTest, ConvertToANullDestinationIsAnInvalidArgument) {
  const cStringObj& s = Make(u"abc");
  // A null destination is refused with either size, so it cannot serve to ask for the needed
  // length; 77 shows that the length is left unwritten.
  uint32_t length = 77;
  EXPECT_EQ(s.ConvertTo(nullptr, 0, belvok::kCodePageMinus12, &length), oru::eInvalidArgument);
  EXPECT_EQ(s.ConvertTo(nullptr, 10, belvok::kCodePageMinus12, &length), oru::eInvalidArgument);
  EXPECT_EQ(length, 77u);
}

TEST_F(BelvokStringTest, EmptyStringConvertsAsAnEmptyText) {
  cStringObj never_stored;
  char out[4] = {'x', 'x', 'x', 'x'};
  uint32_t length = 0;
  ASSERT_EQ(never_stored.ConvertTo(out, sizeof out, belvok::kCodePageMinus12, &length), oru::sOk);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], '\0');

  cStringObj& cleared = Make(u"abc");
  cleared.clear();
  ASSERT_EQ(cleared.ConvertTo(out, sizeof out, belvok::kCodePageMinus12, &length), oru::sOk);
  EXPECT_EQ(length, 1u);
}

TEST_F(BelvokStringTest, ConvertToWithoutConversionFunctionIsNotSupported) {
  const cStringObj& s = Make(u"abc");
  loaded.root.SetKernelFunction(belvok::kConvert, nullptr);
  char out[8];
  EXPECT_EQ(s.ConvertTo(out, sizeof out, belvok::kCodePageMinus12, nullptr), oru::eNotSupported);
}

// ---- free ----------------------------------------------------------------------

TEST_F(BelvokStringTest, FreeGivesTheBufferBackAndZeroesTheFields) {
  cStringObj s;
  ASSERT_EQ(s.assign_utf16(u"abc"), oru::sOk);
  EXPECT_EQ(Heap().LiveBlocks(), 1u);
  s.free();
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.capacity, 0u);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
  s.free();  // nothing left to free
  EXPECT_EQ(Heap().FreeCount(), 1u);
}

// ---- without a root ------------------------------------------------------------

TEST_F(BelvokStringTest, WithoutRootNothingReachesTheHeap) {
  cStringObj& s = Make(u"abc");
  char16_t* buffer = s.data;
  // The root goes away while s still owns a block. The heap of the double stays usable, so the
  // block can be counted and freed by hand below.
  loaded.Unload();

  EXPECT_EQ(s.reserve(100), kNotInitialized);
  EXPECT_EQ(s.assign_utf16(u"other"), kNotInitialized);
  char out[8];
  EXPECT_EQ(s.ConvertTo(out, sizeof out, belvok::kCodePageMinus12, nullptr), oru::eNotSupported);
  s.free();  // the buffer cannot be given back: the fields stay
  EXPECT_EQ(s.data, buffer);
  EXPECT_EQ(Text(s), u"abc");
  // What needs no heap still works.
  EXPECT_EQ(s.erase(1, 1), oru::sOk);
  EXPECT_EQ(Text(s), u"ac");

  EXPECT_EQ(Heap().LiveBlocks(), 1u);
  EXPECT_TRUE(Heap().Free(s.data));
  // The block is already freed, so the fields are emptied too; otherwise the fixture would later
  // meet a dangling pointer.
  s = cStringObj{};
}

TEST_F(BelvokStringTest, WithoutRootTheDestructorAndMoveFreeNothing) {
  cStringObj* kept = new cStringObj(u"abc");
  cStringObj target(u"xyz");
  char16_t* const kept_buffer = kept->data;
  char16_t* const target_buffer = target.data;
  loaded.Unload();

  target = std::move(*kept);  // the old buffer cannot be given back
  EXPECT_EQ(target.data, kept_buffer);
  EXPECT_EQ(kept->data, nullptr);
  delete kept;
  // Both blocks are still there: the one target held before and the one it took over. Neither the
  // move nor the delete could give anything back.
  EXPECT_EQ(Heap().LiveBlocks(), 2u);
  EXPECT_EQ(Heap().FreeCount(), 0u);

  EXPECT_TRUE(Heap().Free(target_buffer));
  EXPECT_TRUE(Heap().Free(target.data));
  // Emptied by hand since its block has just been freed; the destructor then has nothing left to
  // give back.
  target.data = nullptr;
}

}  // namespace
