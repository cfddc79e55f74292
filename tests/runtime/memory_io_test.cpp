/*
 * Checks an in-memory stream that reads and writes a vector owned by the caller, and the copying
 * of one stream into another. Writes are visible in the vector at once, so the tests inspect it
 * directly beside the stream's own position and size. A counting allocator under the vector shows
 * how it grows, and a target with a write limit or a fixed failure shows how copying ends early.
 */
#include "runtime/memory_io.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/counting_allocator.h"
#include "doubles/string_io.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru {
namespace {

// The size is passed along, so zero bytes inside the data do not end the string.
std::string Text(const blob_t& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

TEST(MemoryIoTest, WritesGrowTheCallersVectorAndReadsFollowThePosition) {
  blob_t bytes;
  objptr_t<IIO> io;
  ASSERT_EQ(memory_io::CreateReadWriteIo(&bytes, io.put()), sOk);
  uint32_t done = 0;
  ASSERT_EQ(io->Write("hello", 5, &done), sOk);
  EXPECT_EQ(done, 5u);
  uint64_t position = 0;
  // Seeking from the end adds the offset to the size: 5 + 2 gives 7.
  ASSERT_EQ(io->Seek(IIO::kFromEnd, 2, &position), sOk);  // a gap past the end
  EXPECT_EQ(position, 7u);
  ASSERT_EQ(io->Write("!", 1, &done), sOk);
  // The write at 7 fills the gap at 5 and 6 with zeros. The explicit length 8 is needed because
  // the literal would otherwise end at its first zero.
  EXPECT_EQ(Text(bytes), std::string("hello\0\0!", 8));
  uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), sOk);
  EXPECT_EQ(size, 8u);

  // A seek to before the start stops at 0 and succeeds: 8 - 100 is not an error.
  ASSERT_EQ(io->Seek(IIO::kFromCurrent, -100, &position), sOk);
  EXPECT_EQ(position, 0u);
  char buffer[16] = {};
  ASSERT_EQ(io->Read(buffer, 3, &done), sOk);
  EXPECT_EQ(std::string(buffer, done), "hel");
  ASSERT_EQ(io->Tell(&position), sOk);
  EXPECT_EQ(position, 3u);
  // Only 5 of the 8 bytes lie behind position 3, so the read is short but succeeds. The next one,
  // at the end, succeeds with 0 bytes.
  ASSERT_EQ(io->Read(buffer, sizeof buffer, &done), sOk);
  EXPECT_EQ(done, 5u);
  ASSERT_EQ(io->Read(buffer, sizeof buffer, &done), sOk);
  EXPECT_EQ(done, 0u);

  ASSERT_EQ(io->SetSize(2), sOk);
  EXPECT_EQ(Text(bytes), "he");
  EXPECT_EQ(memory_io::CreateReadWriteIo(nullptr, io.put()), eInvalidArgument);
}

// A target that takes at most `limit` bytes a call, or fails.
class ShortTarget : public test::StringIO {
 public:
  result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    // The failure comes before anything is stored, and the written count is left alone.
    if (failure != 0) return failure;
    return StringIO::Write(buffer, count < limit ? count : limit, written);
  }
  uint32_t limit = 0xFFFFFFFF;
  result_t failure = 0;
};

// A 20 MiB body written in the pieces a download hands over takes a few
// blocks, each twice the last, not one block per piece.
TEST(MemoryIoTest, ABodyWrittenPieceByPieceGrowsTheVectorGeometrically) {
  // Declared before the vector that allocates from it, so it outlives the vector.
  test::CountingAllocator heap;
  blob_t bytes{abi_v1_allocator(&heap)};
  objptr_t<IIO> io;
  ASSERT_EQ(memory_io::CreateReadWriteIo(&bytes, io.put()), sOk);
  const std::string piece(16 * 1024, 'x');
  // 1280 pieces of 16 KiB make 20 MiB.
  for (int i = 0; i < 1280; ++i) {
    uint32_t done = 0;
    ASSERT_EQ(io->Write(piece.data(), static_cast<uint32_t>(piece.size()), &done), sOk);
  }
  EXPECT_EQ(bytes.size(), 20u << 20);
  // Doubling from a first block of 16 KiB reaches 16 MiB with the 11th block and 32 MiB with the
  // 12th, which holds the whole body.
  EXPECT_LE(heap.AllocCount(), 12u);
}

TEST(MemoryIoTest, CopyingTakesTheSourceFromItsPositionToItsEnd) {
  std::string big(70000, 'x');
  // The marked first and last bytes would expose a copy that loses or shifts either end.
  big[0] = 'a';
  big.back() = 'z';
  test::StringIO source(big);
  ShortTarget target;
  ASSERT_EQ(CopyIoToIo(&source, &target), sOk);
  EXPECT_EQ(target.text(), big);

  struct Case {
    uint32_t limit;
    result_t failure;
    result_t expected;
  };
  // A target that takes 100 bytes and reports success is a short write and gives 0x8000004B; a
  // target's own error is passed on as it is.
  for (const Case& c : {Case{100, 0, MakeResult(0x8000004B)}, Case{0xFFFFFFFF, MakeResult(0x80070070),
                                                                   MakeResult(0x80070070)}}) {
    test::StringIO again(big);
    ShortTarget failing;
    failing.limit = c.limit;
    failing.failure = c.failure;
    EXPECT_EQ(CopyIoToIo(&again, &failing), c.expected);
  }
}

}  // namespace
}  // namespace oru
