#include "runtime/belvok_buffers.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/filling_belvok_heap.h"
#include "doubles/loaded_belvok_root.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"

namespace {

using belvok_host::BelvokRoot;
using oru::test::FillingBelvokHeap;
using oru::test::LoadedBelvokRoot;

std::u16string Text(const cStringObj& s) { return s.data == nullptr ? u"" : std::u16string(s.data, s.length); }

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

size_t KernelCalls(const BelvokRoot& root, belvok::KernelId id) {
  size_t count = 0;
  for (const BelvokRoot::Call& call : root.Calls(BelvokRoot::Table::Kernel)) {
    if (call.module == id.module && call.op == id.function) ++count;
  }
  return count;
}

size_t SystemCalls(const BelvokRoot& root, uint32_t slot) {
  size_t count = 0;
  for (const BelvokRoot::Call& call : root.Calls(BelvokRoot::Table::System)) {
    if (call.op == slot) ++count;
  }
  return count;
}

class BelvokBuffersTest : public ::testing::Test {
 protected:
  BelvokRoot& Root() { return loaded.root; }
  belvok_host::CountingHeap& Heap() { return loaded.root.Heap(); }

  LoadedBelvokRoot loaded;
};

// ---- construction ------------------------------------------------------------

TEST_F(BelvokBuffersTest, BuffStartsOnItsZeroedInlineBytesWithTheRootHeap) {
  cCharBuff<256> buffer;
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.used, 0u);
  EXPECT_EQ(buffer.allocated, 256u);
  EXPECT_EQ(buffer.heap, Root().System());
  EXPECT_EQ(Bytes(buffer.ptr(), 256), std::string(256, '\0'));
}

TEST_F(BelvokBuffersTest, GivenHeapIsUsedInsteadOfTheRoots) {
  FillingBelvokHeap heap;
  cCharBuff<256> buffer(heap.System());
  EXPECT_EQ(buffer.heap, heap.System());
  ASSERT_NE(buffer.Reserve(300, false), nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 1u);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

// ---- Reserve -----------------------------------------------------------------

TEST_F(BelvokBuffersTest, ReserveWithinTheInlineBytesNeedsNoBlock) {
  cCharBuff<256> buffer;
  EXPECT_EQ(buffer.Reserve(256, true), buffer.ptr());
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.used, 256u);
  EXPECT_EQ(SystemCalls(Root(), belvok::kOpAlloc) + SystemCalls(Root(), belvok::kOpRealloc), 0u);
  // The current size leaves everything as it is.
  EXPECT_EQ(buffer.Reserve(cMemChunk::kCurrentSize, true), buffer.ptr());
  EXPECT_EQ(buffer.used, 256u);
}

TEST_F(BelvokBuffersTest, ReserveBeyondTheInlineBytesCopiesTheUsedBytesOnlyWithKeep) {
  struct Case {
    bool keep;
    const char* expected_head;
  };
  const std::string filled(5, static_cast<char>(FillingBelvokHeap::kFill));
  const Case cases[] = {{true, "hello"}, {false, filled.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep ? "keep" : "no keep");
    FillingBelvokHeap heap;
    cCharBuff<256> buffer(heap.System());
    ASSERT_NE(buffer.Reserve(5, false), nullptr);
    std::memcpy(buffer.ptr(), "hello", 5);

    char* data = static_cast<char*>(buffer.Reserve(300, c.keep));
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(buffer.is_inline());
    EXPECT_EQ(buffer.used, 300u);
    EXPECT_EQ(buffer.allocated, 300u);
    EXPECT_EQ(heap.LiveBlocks(), 1u);
    EXPECT_EQ(heap.BlockSize(data), 300u);
    EXPECT_EQ(Bytes(data, 5), std::string(c.expected_head, 5));
  }
}

TEST_F(BelvokBuffersTest, ReserveOnTheRootHeapUsesReallocWithKeepAndAllocWithout) {
  cCharBuff<256> kept;
  ASSERT_NE(kept.Reserve(300, true), nullptr);
  EXPECT_EQ(Heap().ReallocSizes(), std::vector<size_t>{300});
  EXPECT_TRUE(Heap().AllocSizes().empty());

  cCharBuff<256> replaced;
  ASSERT_NE(replaced.Reserve(300, false), nullptr);
  EXPECT_EQ(Heap().AllocSizes(), std::vector<size_t>{300});
  // Nothing ever handed the inline bytes to the heap.
  EXPECT_EQ(SystemCalls(Root(), belvok::kOpFree), 0u);
}

