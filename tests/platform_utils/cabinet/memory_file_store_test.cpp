/*
 * Follows a stream made by MemoryFileStore from creation to hand-over. What is written becomes an
 * entry of the store when the stream is destroyed, and TakeFiles gives out the entries that have
 * arrived since the last call. Streams may outlive the store, and streams opened for reading leave
 * no entry.
 */
#include "platform_utils/cabinet/memory_file_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cabinet {
namespace {

std::u16string Name(const ExtractedFile& file) { return std::u16string(file.name.c_str()); }

TEST(MemoryFileStoreTest, EntriesArriveWhenTheirStreamsGoAndAreTakenOnce) {
  MemoryFileStore store;
  std::unique_ptr<ExtractStream> first;
  std::unique_ptr<ExtractStream> second;
  ASSERT_EQ(store.Create(oru::string16_t(u"first"), &first), 0u);
  ASSERT_EQ(store.Create(oru::string16_t(u"second"), &second), 0u);
  uint32_t n = 0;
  first->Write("1", 1, &n);
  second->Write("22", 2, &n);
  // Destroyed before the older stream, so entries follow the order of destruction, not of
  // creation.
  second.reset();
  ExtractedFiles files;
  store.TakeFiles(files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Name(files[0]), u"second");
  first.reset();
  // files still holds "second" here, so a size of 1 shows that TakeFiles replaces the vector's
  // content instead of appending.
  store.TakeFiles(files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Name(files[0]), u"first");
  EXPECT_EQ(files[0].bytes, std::vector<uint8_t>{'1'});
  store.TakeFiles(files);
  EXPECT_TRUE(files.empty());
}

TEST(MemoryFileStoreTest, AStreamOutlivesItsStore) {
  std::unique_ptr<ExtractStream> stream;
  {
    MemoryFileStore store;
    ASSERT_EQ(store.Create(oru::string16_t(u"late"), &stream), 0u);
  }
  uint32_t n = 0;
  EXPECT_EQ(stream->Write("x", 1, &n), 0u);
  // The hand-over runs in the destructor, here with the store already gone.
  stream.reset();
}

TEST(MemoryFileStoreTest, BadArguments) {
  MemoryFileStore store;
  uint8_t bytes[4] = {1, 2, 3, 4};
  std::unique_ptr<ExtractStream> stream;
  EXPECT_EQ(store.OpenRead(bytes, 4, nullptr), kErrorBadArguments);
  EXPECT_EQ(store.OpenRead(nullptr, 4, &stream), kErrorBadArguments);
  EXPECT_EQ(store.OpenRead(bytes, 0, &stream), kErrorBadArguments);
  EXPECT_EQ(store.Create(oru::string16_t(u"x"), nullptr), kErrorBadArguments);
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(store.OpenRead(bytes, 4, &stream), 0u);
  uint8_t read[4] = {};
  uint32_t n = 0;
  EXPECT_EQ(stream->Read(read, 4, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(read[3], 4);
  stream.reset();
  ExtractedFiles files;
  store.TakeFiles(files);
  EXPECT_TRUE(files.empty());  // a read stream hands nothing on
}

}  // namespace
}  // namespace cabinet
