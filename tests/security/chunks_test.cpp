#include "security/chunks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "runtime/exception.h"

namespace halcor_common::crypto_provider::chunks {
namespace {

ByteVector Bytes(size_t n) {
  ByteVector v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(i));
  return v;
}

std::vector<uint32_t> Sizes(const ChunkList& chunks) {
  std::vector<uint32_t> sizes;
  for (const SecureChunk& c : chunks) sizes.push_back(c.size());
  return sizes;
}

TEST(ChunksTest, DataIsCutIntoWholeChunksAndTheRest) {
  struct Case {
    size_t size;
    uint32_t chunk;
    std::vector<uint32_t> sizes;
  };
  const Case cases[] = {
      {0, 5, {0}},          {5, 5, {5}}, {6, 5, {5, 1}}, {10, 5, {5, 5}}, {11, 5, {5, 5, 1}}, {11, 0xFFFFFFFF, {11}},
      {0, 0xFFFFFFFF, {0}}, {1, 1, {1}},
  };
  for (const Case& c : cases) {
    const ChunkList chunks = SplitIntoChunks(Bytes(c.size), c.chunk);
    EXPECT_EQ(Sizes(chunks), c.sizes) << c.size << "/" << c.chunk;
    size_t at = 0;
    for (const SecureChunk& chunk : chunks) {
      for (const uint8_t b : chunk) EXPECT_EQ(b, static_cast<uint8_t>(at++));
    }
    EXPECT_EQ(at, c.size);
  }
  EXPECT_EQ(SplitIntoChunks(Bytes(0), 5)[0].Cref().pbData, nullptr) << "an empty chunk has no buffer";
  EXPECT_THROW(SplitIntoChunks(Bytes(3), 0), oru::CheckFailedException) << "a zero step never ends";
}

TEST(ChunksTest, ResizeKeepsThePrefixZeroFillsAndRefusesZero) {
  ByteVector data = Bytes(4);
  SecureChunk chunk(data.begin(), data.end());
  chunk.Resize(6);
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.end()), (std::vector<uint8_t>{0, 1, 2, 3, 0, 0}));
  chunk.Resize(2);
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.end()), (std::vector<uint8_t>{0, 1}));
  EXPECT_THROW(chunk.Resize(0), oru::CheckFailedException);
  SecureChunk moved = std::move(chunk);
  EXPECT_TRUE(chunk.empty());
  EXPECT_EQ(moved.size(), 2u);
}

TEST(ChunksTest, TheCleanerZeroesABlob) {
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  win32::DATA_BLOB blob{5, bytes};
  SecureDataBlobCleaner(blob);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), std::vector<uint8_t>(5, 0));
}

TEST(ChunksTest, OutputsJoinInOrderAndAFailureLeavesTheResult) {
  ByteVector result;
  result.push_back(0xEE);
  ProcessInChunks(Bytes(7), 3, result, [](SecureChunk& chunk) { chunk.Resize(chunk.size() + 1); });
  EXPECT_EQ(std::vector<uint8_t>(result.begin(), result.end()), (std::vector<uint8_t>{0, 1, 2, 0, 3, 4, 5, 0, 6, 0}));
  int calls = 0;
  EXPECT_THROW(ProcessInChunks(Bytes(7), 3, result,
                               [&](SecureChunk&) {
                                 if (++calls == 2) throw std::runtime_error("second");
                               }),
               std::runtime_error);
  EXPECT_EQ(result.size(), 10u) << "untouched";
}

}  // namespace
}  // namespace halcor_common::crypto_provider::chunks
