/*
 * Exercises the File wrapper on real files in a temporary folder and checks results, sizes and
 * contents. The first test takes one file through writing, seeking, reading, moving and closing;
 * the second runs a table of dispositions over one shared file and then opens it several times to
 * check sharing. The table's rows depend on their order, because each finds the file as the row
 * before left it.
 */
#include "platform_utils/file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/win32_result.h"
#include "win32/system/call_faults.h"

namespace oru::filesystem {
namespace {

using test::TempFolder;

string16_t Path(const TempFolder& dir, const char* name) { return string16_t(dir.Wide(name).c_str()); }

TEST(FileTest, WritesReadsSeeksAndSizes) {
  TempFolder dir;
  File file;
  ASSERT_EQ(file.Open(Path(dir, "f"), file_flags::ReadAccess | file_flags::WriteAccess, 0, file_flags::Create, 0), 0);
  EXPECT_TRUE(file.IsOpen());
  uint32_t written = 0;
  EXPECT_EQ(file.Write("hello world", 11, written), 0);
  EXPECT_EQ(written, 11u);
  uint64_t size = 0;
  EXPECT_EQ(file.GetSize(size), 0);
  EXPECT_EQ(size, 11u);
  uint64_t position = 0;
  // Position 6 is just after "hello ", so 11 - 6 = 5 bytes remain and the 16-byte read below
  // succeeds with the shorter count.
  EXPECT_EQ(file.Seek(6, ::win32::FILE_BEGIN, &position), 0);
  EXPECT_EQ(position, 6u);
  char buffer[16] = {};
  uint32_t read = 0;
  EXPECT_EQ(file.Read(buffer, sizeof buffer, read), 0);
  EXPECT_EQ(std::string(buffer, read), "world");
  EXPECT_EQ(file.Seek(-1, ::win32::FILE_BEGIN), windows::ResultFromWin32Error(::win32::kErrorNegativeSeek));
  ::win32::FILETIME time{};
  EXPECT_EQ(file.GetLastWriteTime(time), 0);
  EXPECT_NE(::win32::FileTimeToUint64(time), 0u);

  // Moving hands the open file over and leaves the source closed, so only one of the two objects
  // closes it.
  File moved(std::move(file));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(moved.Read(buffer, 1, read), windows::ResultFromWin32Error(6));
}

TEST(FileTest, FlagsBecomeWindowsAccessSharingAndDispositions) {
  TempFolder dir;
  test::WriteFileBytes(dir.File("old"), {'o', 'l', 'd'});
  const struct {
    const char* name;
    uint32_t access;
    uint32_t disposition;
    result_t result;
    const char* content;
  } cases[] = {
      {"create over an existing file", file_flags::WriteAccess, file_flags::Create,
       windows::ResultFromWin32Error(::win32::kErrorFileExists), "old"},
      {"open existing", file_flags::ReadAccess, file_flags::OpenExisting, 0, "old"},
      {"open always", file_flags::ReadAccess, file_flags::OpenAlways, 0, "old"},
      {"truncate existing", file_flags::WriteAccess, file_flags::TruncateExisting, 0, ""},
      {"create always", file_flags::WriteAccess, file_flags::CreateAlways, 0, ""},
      {"no such disposition", file_flags::ReadAccess, 6, static_cast<result_t>(0x80000046), ""},
  };
  // The last column is the content after the row. "create always" and the unknown disposition
  // expect an empty file because the truncating row emptied it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the content again just before truncation, so that the empty result can only come from
    // the truncating open.
    if (std::string(c.name) == "truncate existing") test::WriteFileBytes(dir.File("old"), {'o', 'l', 'd'});
    File file;
    EXPECT_EQ(file.Open(Path(dir, "old"), c.access, 0, c.disposition, 0), c.result);
    EXPECT_EQ(file.IsOpen(), c.result == 0);
    // The file was opened with sharing 0, so it is closed before the content is read back. The
    // call is also made after a failed open.
    file.Close();
    const std::vector<uint8_t> bytes = test::ReadFileBytes(dir.File("old"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
  }

  File reader;
  ASSERT_EQ(reader.Create(Path(dir, "old"), file_flags::ReadAccess | file_flags::ShareRead, file_flags::OpenExisting, 0),
            0);
  File second;
  EXPECT_EQ(second.Create(Path(dir, "old"), file_flags::ReadAccess | file_flags::ShareRead, file_flags::OpenExisting, 0),
            0);
  File writer;
  // The writer offers to share both ways, but the open readers share reading only, so its write
  // access is refused. Sharing has to agree in both directions.
  EXPECT_EQ(writer.Create(Path(dir, "old"), file_flags::WriteAccess | file_flags::ShareRead | file_flags::ShareWrite,
                          file_flags::OpenExisting, 0),
            windows::ResultFromWin32Error(::win32::kErrorSharingViolation));
  // The same object is used again after its failed Create, which left it closed.
  EXPECT_EQ(writer.Open(Path(dir, "missing"), file_flags::ReadAccess, 0, file_flags::OpenExisting, 0),
            static_cast<result_t>(0x80010102));
}

}  // namespace
}  // namespace oru::filesystem
