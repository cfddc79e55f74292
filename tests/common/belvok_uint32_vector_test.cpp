/*
 * Checks how cUInt32Vector gets, moves and returns its block, using the counting heap of a loaded
 * root. The count given to reserve is in elements, while size and capacity are in bytes. The
 * vector reaches the heap through the root, so without one it can neither grow nor free.
 */
#include "common/belvok_uint32_vector.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/loaded_belvok_root.h"
#include "runtime/result.h"

namespace {

constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

class BelvokUInt32VectorTest : public ::testing::Test {
 protected:
  belvok_host::CountingHeap& Heap() { return loaded.root.Heap(); }

  // A vector of `values` in a block of exactly their size.
  void Fill(cUInt32Vector& v, const std::vector<uint32_t>& values) {
    // Only the block comes from reserve; elements and size are set by hand, so three values make a
    // size of 12.
    ASSERT_EQ(v.reserve(static_cast<uint32_t>(values.size())), oru::sOk);
    for (size_t i = 0; i < values.size(); ++i) v.data[i] = values[i];
    v.size = static_cast<uint32_t>(values.size() * sizeof(uint32_t));
  }

  // Outlives the vectors, which are locals of the test bodies, so their destructors still find the
  // heap.
  oru::test::LoadedBelvokRoot loaded;
};

TEST_F(BelvokUInt32VectorTest, ReserveWithinTheCapacityAsksNothing) {
  cUInt32Vector v;
  Fill(v, {1, 2, 3});
  const uint32_t* const data = v.data;
  const uint32_t allocations = Heap().AllocCount();
  for (const uint32_t n : {0u, 1u, 3u}) {
    EXPECT_EQ(v.reserve(n), oru::sOk);
  }
  EXPECT_EQ(Heap().AllocCount(), allocations);
  EXPECT_EQ(v.data, data);
  EXPECT_EQ(v.capacity, 12u);
}

TEST_F(BelvokUInt32VectorTest, ReserveMovesTheElementsIntoAnExactBlock) {
  cUInt32Vector v;
  Fill(v, {7, 8, 9});
  uint32_t* const old = v.data;
  ASSERT_EQ(v.reserve(10), oru::sOk);
  EXPECT_NE(v.data, old);
  // Ten elements of four bytes and no spare room for growth.
  EXPECT_EQ(Heap().AllocSizes().back(), 40u);
  EXPECT_EQ(Heap().BlockSize(v.data), 40u);
  EXPECT_FALSE(Heap().Owns(old));
  EXPECT_EQ(Heap().LiveBlocks(), 1u);
  EXPECT_EQ(v.capacity, 40u);
  EXPECT_EQ(v.size, 12u);
  EXPECT_EQ(std::vector<uint32_t>(v.data, v.data + 3), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(BelvokUInt32VectorTest, AFailingHeapLeavesTheVectorAlone) {
  cUInt32Vector v;
  Fill(v, {7, 8});
  uint32_t* const old = v.data;
  // Makes the coming request fail; the old block must not be released before the new one is there.
  Heap().RefuseAt(1);
  EXPECT_EQ(v.reserve(4), oru::eOutOfMemory);
  EXPECT_EQ(v.data, old);
  EXPECT_EQ(v.capacity, 8u);
  EXPECT_EQ(v.size, 8u);
  EXPECT_EQ(v.data[1], 8u);
  // More than the heap counts in 32 bits.
  EXPECT_EQ(v.reserve(0x40000000), oru::eOutOfMemory);
  // 0x40000000 elements take 2^32 bytes, which would wrap to 0 in 32 bits.
  EXPECT_EQ(v.data, old);
}

TEST_F(BelvokUInt32VectorTest, WithoutRootReserveIsNotInitializedAndNothingIsFreed) {
  cUInt32Vector v;
  Fill(v, {1});
  uint32_t* const buffer = v.data;
  loaded.Unload();
  EXPECT_EQ(v.reserve(2), kNotInitialized);
  v.free();
  // With no heap to return the block to, free keeps the pointer, and the test hands the block back
  // itself.
  EXPECT_EQ(v.data, buffer);
  EXPECT_EQ(Heap().LiveBlocks(), 1u);
  EXPECT_TRUE(Heap().Free(buffer));
  // Cleared so that the destructor doesn't find a pointer to the freed block.
  v.data = nullptr;
}

TEST_F(BelvokUInt32VectorTest, TheDestructorGivesTheBlockBack) {
  {
    cUInt32Vector v;
    Fill(v, {1, 2});
    EXPECT_EQ(Heap().LiveBlocks(), 1u);
  }
  EXPECT_EQ(Heap().LiveBlocks(), 0u);
}

}  // namespace