TEST_F(BelvokBuffersTest, GrowingAHeapBlockWithKeepKeepsItsBytes) {
  cCharBuff<256> buffer;
  char* data = static_cast<char*>(buffer.Reserve(300, true));
  ASSERT_NE(data, nullptr);
  std::memset(data, 'q', 300);
  data = static_cast<char*>(buffer.Reserve(600, true));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, 300), std::string(300, 'q'));
  EXPECT_EQ(Heap().ReallocSizes(), (std::vector<size_t>{300, 600}));
  EXPECT_EQ(Heap().LiveBlocks(), 1u);
}

TEST_F(BelvokBuffersTest, RefusedGrowthLeavesNoBlockAndLosesNone) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "no keep");
    cCharBuff<256> buffer;
    ASSERT_NE(buffer.Reserve(300, true), nullptr);
    Heap().RefuseAt(1);
    EXPECT_EQ(buffer.Reserve(600, keep), nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.used, 0u);
    EXPECT_EQ(buffer.allocated, 0u);
    // The block that could not grow was given back.
    EXPECT_EQ(Heap().LiveBlocks(), 0u);
    // Free brings the inline bytes back.
    buffer.Free();
    EXPECT_TRUE(buffer.is_inline());
  }
}

TEST_F(BelvokBuffersTest, PlainChunkStartsEmptyAndReservesFromTheRootHeap) {
  cMemChunk chunk;
  EXPECT_EQ(chunk.data, nullptr);
  EXPECT_EQ(chunk.allocated, 0u);
  EXPECT_EQ(chunk.heap, Root().System());
  ASSERT_NE(chunk.Reserve(40, false), nullptr);
  EXPECT_EQ(chunk.used, 40u);
  EXPECT_EQ(chunk.allocated, 40u);
  EXPECT_EQ(chunk.Free(), oru::sOk);
  EXPECT_EQ(chunk.data, nullptr);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

// ---- Resize ------------------------------------------------------------------

// Each case on a root of its own, to count its heap calls alone.
TEST(BelvokBuffersResizeTest, SmallerResizeReallocatesToExactlyThatSize) {
  struct Case {
    bool keep;
    std::vector<size_t> reallocs;
    std::vector<size_t> allocs;
  };
  const Case cases[] = {{true, {1000, 400}, {}}, {false, {1000}, {400}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep ? "keep" : "no keep");
    LoadedBelvokRoot local;
    cCharBuff<256> buffer;
    char* data = static_cast<char*>(buffer.Reserve(1000, true));
    ASSERT_NE(data, nullptr);
    std::memset(data, 'r', 1000);

    data = static_cast<char*>(buffer.Resize(400, c.keep));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(buffer.used, 400u);
    EXPECT_EQ(buffer.allocated, 400u);
    EXPECT_EQ(local.root.Heap().ReallocSizes(), c.reallocs);
    EXPECT_EQ(local.root.Heap().AllocSizes(), c.allocs);
    EXPECT_EQ(local.root.Heap().BlockSize(data), 400u);
    EXPECT_EQ(local.root.Heap().LiveBlocks(), 1u);
    if (c.keep) {
      EXPECT_EQ(Bytes(data, 400), std::string(400, 'r'));
    }
  }
}

TEST_F(BelvokBuffersTest, ResizeToZeroFreesTheBlockAndAnswersNull) {
  cCharBuff<256> buffer;
  ASSERT_NE(buffer.Reserve(500, true), nullptr);
  EXPECT_EQ(buffer.Resize(0, true), nullptr);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
  EXPECT_EQ(Heap().FreeCount(), 1u);
  EXPECT_TRUE(buffer.is_inline());

  cMemChunk chunk;
  ASSERT_NE(chunk.Reserve(500, true), nullptr);
  EXPECT_EQ(chunk.Resize(0, false), nullptr);
  EXPECT_EQ(chunk.data, nullptr);
  EXPECT_EQ(chunk.used, 0u);
  EXPECT_EQ(chunk.allocated, 0u);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

TEST_F(BelvokBuffersTest, ResizeToTheAllocatedOrCurrentSizeChangesNothing) {
  cCharBuff<256> buffer;
  void* data = buffer.Reserve(500, true);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(buffer.Resize(500, true), data);
  EXPECT_EQ(buffer.Resize(cMemChunk::kCurrentSize, true), data);
  EXPECT_EQ(Heap().ReallocSizes(), std::vector<size_t>{500});
}

TEST_F(BelvokBuffersTest, ResizeLargerIsReserve) {
  cCharBuff<256> buffer;
  ASSERT_NE(buffer.Reserve(3, false), nullptr);
  std::memcpy(buffer.ptr(), "abc", 3);
  char* data = static_cast<char*>(buffer.Resize(700, true));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, 3), "abc");
  EXPECT_EQ(buffer.used, 700u);
  EXPECT_EQ(Heap().LiveBlocks(), 1u);
}

