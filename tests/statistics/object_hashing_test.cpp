/*
 * Checks the hashing of objects, the recognition of PE images and the opening of files. HashObject
 * is compared with OpenSSL's digests, while an in-memory object records the size of each read and
 * can fail on request. PE headers are built by hand, one defect at a time. A last test joins the
 * parts on a real file, with ObjectIoView passing the opened object on to IsPeImage.
 */
#include "statistics/object_hashing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doubles/loaded_belvok_root.h"
#include "doubles/object_io_doubles.h"
#include "doubles/string_io.h"
#include "doubles/temp_folder.h"

#include <fstream>

namespace statistics {
namespace {

// N must be the digest's full length, 16 for MD5 and 32 for SHA-256, because EVP_Digest writes
// that many bytes whatever the array holds.
template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, const std::string& bytes) {
  std::array<uint8_t, N> out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr);
  return out;
}

TEST(ObjectHashingTest, DigestsEqualOpenSslOverWholeBlocksAndRemainders) {
  struct Case {
    size_t size;
    std::vector<uint32_t> reads;
  };
  // Reading goes in blocks of 131072 bytes and ends only at a read that returns nothing. So a full
  // block is followed by a read of 0, and 131073 bytes take three reads: 131072, 1 and 0.
  for (const Case& c : {Case{131072, {131072, 0}}, Case{0, {0}}, Case{131073, {131072, 1, 0}}, Case{5, {5, 0}}}) {
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    test::MemoryObjectIo io(bytes);
    // Starts at 1 so that the empty object proves that both counts are really written.
    uint64_t claimed = 1, processed = 1;
    std::array<uint8_t, 16> md5{};
    std::array<uint8_t, 32> sha{};
    ASSERT_EQ(HashObject(io, &claimed, &md5, &sha, &processed), oru::sOk);
    EXPECT_EQ(claimed, c.size);
    EXPECT_EQ(processed, c.size);
    EXPECT_EQ(io.read_sizes, c.reads) << c.size;
    EXPECT_EQ(md5, (Digest<16>(EVP_md5(), bytes)));
    EXPECT_EQ(sha, (Digest<32>(EVP_sha256(), bytes)));
  }
}

TEST(ObjectHashingTest, TheFirstFailingStepIsReportedAndLaterOutValuesStay) {
  oru::test::LoadedBelvokRoot loaded;
  std::vector<std::pair<uint32_t, std::string>> lines;
  loaded.root.SetTraceOutput(800, [&lines](uint32_t level, std::string_view line) {
    lines.emplace_back(level, std::string(line));
  });
  test::MemoryObjectIo io("abc");
  // With the size query failing, no read may happen and the outputs keep their starting values.
  io.size_result = static_cast<oru::result_t>(0x80000040);
  uint64_t claimed = 9, processed = 9;
  std::array<uint8_t, 16> md5{};
  md5.fill(0xEE);
  std::array<uint8_t, 32> sha{};
  EXPECT_EQ(HashObject(io, &claimed, &md5, &sha, &processed), static_cast<oru::result_t>(0x80000040));
  EXPECT_TRUE(io.reads.empty());
  io.size_result = oru::sOk;
  io.read_result = static_cast<oru::result_t>(0x8000004B);
  EXPECT_EQ(HashObject(io, &claimed, &md5, &sha, &processed), static_cast<oru::result_t>(0x8000004B));
  // The size was known before the read failed, so it is stored; the processed count and the MD5
  // keep their old contents. The failed read is traced twice, by the read and by the MD5 step, and
  // no line for SHA-256 follows.
  EXPECT_EQ(claimed, 3u);
  EXPECT_EQ(processed, 9u);
  EXPECT_EQ(md5[0], 0xEE);
  // The framework's trace function gets each step's failure with its code.
  EXPECT_EQ(lines, (std::vector<std::pair<uint32_t, std::string>>{
                       {300, "stat\tFailed to query object size: 0x80000040"},
                       {300, "stat\tFailed to read file: 0x8000004b"},
                       {300, "stat\tFailed to calculate MD5 hash: 0x8000004b"}}));
}

std::string PeHeader(int32_t offset, size_t size) {
  std::string bytes(size, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The offset of the PE signature takes the four bytes from 0x3C, so 64 bytes are the least that
  // can hold it. Shorter images stay without one.
  if (size >= 64) std::memcpy(&bytes[0x3C], &offset, 4);
  return bytes;
}

TEST(ObjectHashingTest, PeImages) {
  std::string valid = PeHeader(0x80, 0x100);
  std::memcpy(&valid[0x80], "PE\0\0", 4);
  std::string wrong_signature = PeHeader(0x80, 0x100);
  // Differs only in the fourth byte, so a check of just the letters would wrongly accept it.
  std::memcpy(&wrong_signature[0x80], "PE\0\1", 4);
  struct Case {
    const char* name;
    std::string bytes;
    bool pe;
  };
  // The bad offsets point outside the data on either side: 0x1000 in an image of 64 bytes, and -4,
  // which must not be taken as a huge or wrapped position.
  for (const Case& c : {Case{"valid", valid, true}, Case{"offset past the end", PeHeader(0x1000, 64), false},
                        Case{"63 bytes", PeHeader(0, 63), false}, Case{"negative offset", PeHeader(-4, 0x100), false},
                        Case{"no MZ", std::string(0x100, 'A'), false}, Case{"wrong signature", wrong_signature, false}}) {
    oru::test::StringIO io(c.bytes);
    EXPECT_EQ(IsPeImage(&io), c.pe) << c.name;
  }
  EXPECT_FALSE(IsPeImage(nullptr));
}

TEST(ObjectHashingTest, AFileOnDiskReadOnce) {
  oru::test::TempFolder folder;
  // Longer than one block: the reads have to cover 131072 and then 68928 bytes.
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  {
    // The inner scope closes the stream, so all bytes are on disk before the file is opened for
    // hashing.
    std::ofstream out(folder.File("object.bin"), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::u16string wide = folder.Wide("object.bin");
  oru::result_t error = 0;
  auto io = OpenReadOnlyFile(oru::string16_t(wide.c_str()), &error);
  ASSERT_NE(io, nullptr) << std::hex << error;
  uint64_t claimed = 0, processed = 0;
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 32> sha{};
  ASSERT_EQ(HashObject(*io, &claimed, &md5, &sha, &processed), 0);
  EXPECT_EQ(claimed, bytes.size());
  EXPECT_EQ(processed, bytes.size());
  EXPECT_EQ(md5, (Digest<16>(EVP_md5(), bytes)));
  EXPECT_EQ(sha, (Digest<32>(EVP_sha256(), bytes)));
  ObjectIoView view(*io);
  // The content starts with byte 0 instead of 'M'. The same object is used again after hashing has
  // read it to its end.
  EXPECT_FALSE(IsPeImage(&view));

  const std::u16string missing = folder.Wide("missing.bin");
  EXPECT_EQ(OpenReadOnlyFile(oru::string16_t(missing.c_str()), &error), nullptr);
  EXPECT_LT(error, 0);
}

}  // namespace
}  // namespace statistics
