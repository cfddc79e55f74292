/*
 * Exercises the two in-memory streams directly. The read stream works on a fixed range of the
 * caller's bytes and can overwrite but not extend them, while the write stream owns a growing
 * buffer. On destruction the write stream puts that buffer into the MemoryStoreState it shares
 * with the test.
 */
#include "platform_utils/cabinet/memory_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cabinet {
namespace {

TEST(MemoryStreamsTest, SeekingOverTenBytes) {
  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Each row seeks to start, then by distance from origin. In {4, 7, kSeekCurrent} the target is
  // 11, past the 10 bytes, so the seek fails and the position stays 4; a target of exactly 10 is
  // allowed. The last row's origin 7 succeeds without moving.
  const struct {
    uint32_t start;  // the position before
    int32_t distance;
    uint32_t origin;
    uint32_t error;
    uint32_t position;  // after
  } cases[] = {
      {3, 10, kSeekStart, 0, 10},    {3, 11, kSeekStart, kErrorInvalidParameter, 3},
      {3, -1, kSeekStart, kErrorNegativeSeek, 3},
      {0, -1, kSeekCurrent, kErrorNegativeSeek, 0}, {4, 6, kSeekCurrent, 0, 10},
      {4, 7, kSeekCurrent, kErrorInvalidParameter, 4}, {4, -4, kSeekCurrent, 0, 0},
      {3, 1, kSeekEnd, kErrorInvalidParameter, 3},  {3, -10, kSeekEnd, 0, 0},
      {3, -11, kSeekEnd, kErrorNegativeSeek, 3},    {3, 0, kSeekEnd, 0, 10},
      {3, 5, 7, 0, 3},
  };
  for (const auto& c : cases) {
    MemoryReadStream stream(bytes, bytes + 10);
    uint32_t position = 0;
    ASSERT_EQ(stream.Seek(static_cast<int32_t>(c.start), kSeekStart, &position), 0u);
    position = 99;
    EXPECT_EQ(stream.Seek(c.distance, c.origin, &position), c.error) << c.distance << " from " << c.origin;
    uint32_t now = 0;
    // A zero seek asks for the real position, as the value a failed seek leaves in position is not
    // checked.
    stream.Seek(0, kSeekCurrent, &now);
    EXPECT_EQ(now, c.position) << c.distance << " from " << c.origin;
  }
}

TEST(MemoryStreamsTest, AReadStreamReadsAndWritesInsideTheCallersBytes) {
  uint8_t bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  MemoryReadStream stream(bytes, bytes + 6);
  uint8_t buffer[8] = {};
  uint32_t n = 0;
  EXPECT_EQ(stream.Read(buffer, 4, &n), 0u);
  EXPECT_EQ(n, 4u);
  // Only 2 of the 6 bytes remain, so the read is short yet succeeds; at the very end it gives 0
  // bytes, still without an error.
  EXPECT_EQ(stream.Read(buffer, 4, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buffer[1], 'f');
  EXPECT_EQ(stream.Read(buffer, 4, &n), 0u);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(stream.Seek(1, kSeekStart, nullptr), 0u);
  EXPECT_EQ(stream.Write("XY", 2, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(bytes[1], 'X');
  EXPECT_EQ(stream.Reserve(1), kErrorNotSupported);
  ASSERT_EQ(stream.Seek(-1, kSeekEnd, nullptr), 0u);
  // One byte is left for two, and the write is refused whole: n is 0 and 'f' stays.
  EXPECT_EQ(stream.Write("12", 2, &n), kErrorNotSupported);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bytes[5], 'f');
  EXPECT_EQ(stream.GetRange().second - stream.GetRange().first, 6);
}

TEST(MemoryStreamsTest, AWriteStreamGrowsAndGivesItsEntryWhenDestroyed) {
  auto store = std::make_shared<MemoryStoreState>();
  std::vector<uint8_t> content(50000);
  // The pattern repeats every 256 bytes and 30000 is no multiple of that, so a second block put in
  // the wrong place would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13);
  {
    MemoryWriteStream stream(oru::string16_t(u"dir/entry.bin"), store);
    uint32_t n = 0;
    EXPECT_EQ(stream.Write(content.data(), 30000, &n), 0u);
    EXPECT_EQ(stream.Write(content.data() + 30000, 20000, &n), 0u);
    EXPECT_EQ(n, 20000u);
    // Writing over the start changes no size.
    ASSERT_EQ(stream.Seek(0, kSeekStart, nullptr), 0u);
    EXPECT_EQ(stream.Write(content.data(), 10, &n), 0u);
    EXPECT_EQ(stream.GetRange().second - stream.GetRange().first, 50000);
    // The position is 10 after the overwrite, yet the 5 new bytes are added at the end, as zeros.
    EXPECT_EQ(stream.Reserve(5), 0u);
    EXPECT_EQ(stream.GetRange().second - stream.GetRange().first, 50005);
    EXPECT_TRUE(store->files.empty());
  }
  ASSERT_EQ(store->files.size(), 1u);
  EXPECT_EQ(std::u16string(store->files[0].name.c_str()), u"dir/entry.bin");
  content.resize(50005, 0);
  EXPECT_EQ(store->files[0].bytes, content);
  // Pins the growth steps: a different way of growing fails here even when the bytes are right.
  EXPECT_EQ(store->files[0].bytes.capacity(), 50015u);
}

}  // namespace
}  // namespace cabinet