TEST_F(BelvokBuffersTest, ShrinkingTheInlineBytesNeverReachesTheHeap) {
  cCharBuff<256> buffer;
  ASSERT_NE(buffer.Reserve(200, false), nullptr);
  EXPECT_EQ(buffer.Resize(10, true), buffer.ptr());
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.used, 10u);
  EXPECT_EQ(buffer.allocated, 256u);
  EXPECT_TRUE(Root().Calls(BelvokRoot::Table::System).empty());
}

// ---- Free and destruction ------------------------------------------------------

TEST_F(BelvokBuffersTest, FreeReturnsToTheInlineBytes) {
  cCharBuff<256> buffer;
  ASSERT_NE(buffer.Reserve(4000, true), nullptr);
  EXPECT_EQ(buffer.Free(), oru::sOk);
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.used, 0u);
  EXPECT_EQ(buffer.allocated, 256u);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
  // And the buffer works on from there.
  EXPECT_EQ(buffer.Reserve(100, true), buffer.ptr());
}

TEST_F(BelvokBuffersTest, DestructionFreesOnlyAHeapBlock) {
  {
    cCharBuff<256> inline_only;
    ASSERT_NE(inline_only.Reserve(100, true), nullptr);
  }
  EXPECT_EQ(SystemCalls(Root(), belvok::kOpFree), 0u);
  {
    cCharBuff<256> on_heap;
    ASSERT_NE(on_heap.Reserve(1000, true), nullptr);
  }
  EXPECT_EQ(SystemCalls(Root(), belvok::kOpFree), 1u);
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
  {
    cMemChunk chunk;
    ASSERT_NE(chunk.Reserve(10, true), nullptr);
  }
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

TEST(BelvokBuffersWithoutRootTest, HeaplessBuffGivesNullBeyondItsInlineBytes) {
  cCharBuff<256> buffer;
  EXPECT_EQ(buffer.heap, nullptr);
  EXPECT_EQ(buffer.Reserve(256, true), buffer.ptr());
  EXPECT_EQ(buffer.Reserve(257, true), nullptr);
  EXPECT_EQ(buffer.used, 0u);
  EXPECT_EQ(buffer.allocated, 0u);
  buffer.Free();
  EXPECT_TRUE(buffer.is_inline());

  cMemChunk chunk;
  EXPECT_EQ(chunk.Reserve(1, false), nullptr);
}

// ---- ConvertFrom -------------------------------------------------------------

TEST_F(BelvokBuffersTest, ConvertFromFitsTheInlineBytes) {
  cStringObj text;
  ASSERT_EQ(text.assign_utf16(u"Grüße"), oru::sOk);
  cCharBuff<256> buffer;
  ASSERT_EQ(buffer.ConvertFrom(text, belvok::kCodePageMinus14), oru::sOk);
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.used, 8u);  // seven bytes and the zero
  EXPECT_STREQ(buffer.ptr(), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(KernelCalls(Root(), belvok::kConvert), 1u);
  text.free();
}

TEST_F(BelvokBuffersTest, ConvertFromGrowsOnceAndSucceeds) {
  cStringObj text;
  const std::u16string long_text(300, u'ä');
  ASSERT_EQ(text.assign_utf16(long_text.c_str()), oru::sOk);
  const size_t allocs_before = Heap().AllocSizes().size();

  cCharBuff<256> buffer;
  ASSERT_EQ(buffer.ConvertFrom(text, belvok::kCodePageMinus12), oru::sOk);
  EXPECT_FALSE(buffer.is_inline());
  EXPECT_EQ(buffer.used, 601u);
  EXPECT_EQ(Heap().AllocSizes().size(), allocs_before + 1);
  EXPECT_EQ(Heap().AllocSizes().back(), 601u);
  EXPECT_EQ(KernelCalls(Root(), belvok::kConvert), 2u);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "\xC3\xA4";
  EXPECT_EQ(std::string(buffer.ptr()), expected);
  text.free();
}

TEST_F(BelvokBuffersTest, ConvertFromIntoAChunkWithoutBlockGrowsOnce) {
  cStringObj text;
  ASSERT_EQ(text.assign_utf16(u"abc"), oru::sOk);
  cMemChunk chunk;
  ASSERT_EQ(chunk.ConvertFrom(text, belvok::kCodePageUtf16), oru::sOk);
  EXPECT_EQ(chunk.used, 8u);
  EXPECT_EQ(Bytes(chunk.data, 8), Bytes(u"abc", 8));
  text.free();
}

TEST_F(BelvokBuffersTest, ConvertFromWithoutMemoryForTheGrowthIsOutOfMemory) {
  cStringObj text;
  const std::u16string long_text(300, u'x');
  ASSERT_EQ(text.assign_utf16(long_text.c_str()), oru::sOk);
  cCharBuff<256> buffer;
  Heap().RefuseAll(true);
  EXPECT_EQ(buffer.ConvertFrom(text, belvok::kCodePageMinus12), oru::eOutOfMemory);
  Heap().RefuseAll(false);
  text.free();
}

TEST_F(BelvokBuffersTest, ConvertFromAnUnconvertibleTextKeepsTheBuffer) {
  cStringObj text;
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
  ASSERT_EQ(text.assign_utf16(lone_surrogate), oru::sOk);
  cCharBuff<256> buffer;
  ASSERT_NE(buffer.Reserve(4, false), nullptr);
  EXPECT_EQ(buffer.ConvertFrom(text, belvok::kCodePageMinus12), oru::eInvalidArgument);
  EXPECT_EQ(buffer.used, 4u);
  text.free();
}

// ---- Format ------------------------------------------------------------------

TEST(BelvokBuffersFormatTest, EightBitFormatOfUpTo255CharactersStaysInline) {
  struct Case {
    size_t characters;
    std::vector<size_t> output_blocks;  // what the output buffer asked of the heap
  };
  const Case cases[] = {{0, {}}, {254, {}}, {255, {}}, {256, {257}}, {1000, {1001}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.characters);
    LoadedBelvokRoot local;
    const std::string argument(c.characters, 'x');
    cStringObj target;
    ASSERT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%s", argument.c_str()), oru::sOk);
    EXPECT_EQ(Text(target), std::u16string(c.characters, u'x'));
    EXPECT_EQ(local.root.Heap().ReallocSizes(), c.output_blocks);
    target.free();
    EXPECT_EQ(local.root.Heap().LiveBlocks(), 0u);
  }
}

TEST_F(BelvokBuffersTest, SixteenBitFormatIsConvertedBeforeFormatting) {
  cStringObj target;
  ASSERT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageUtf16, u"é=%d", 42), oru::sOk);
  EXPECT_EQ(Text(target), u"é=42");
  EXPECT_EQ(target.data[target.length], u'\0');
  target.free();
  // The temporary format string and both buffers are given back.
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

