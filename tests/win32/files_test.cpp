#include "win32/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/call_faults.h"
#include "win32/handles.h"
#include "win32/last_error.h"

namespace win32 {
namespace {

using oru::test::TempFolder;
using oru::test::Widen;

std::u16string Name(const WIN32_FIND_DATAW& data) { return std::u16string(data.cFileName); }

TEST(FilesTest, AttributesTellFoldersLinksAndPlainFiles) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("plain.txt"), {1, 2, 3});
  oru::test::WriteFileBytes(dir.File("locked.txt"), {1});
  ::chmod(dir.File("locked.txt").c_str(), 0444);
  std::filesystem::create_directory(dir.File("sub"));
  std::filesystem::create_symlink(dir.File("plain.txt"), dir.File("file_link"));
  std::filesystem::create_directory_symlink(dir.File("sub"), dir.File("dir_link"));
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"plain.txt", FILE_ATTRIBUTE_NORMAL},
      {"locked.txt", FILE_ATTRIBUTE_READONLY},
      {"sub", FILE_ATTRIBUTE_DIRECTORY},
      {"file_link", FILE_ATTRIBUTE_REPARSE_POINT},
      {"dir_link", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileAttributesW(dir.Wide(c.name).c_str()), c.attributes) << c.name;
}

TEST(FilesTest, BackslashesSeparateLikeSlashes) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("sub"));
  oru::test::WriteFileBytes(dir.File("sub/f.bin"), {7});
  std::u16string path = dir.Wide() + u"\\sub\\f.bin";
  EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ToNativePath(path.c_str()), dir.File("sub/f.bin"));
}

TEST(FilesTest, MissingFileAndMissingFolderGiveTheirErrors) {
  TempFolder dir;
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("no_folder/nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FilesTest, ListingGivesEveryMatchInNameOrderThenError18) {
  TempFolder dir;
  for (const char* name : {"b.log", "a.log", "c.txt"}) oru::test::WriteFileBytes(dir.File(name), {1, 2});
  std::filesystem::create_directory(dir.File("d.log"));
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((dir.Wide() + u"\\*.log").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> names{Name(data)};
  EXPECT_EQ(data.nFileSizeLow, 2u);
  while (FindNextFileW(find, &data)) names.push_back(Name(data));
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.log", u"b.log", u"d.log"}));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(FilesTest, ListingWithoutMatchOrFolderFails) {
  TempFolder dir;
  WIN32_FIND_DATAW data{};
  EXPECT_EQ(FindFirstFileW((dir.Wide() + u"/*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(FindFirstFileW((dir.Wide() + u"/missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FilesTest, ReadOnlyFileReadsSeeksAndSizes) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("data.bin"), {10, 11, 12, 13, 14});
  HANDLE file = CreateFileW(dir.Wide("data.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 5);
  unsigned char buffer[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(buffer[2], 12);
  int64_t position = 0;
  EXPECT_TRUE(SetFilePointerEx(file, -1, &position, FILE_END));
  EXPECT_EQ(position, 4);
  EXPECT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(buffer[0], 14);
  EXPECT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(SetFilePointerEx(file, -1, &position, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_TRUE(CloseHandle(file));
}

TEST(FilesTest, OnlyReadingAnExistingFileIsSupported) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1});
  const struct {
    DWORD access;
    DWORD disposition;
    const char* name;
    DWORD error;
  } cases[] = {
      {GENERIC_WRITE, OPEN_EXISTING, "f", kErrorNotSupported},
      {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, "f", kErrorNotSupported},
      {GENERIC_READ, 2, "f", kErrorNotSupported},
      {GENERIC_READ, OPEN_EXISTING, "missing", kErrorFileNotFound},
      {GENERIC_READ, OPEN_EXISTING, "", kErrorAccessDenied},  // the folder itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateFileW(dir.Wide(c.name).c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST(FilesTest, FinalPathNamesTheOpenFileUntilItIsReplaced) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f.bin"), {1, 2});
  HANDLE file = CreateFileW(dir.Wide("f.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::u16string expected = Widen(std::filesystem::canonical(dir.File("f.bin")).string());
  char16_t small[4];
  EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 4, 0), expected.size() + 1);
  std::u16string buffer(expected.size() + 1, u'\0');
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0), expected.size());
  EXPECT_EQ(std::u16string(buffer.c_str()), expected);

  // The reopen path still reaches the first file once the name is replaced.
  const std::u16string reopen = GetReopenPath(file);
  oru::test::WriteFileBytes(dir.File("other.bin"), {9, 9, 9});
  std::filesystem::rename(dir.File("other.bin"), dir.File("f.bin"));
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0), 0u);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  HANDLE again = CreateFileW(reopen.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(again, &size));
  EXPECT_EQ(size, 2);
  CloseHandle(again);
  CloseHandle(file);
  EXPECT_EQ(GetReopenPath(file), u"");
}

TEST(FilesTest, CallsFailOnDemand) {
  TempFolder dir;
  ScopedCallFailure failure("GetFileAttributesW", kErrorAccessDenied, 1);
  EXPECT_EQ(GetFileAttributesW(dir.Wide().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(GetFileAttributesW(dir.Wide().c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace win32
