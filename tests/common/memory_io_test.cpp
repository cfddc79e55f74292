/*
 * Tests an IO object that reads and writes a string owned by the caller. Position, reads and
 * writes all refer to the string's current content: a write past its end grows it, and a read
 * stops there. The tests create the object directly or through CreateIOFromBuffer and end its life
 * with Release. They cover seeking, the growth limit and an allocator that refuses memory.
 */
#include "common/memory_io.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/counting_allocator.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"

namespace dnx_tools {
namespace {

std::string Text(const oru::string8_t& text) { return std::string(text.data(), text.size()); }

// The caller receives the first reference and has to release it. The string must outlive the
// returned object, which writes straight into it.
oru::IIO* Make(oru::string8_t* buffer) {
  oru::IIO* io = nullptr;
  EXPECT_EQ(CreateIOFromBuffer(buffer, &io), 0);
  return io;
}

TEST(MemoryIOTest, CreationCountsAndStartsAtZeroWithOneReference) {
  oru::string8_t buffer("abc");
  // The count is compared with its value before the creation, since other objects in the process
  // may already be counted.
  const int32_t before = oru::GetModuleObjectCount();
  oru::IIO* io = Make(&buffer);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
  // 99 is no possible answer here, so reading 0 shows that Seek wrote the position.
  uint64_t position = 99;
  EXPECT_EQ(io->Seek(oru::IIO::kFromCurrent, 0, &position), 0);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(io->AddRef(), 2u);
  EXPECT_EQ(io->Release(), 1u);
  EXPECT_EQ(io->Release(), 0u);
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_EQ(Text(buffer), "abc");  // the string is the caller's

  EXPECT_EQ(CreateIOFromBuffer(nullptr, &io), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(CreateIOFromBuffer(&buffer, nullptr), static_cast<oru::result_t>(0x80000046));
}

TEST(MemoryIOTest, WritesLandInTheStringAndGrowIt) {
  oru::string8_t buffer("0123456789");
  MemoryIO* io = new MemoryIO(&buffer);
  uint32_t written = 0;
  uint64_t position = 0;
  // Overwrite inside, then run past the end.
  ASSERT_EQ(io->Seek(oru::IIO::kFromStart, 8, &position), 0);
  ASSERT_EQ(io->Write("ABCD", 4, &written), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(Text(buffer), "01234567ABCD");
  // Seeking by zero from the current position is how these tests ask where the position is.
  ASSERT_EQ(io->Seek(oru::IIO::kFromCurrent, 0, &position), 0);
  EXPECT_EQ(position, 12u);
  // A write beyond the end fills the gap with zeros.
  ASSERT_EQ(io->Seek(oru::IIO::kFromEnd, 2, &position), 0);
  ASSERT_EQ(io->Write("Z", 1, &written), 0);
  EXPECT_EQ(Text(buffer), std::string("01234567ABCD\0\0Z", 15));
  uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), 0);
  EXPECT_EQ(size, 15u);
  // A long document goes past the inline capacity.
  const std::string long_text(1000, 'x');
  // The output for the new position is optional in Seek, unlike the count in Read and Write.
  ASSERT_EQ(io->Seek(oru::IIO::kFromStart, 0, nullptr), 0);
  ASSERT_EQ(io->Write(long_text.data(), 1000, &written), 0);
  EXPECT_EQ(Text(buffer), long_text);
  // An empty write changes nothing.
  ASSERT_EQ(io->Write(nullptr, 0, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(io->Write("x", 1, nullptr), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(io->Write(nullptr, 1, &written), static_cast<oru::result_t>(0x80000046));
  io->Release();
}

TEST(MemoryIOTest, ReadsFromThePositionUpToTheEnd) {
  oru::string8_t buffer("hello world");
  MemoryIO* io = new MemoryIO(&buffer);
  char out[32] = {};
  uint32_t read = 0;
  ASSERT_EQ(io->Read(out, 5, &read), 0);
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::string(out, read), "hello");
  ASSERT_EQ(io->Read(out, 32, &read), 0);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::string(out, read), " world");
  // At the end a read succeeds with a count of zero, so callers recognise the end by the count and
  // not by an error.
  ASSERT_EQ(io->Read(out, 32, &read), 0);
  EXPECT_EQ(read, 0u);
  // Past the end nothing is read and the position stays.
  uint64_t position = 0;
  ASSERT_EQ(io->Seek(oru::IIO::kFromEnd, 10, &position), 0);
  ASSERT_EQ(io->Read(out, 4, &read), 0);
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(io->Seek(oru::IIO::kFromCurrent, 0, &position), 0);
  // 11 characters plus 10 is 21: the empty read did not pull the position back to the end of the
  // text.
  EXPECT_EQ(position, 21u);
  EXPECT_EQ(io->Read(out, 1, nullptr), static_cast<oru::result_t>(0x80000046));
  io->Release();
}

TEST(MemoryIOTest, SeeksFromEachOriginClampingBelowZero) {
  struct Case {
    uint32_t origin;
    int64_t offset;
    uint64_t expected;
  };
  // Each case starts from position 4 in a text of 10: 4 + 2 is 6, 10 - 2 is 8, 10 + 5 is 15, and 4
  // - 9 stops at 0. INT64_MIN is there because its magnitude does not fit in an int64_t, so plain
  // negation would overflow.
  const Case cases[] = {
      {oru::IIO::kFromStart, 3, 3},    {oru::IIO::kFromStart, -1, 0},   {oru::IIO::kFromCurrent, 2, 6},
      {oru::IIO::kFromCurrent, -9, 0}, {oru::IIO::kFromEnd, -2, 8},     {oru::IIO::kFromEnd, 5, 15},
      {oru::IIO::kFromEnd, -11, 0},    {oru::IIO::kFromEnd, INT64_MIN, 0},
  };
  oru::string8_t buffer("0123456789");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin << " " << c.offset);
    MemoryIO* io = new MemoryIO(&buffer);
    ASSERT_EQ(io->Seek(oru::IIO::kFromStart, 4, nullptr), 0);
    uint64_t position = 99;
    ASSERT_EQ(io->Seek(c.origin, c.offset, &position), 0);
    EXPECT_EQ(position, c.expected);
    io->Release();
  }
  MemoryIO* io = new MemoryIO(&buffer);
  uint64_t position = 0;
  // Origins run from 0 to 2 in the usual order, so 3 is the first invalid one.
  EXPECT_EQ(io->Seek(3, 0, &position), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(io->Tell(&position), static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(io->GetSize(nullptr), static_cast<oru::result_t>(0x80000046));
  io->Release();
}

TEST(MemoryIOTest, AtTheGrowthLimitOnlyThePartInsideIsWritten) {
  oru::string8_t buffer("0123456789");
  // The second argument caps the size to which the string may grow, which lets the test reach the
  // limit with 12 characters.
  MemoryIO* io = new MemoryIO(&buffer, 12);
  uint32_t written = 0;
  ASSERT_EQ(io->Seek(oru::IIO::kFromStart, 7, nullptr), 0);
  // Inside the text: the part up to its end is written.
  ASSERT_EQ(io->Write("ABCDEFGH", 8, &written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(Text(buffer), "0123456ABC");
  uint64_t position = 0;
  ASSERT_EQ(io->Seek(oru::IIO::kFromCurrent, 0, &position), 0);
  EXPECT_EQ(position, 10u);
  // At or past the end the failure is returned, nothing written.
  EXPECT_EQ(io->Write("XYZ", 3, &written), static_cast<oru::result_t>(0x80000042));
  EXPECT_EQ(Text(buffer), "0123456ABC");
  // Within the limit the text still grows.
  ASSERT_EQ(io->Write("XY", 2, &written), 0);
  EXPECT_EQ(Text(buffer), "0123456ABCXY");
  io->Release();
}

TEST(MemoryIOTest, AnAllocationFailureIsReturnedEvenInsideTheText) {
  oru::test::CountingAllocator allocator;
  {
    // The inner scope ends the string's life before the blocks are counted, so its own memory has
    // been given back by then.
    oru::string8_t buffer("0123456789", oru::abi_v1_allocator(&allocator));
    MemoryIO* io = new MemoryIO(&buffer);
    ASSERT_EQ(io->Seek(oru::IIO::kFromStart, 5, nullptr), 0);
    allocator.RefuseAllAllocs(true);
    uint32_t written = 77;
    // The write would end at 31 and needs more memory. Unlike at the growth limit, the 5 bytes
    // that would fit are not written either: the call fails, and the count and the text stay as
    // they were.
    EXPECT_EQ(io->Write("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, &written), static_cast<oru::result_t>(0x80000041));
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(Text(buffer), "0123456789");
    // Refusal is switched off again once the failed write has been checked, before the objects are
    // taken down.
    allocator.RefuseAllAllocs(false);
    io->Release();
  }
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace dnx_tools