TEST_F(BelvokBuffersTest, FormatReplacesTheTargetText) {
  cStringObj target;
  ASSERT_EQ(target.assign_utf16(u"a much longer previous text"), oru::sOk);
  ASSERT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%s-%u-%c", "id", 7u, 'z'), oru::sOk);
  EXPECT_EQ(Text(target), u"id-7-z");
  target.free();
}

TEST_F(BelvokBuffersTest, FormatWithoutPrintfFunctionIsNotSupportedAndKeepsTheTarget) {
  cStringObj target;
  ASSERT_EQ(target.assign_utf16(u"kept"), oru::sOk);
  Root().SetKernelFunction(belvok::kPrintf, nullptr);
  EXPECT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%d", 1), oru::eNotSupported);
  EXPECT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageUtf16, u"%d", 1), oru::eNotSupported);
  EXPECT_EQ(Text(target), u"kept");
  target.free();
}

TEST_F(BelvokBuffersTest, FormatResolvesThePrintfFunctionOnce) {
  cStringObj target;
  ASSERT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%d", 1), oru::sOk);
  ASSERT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%d", 2), oru::sOk);
  size_t printf_resolutions = 0;
  for (const BelvokRoot::Call& call : Root().Calls(BelvokRoot::Table::Object)) {
    if (call.op == belvok::kOpResolveFunction && call.args.size() == 4 && call.args[1] == belvok::kPrintf.module &&
        call.args[2] == belvok::kPrintf.function) {
      EXPECT_EQ(call.args[3], belvok::kResolveFunctionMode);
      ++printf_resolutions;
    }
  }
  EXPECT_EQ(printf_resolutions, 1u);
  EXPECT_EQ(Text(target), u"2");
  target.free();
}

TEST_F(BelvokBuffersTest, FormatWhoseTextDoesNotConvertFailsAndKeepsTheTarget) {
  cStringObj target;
  ASSERT_EQ(target.assign_utf16(u"kept"), oru::sOk);
  const char16_t lone_surrogate[] = {u'%', u'd', 0xDC00, 0};
  EXPECT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageUtf16, lone_surrogate, 1), oru::eInvalidArgument);
  EXPECT_EQ(Text(target), u"kept");
  target.free();
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

TEST_F(BelvokBuffersTest, FormatWithoutMemoryForTheResultIsOutOfMemory) {
  cStringObj target;
  const std::string argument(300, 'y');
  Heap().RefuseAt(1);
  EXPECT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%s", argument.c_str()), oru::eOutOfMemory);
  EXPECT_EQ(target.data, nullptr);
}

TEST(BelvokBuffersWithoutRootTest, FormatWithoutRootIsNotSupported) {
  cStringObj target;
  EXPECT_EQ(cCharBuff<256>::Format(target, belvok::kCodePageMinus12, "%d", 5), oru::eNotSupported);
  EXPECT_EQ(target.data, nullptr);
}

}  // namespace
