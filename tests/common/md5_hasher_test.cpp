/*
 * Tests an MD5 hasher and the functions that digest an open file with it. Bytes go in through
 * Update, Final closes the message, and only then may digest() be read; Init starts a new message.
 * TryDigestFile reads a file block by block and returns a result code, while DigestFile throws on
 * failure. A small in-memory file records the reads and can make a chosen one fail.
 */
#include "common/md5_hasher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "platform_utils/file.h"
#include "runtime/result.h"
#include "win32/files/files.h"

namespace zad_common {
namespace {

// Writes the high half of each byte first, the usual way to print a digest: 0xD4 becomes "d4".
std::string Hex(const Md5Hasher::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Hashes the bytes in a single Update, giving the reference value that piecewise and file digests
// are compared with.
std::string DigestOf(const std::string& bytes) {
  Md5Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  hasher.Final();
  return Hex(hasher.digest());
}

// An open file over bytes: records the size of every read; can fail the
// n-th read with a code.
class BytesFile {
 public:
  explicit BytesFile(std::string bytes) : m_bytes(std::move(bytes)) {}

  // Stands in for a file's Read. Reaching the end is a success with a count of zero, not an error.
  oru::result_t Read(void* buffer, uint32_t count, uint32_t& read) {
    // The request is noted before the failure check, so asked() includes a failing read while
    // reads() holds only those that succeeded.
    m_asked.push_back(count);
    // The list already has this request in it, so reads count from 1, and the initial m_fail_at of
    // 0 matches none.
    if (m_fail_at == m_asked.size()) return m_failure;
    const size_t n = std::min<size_t>(count, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    read = static_cast<uint32_t>(n);
    m_reads.push_back(read);
    return oru::sOk;
  }

  void FailRead(size_t nth, oru::result_t code) {
    m_fail_at = nth;
    m_failure = code;
  }
  const std::vector<uint32_t>& reads() const { return m_reads; }
  const std::vector<uint32_t>& asked() const { return m_asked; }

 private:
  std::string m_bytes;
  size_t m_position = 0;
  size_t m_fail_at = 0;
  oru::result_t m_failure = 0;
  std::vector<uint32_t> m_reads;
  std::vector<uint32_t> m_asked;
};

TEST(Md5HasherTest, DigestsOfKnownMessages) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(DigestOf(c.message), c.digest) << c.message;
}

TEST(Md5HasherTest, PiecesGiveTheDigestOfTheWholeAndACopyGoesOnAlone) {
  const std::string text(200, 'x');
  Md5Hasher hasher;
  // MD5 works in blocks of 64 bytes, so after 70 bytes one block is processed and 6 bytes wait in
  // the buffer. The copy has to take both along, and the original's next 130 bytes must not reach
  // it.
  hasher.Update(text.data(), 70);
  Md5Hasher copy = hasher;
  hasher.Update(text.data() + 70, 130);
  hasher.Final();
  EXPECT_EQ(Hex(hasher.digest()), DigestOf(text));
  copy.Final();
  EXPECT_EQ(Hex(copy.digest()), DigestOf(text.substr(0, 70)));
}

TEST(Md5HasherTest, UpdateAfterFinalAndASecondFinalChangeNothing) {
  Md5Hasher hasher;
  hasher.Update("abc", 3);
  hasher.Final();
  // After Final the state holds the finished digest. The result is still that of "abc", so these
  // bytes were ignored and the second Final added no padding again.
  hasher.Update("def", 3);
  hasher.Final();
  EXPECT_EQ(Hex(hasher.digest()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5HasherTest, NullBytesAndZeroCountAddNothing) {
  Md5Hasher hasher;
  // A null pointer is ignored even with a count of 5, and the result is the digest of the empty
  // message.
  hasher.Update(nullptr, 5);
  hasher.Update("abc", 0);
  hasher.Final();
  EXPECT_EQ(Hex(hasher.digest()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5HasherTest, TheDigestBeforeFinalIsACheckFailureAndInitStartsAgain) {
  Md5Hasher hasher;
  hasher.Update("zzz", 3);
  // Reading the digest too early throws instead of returning an unfinished state.
  EXPECT_THROW(hasher.digest(), oru::CheckFailedException);
  hasher.Final();
  // Init also drops what was hashed before: the "zzz" leaves no trace in the digest of "abc".
  hasher.Init();
  EXPECT_FALSE(hasher.finalised());
  hasher.Update("abc", 3);
  hasher.Final();
  EXPECT_EQ(Hex(hasher.digest()), "900150983cd24fb0d6963f7d28e17f72");
}

// A read shorter than the block ends the loop. A file of exactly 32768 bytes therefore needs a
// second read that returns 0, while one of 3 bytes is done after the first.
TEST(Md5HasherTest, FilesAreReadInBlocksUntilAShortRead) {
  const struct {
    size_t size;
    std::vector<uint32_t> reads;
  } cases[] = {
      {0, {0}},
      {3, {3}},
      {32768, {32768, 0}},
      {32769, {32768, 1}},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    // A varying pattern makes the digest depend on the order of the bytes, so a block that is
    // lost, repeated or misplaced would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    BytesFile file(bytes);
    Md5Hasher context;
    ASSERT_EQ(TryDigestFile(file, context), oru::sOk) << c.size;
    EXPECT_EQ(file.reads(), c.reads) << c.size;
    // Each request is for a full block; the loop does not shrink it to what is left.
    for (const uint32_t asked : file.asked()) EXPECT_EQ(asked, kMd5FileBlockSize);
    EXPECT_EQ(Hex(context.digest()), DigestOf(bytes)) << c.size;
  }
}

TEST(Md5HasherTest, AReadErrorGivesItsCodeAndLeavesTheContextUntouched) {
  BytesFile file(std::string(40000, 'a'));
  // Of the 40000 bytes the first 32768 are read and hashed before the second read fails, so the
  // error arrives with work already under way.
  file.FailRead(2, oru::MakeResult(0x80010101));
  Md5Hasher context;
  context.Update("abc", 3);
  context.Final();
  EXPECT_EQ(TryDigestFile(file, context), oru::MakeResult(0x80010101));
  // The caller's finished digest survives, so a partly hashed file never shows in the context.
  EXPECT_EQ(Hex(context.digest()), "900150983cd24fb0d6963f7d28e17f72");

  BytesFile again(std::string(10, 'a'));
  again.FailRead(1, oru::MakeResult(0x80000045));
  Md5Hasher thrown;
  try {
    // Same failure through the throwing form: the exception must carry the read's own code.
    DigestFile(again, thrown);
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000045));
  }
}

TEST(Md5HasherTest, AnOpenFileOnDiskIsHashedWhole) {
  oru::test::TempFolder folder;
  std::string bytes(kMd5FileBlockSize, '\0');
  // The period 251 shares no factor with the power-of-two block sizes, so neighbouring blocks
  // differ.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  {
    FILE* out = std::fopen(folder.File("block.bin").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    // The stream has to be closed before the file is opened again, or some bytes might still be in
    // its buffer.
    std::fclose(out);
  }
  const oru::string16_t path(folder.Wide("block.bin").c_str());
  oru::filesystem::File file;
  ASSERT_EQ(file.Open(path, oru::file_flags::ReadAccess, oru::file_flags::ShareRead, oru::file_flags::OpenExisting, 0),
            oru::sOk);
  Md5Hasher context;
  ASSERT_EQ(TryDigestFile(file, context), oru::sOk);
  EXPECT_EQ(Hex(context.digest()), DigestOf(bytes));

  // A file that is not open fails its read.
  oru::filesystem::File closed;
  Md5Hasher untouched;
  EXPECT_LT(TryDigestFile(closed, untouched), 0);
  // The context was not finalised by the failure, so it could still take bytes.
  EXPECT_FALSE(untouched.finalised());
}

}  // namespace
}  // namespace zad_common
