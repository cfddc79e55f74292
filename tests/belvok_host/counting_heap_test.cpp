#include "belvok_host/counting_heap.h"

#include <cstring>

#include <gtest/gtest.h>

namespace belvok_host {
namespace {

TEST(CountingHeapTest, CountsBlocksAndBytes) {
  CountingHeap heap;
  void* a = heap.Alloc(10);
  void* b = heap.Alloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(heap.AllocCount(), 2u);
  EXPECT_EQ(heap.AllocSizes(), (std::vector<size_t>{10, 0}));
  EXPECT_EQ(heap.LiveBlocks(), 2u);
  EXPECT_EQ(heap.LiveBytes(), 10u);
  EXPECT_TRUE(heap.Owns(a));
  EXPECT_EQ(heap.BlockSize(a), 10u);

  EXPECT_TRUE(heap.Free(a));
  EXPECT_TRUE(heap.Free(b));
  EXPECT_EQ(heap.FreeCount(), 2u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_FALSE(heap.Owns(a));
}

TEST(CountingHeapTest, RefusesUnknownBlocksAndAcceptsNull) {
  CountingHeap heap;
  void* block = heap.Alloc(4);
  EXPECT_TRUE(heap.Free(block));
  EXPECT_FALSE(heap.Free(block)) << "a second free is refused";
  int local = 0;
  EXPECT_FALSE(heap.Free(&local));
  EXPECT_TRUE(heap.Free(nullptr));
  EXPECT_EQ(heap.FreeCount(), 1u);
}

TEST(CountingHeapTest, RefusesChosenCallsOnDemand) {
  CountingHeap heap;
  heap.RefuseAt(2);
  void* first = heap.Alloc(1);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(heap.Alloc(1), nullptr);
  void* third = heap.Alloc(1);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(heap.RefusedCount(), 1u);

  heap.RefuseAll(true);
  EXPECT_EQ(heap.Alloc(1), nullptr);
  bool ok = true;
  EXPECT_EQ(heap.Realloc(first, 100, &ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(heap.Owns(first)) << "a refused realloc keeps the old block";
  heap.RefuseAll(false);
  EXPECT_EQ(heap.RefusedCount(), 3u);
  heap.Free(first);
  heap.Free(third);
}

TEST(CountingHeapTest, ReallocMovesAndKeepsContent) {
  CountingHeap heap;
  auto* block = static_cast<char*>(heap.Alloc(4));
  std::memcpy(block, "abc", 4);
  bool ok = false;
  auto* grown = static_cast<char*>(heap.Realloc(block, 64, &ok));
  ASSERT_TRUE(ok);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, block);
  EXPECT_STREQ(grown, "abc");
  EXPECT_FALSE(heap.Owns(block));
  EXPECT_EQ(heap.BlockSize(grown), 64u);
  EXPECT_EQ(heap.LiveBlocks(), 1u);

  auto* shrunk = static_cast<char*>(heap.Realloc(grown, 2, &ok));
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
  EXPECT_EQ(heap.ReallocSizes(), (std::vector<size_t>{64, 2}));

  EXPECT_EQ(heap.Realloc(shrunk, 0, &ok), nullptr);
  EXPECT_TRUE(ok) << "size 0 frees";
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  void* fresh = heap.Realloc(nullptr, 8, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(heap.BlockSize(fresh), 8u);
  int local = 0;
  EXPECT_EQ(heap.Realloc(&local, 8, &ok), nullptr);
  EXPECT_FALSE(ok);
  heap.Free(fresh);
}

}  // namespace
}  // namespace belvok_host
