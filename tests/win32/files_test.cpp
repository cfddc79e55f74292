/*
 * Checks a layer that offers the Windows file calls on Linux: paths resolve through a table of
 * drive roots, and attributes, listings, handles, sharing, times and deletion must answer as
 * Windows callers expect. Many tests prepare files natively and look at them through the calls, or
 * change them through the calls and look natively. A failure's reason is read from the last error
 * before another call can replace it. Drive roots, the working folder and armed failures outlive a
 * single call, so tests keep them in scoped objects.
 */
#include "win32/files/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"
#include "win32/system/system_time_to_file_time.h"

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
  // A link is described itself and not by its target: "file_link" does not report the NORMAL of
  // "plain.txt". A link to a folder carries the directory bit as well.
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

TEST(FilesTest, TheWindowsEtcFolderOfTheSystemDriveIsTheSystemsEtc) {
  // The folder names match whatever their case, and the rest of the path is kept, so "hosts.tmp"
  // lands beside "hosts". The third path lacks the "etc" folder and therefore stays an ordinary
  // path below the root of C.
  EXPECT_EQ(ToNativePath(u"C:\\Windows\\system32\\drivers\\etc\\hosts"), "/etc/hosts");
  EXPECT_EQ(ToNativePath(u"c:\\WINDOWS\\System32\\Drivers\\ETC\\hosts.tmp"), "/etc/hosts.tmp");
  EXPECT_EQ(ToNativePath(u"C:\\Windows\\system32\\drivers\\hosts"), "/Windows/system32/drivers/hosts");
  // A drive mapped elsewhere (a test's root) keeps its own folders.
  TempFolder dir;
  ScopedDriveRoot drive(u'C', dir.path());
  EXPECT_EQ(ToNativePath(u"C:\\Windows\\system32\\drivers\\etc\\hosts"),
            dir.File("Windows/system32/drivers/etc/hosts"));
}

TEST(FilesTest, MissingFileAndMissingFolderGiveTheirErrors) {
  TempFolder dir;
  // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("no_folder/nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FilesTest, ListingGivesEveryMatchInNameOrderThenError18) {
  TempFolder dir;
  // Written with "b.log" before "a.log", so the sorted result cannot simply be the order of
  // creation.
  for (const char* name : {"b.log", "a.log", "c.txt"}) oru::test::WriteFileBytes(dir.File(name), {1, 2});
  std::filesystem::create_directory(dir.File("d.log"));
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((dir.Wide() + u"\\*.log").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // The first call already delivers a match, so the list starts with it and the loop adds the
  // others.
  std::vector<std::u16string> names{Name(data)};
  EXPECT_EQ(data.nFileSizeLow, 2u);
  while (FindNextFileW(find, &data)) names.push_back(Name(data));
  // The loop ends on any failure; only this code shows that the matches ran out and nothing else
  // went wrong.
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.log", u"b.log", u"d.log"}));
  // "d.log" sorts last, and the failed call that ended the loop has to leave its data in place.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(FindClose(find));
  // A closed search must be refused rather than continued.
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// A star in the pattern stays a wildcard where a (Linux) name holds a star.
TEST(FilesTest, ListingByStarFindsNamesThatHoldAStar) {
  TempFolder dir;
  for (const char* name : {"*a", "b"}) oru::test::WriteFileBytes(dir.File(name), {1});
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((dir.Wide() + u"/*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> names{Name(data)};
  while (FindNextFileW(find, &data)) names.push_back(Name(data));
  EXPECT_TRUE(FindClose(find));
  // Only presence is checked, not position, since this test is about matching and not about order.
  EXPECT_NE(std::find(names.begin(), names.end(), u"*a"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"b"), names.end());
}

TEST(FilesTest, ListingWithoutMatchOrFolderFails) {
  TempFolder dir;
  WIN32_FIND_DATAW data{};
  // The folder exists but holds no match, which counts as a missing file. Below, the folder itself
  // is absent, which counts as a missing path.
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
  // One before the end of five bytes is position 4, the byte 14. The following read asks for eight
  // bytes and succeeds with the single one left.
  EXPECT_TRUE(SetFilePointerEx(file, -1, &position, FILE_END));
  EXPECT_EQ(position, 4);
  EXPECT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(buffer[0], 14);
  // Reading at the end is a success with zero bytes, so callers must look at the count to notice
  // the end.
  EXPECT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
  EXPECT_EQ(read, 0u);
  // A position before the start of the file is refused.
  EXPECT_FALSE(SetFilePointerEx(file, -1, &position, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_TRUE(CloseHandle(file));
}

TEST(FilesTest, FinalPathNamesTheOpenFileUntilItIsReplaced) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f.bin"), {1, 2});
  HANDLE file =
      CreateFileW(dir.Wide("f.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The temporary folder may itself be reached through a link. The final path has links resolved,
  // so the expected text is resolved too.
  const std::u16string expected = Widen(std::filesystem::canonical(dir.File("f.bin")).string());
  char16_t small[4];
  // The result has two meanings: for a buffer that is too small it is the size needed with the
  // terminator, for one that fits it is the length without it.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 4, 0), expected.size() + 1);
  std::u16string buffer(expected.size() + 1, u'\0');
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0), expected.size());
  EXPECT_EQ(std::u16string(buffer.c_str()), expected);

  // The reopen path still reaches the first file once the name is replaced.
  const std::u16string reopen = GetReopenPath(file);
  oru::test::WriteFileBytes(dir.File("other.bin"), {9, 9, 9});
  std::filesystem::rename(dir.File("other.bin"), dir.File("f.bin"));
  // The handle is still open, but "f.bin" now names another file, so no valid path is left to
  // report.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0), 0u);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  HANDLE again = CreateFileW(reopen.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(again, &size));
  // The size tells the files apart: the first has two bytes, its replacement three.
  EXPECT_EQ(size, 2);
  CloseHandle(again);
  CloseHandle(file);
  // A closed handle has no reopen path, and the result is an empty string.
  EXPECT_EQ(GetReopenPath(file), u"");
}

TEST(FilesTest, CallsFailOnDemand) {
  TempFolder dir;
  // Armed for one call only: the first gives the chosen error, the second reaches the folder and
  // gives its real attributes.
  ScopedCallFailure failure("GetFileAttributesW", kErrorAccessDenied, 1);
  EXPECT_EQ(GetFileAttributesW(dir.Wide().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(GetFileAttributesW(dir.Wide().c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// Follows the process's working folder again when the test ends.
struct CurrentDirectoryGuard {
  // As a destructor this also runs when a failed ASSERT leaves the test early, so the next test
  // does not start in a working folder chosen by this one.
  ~CurrentDirectoryGuard() { ResetCurrentDirectory(); }
};

// Gives an empty string for a failure and also for a path that does not fit: a result of 1024 or
// more is a needed size and not a length, so the buffer must not be read by it.
std::u16string CurrentDirectory() {
  char16_t buffer[1024];
  const DWORD n = GetCurrentDirectoryW(1024, buffer);
  return n > 0 && n < 1024 ? std::u16string(buffer, n) : std::u16string();
}

TEST(FilesTest, PathsResolveThroughTheDriveTable) {
  TempFolder c_root;
  TempFolder d_root;
  std::filesystem::create_directory(d_root.File("w"));
  ScopedDriveRoot c(u'C', c_root.path());
  // Set with a small letter and used below as "D:", so drive letters must match whatever their
  // case.
  ScopedDriveRoot d(u'd', d_root.path());
  CurrentDirectoryGuard guard;
  // The working folder lies on D below its root, which lets the table tell paths relative to the
  // drive from paths relative to the folder.
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\w"));
  // Dots are worked out before the drive root goes in front, and ".." stops at the root:
  // "C:\..\..\x" gives "C|/x". A path starting with one separator takes the drive of the working
  // folder. "D:rel" starts in "D:\w", but "C:rel" starts at the root of C because the working
  // folder is on D. Server and device paths have no native form, and a colon beyond the drive
  // letter makes the name invalid.
  const struct {
    std::u16string path;
    DWORD error;
    std::string native;  // below the drive roots: C| and D|
  } cases[] = {
      {u"C:\\a\\b", 0, "C|/a/b"},
      {u"c:/a\\b", 0, "C|/a/b"},
      {u"\\\\?\\C:\\a\\b", 0, "C|/a/b"},
      {u"C:\\a\\.\\b\\..\\c", 0, "C|/a/c"},
      {u"C:\\..\\..\\x", 0, "C|/x"},
      {u"C:\\dir\\", 0, "C|/dir/"},
      {u"C:\\", 0, "C|"},
      {u"\\x", 0, "D|/x"},
      {u"/x/y", 0, "D|/x/y"},
      {u"sub\\f", 0, "D|/w/sub/f"},
      {u"..\\up", 0, "D|/up"},
      {u"C:rel", 0, "C|/rel"},
      {u"D:rel", 0, "D|/w/rel"},
      {u"Case\\File", 0, "D|/w/Case/File"},
      {u"\\\\server\\share\\x", kErrorBadNetPath, ""},
      {u"\\\\?\\UNC\\server\\share", kErrorBadNetPath, ""},
      {u"\\\\.\\device", kErrorBadNetPath, ""},
      {u"C:\\a\\b:stream", kErrorInvalidName, ""},
      {u"sub:x", kErrorInvalidName, ""},
      {u"E:\\x", kErrorPathNotFound, ""},
      {u"", kErrorPathNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    std::string native = "unchanged";
    EXPECT_EQ(ResolveNativePath(c.path.c_str(), &native), c.error);
    // For a refused path only the error code counts; the table has no native path to compare.
    if (c.error != 0) continue;
    std::string expected = c.native;
    // The first two characters stand for the drive root, so "D|/w/rel" becomes the path of d_root
    // followed by "/w/rel".
    expected.replace(0, 2, c.native[0] == 'C' ? c_root.path() : d_root.path());
    EXPECT_EQ(native, expected);
  }
  DWORD error = 0;
  // There is no "sub" below the working folder: the dots are resolved on the text alone, without
  // asking the file system.
  EXPECT_EQ(ToFullPath(u"sub\\..\\f", &error), u"D:\\w\\f");
  // A refused path gives an empty string, and the reason comes back through the second argument.
  EXPECT_EQ(ToFullPath(u"\\\\server\\x", &error), u"");
  EXPECT_EQ(error, kErrorBadNetPath);
}

TEST(FilesTest, LinuxAbsolutePathsNameTheirFoldersWhileCIsTheRoot) {
  TempFolder dir;
  EXPECT_EQ(GetDriveRoot(u'C'), "/");
  // With C at "/", a Linux absolute path leads to the same folder with "C:" in front or without
  // it.
  EXPECT_EQ(ToNativePath(dir.Wide().c_str()), dir.path());
  EXPECT_EQ(GetFileAttributesW((u"C:" + dir.Wide()).c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // No root is set for Q, which is reported as a missing path and not as a missing file.
  EXPECT_EQ(GetFileAttributesW(u"Q:\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FilesTest, CurrentDirectoryIsTheDriveFormOfTheWorkingFolder) {
  CurrentDirectoryGuard guard;
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The Linux root is drive C, so a working folder "/tmp/x" must read "C:\tmp\x".
  std::string expected = "C:" + cwd.string();
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(CurrentDirectory(), Widen(expected));

  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("file"), {1});
  ASSERT_TRUE(SetCurrentDirectoryW(dir.Wide().c_str()));
  std::string folder = "C:" + dir.path();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(CurrentDirectory(), Widen(folder));
  char16_t small[3];
  // The buffer is too small, so the result is the size needed: the length of the path plus one for
  // the terminator.
  EXPECT_EQ(GetCurrentDirectoryW(3, small), folder.size() + 1);
  // Relative paths now start there.
  EXPECT_EQ(GetFileAttributesW(u"file"), FILE_ATTRIBUTE_NORMAL);
  // Three refusals with three codes: a file is not a folder, the last name is missing, or a folder
  // on the way to it is missing.
  const struct {
    const char* name;
    DWORD error;
  } refused[] = {{"file", kErrorDirectory}, {"missing", kErrorFileNotFound}, {"none/deeper", kErrorPathNotFound}};
  for (const auto& c : refused) {
    EXPECT_FALSE(SetCurrentDirectoryW(dir.Wide(c.name).c_str())) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // A refused change must leave the working folder where it was.
  EXPECT_EQ(CurrentDirectory(), Widen(folder));
}

// Besides the handle, the last error belongs to the result: some dispositions set it on success
// too, so callers read it before they close the handle.
HANDLE Open(const TempFolder& dir, const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(dir.Wide(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Reads by the native path and not through a handle of the layer, so the content is checked
// independently of the calls under test.
std::string Text(const TempFolder& dir, const char* name) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(dir.File(name));
  return std::string(bytes.begin(), bytes.end());
}

TEST(FilesTest, DispositionsCreateOpenAndTruncateAsWindowsDoes) {
  TempFolder dir;
  // Two rows succeed and still leave kErrorAlreadyExists: that is how CREATE_ALWAYS and
  // OPEN_ALWAYS tell the caller that the file was there before. The refused rows over an existing
  // file expect "old", so a refusal must come before the content is touched.
  const struct {
    const char* name;
    bool exists;
    DWORD disposition;
    DWORD access;
    DWORD error;         // of a failure, or the last error after success
    bool opened;
    const char* content;  // afterwards; null: no file
  } cases[] = {
      {"create new", false, CREATE_NEW, GENERIC_WRITE, 0, true, ""},
      {"create new over a file", true, CREATE_NEW, GENERIC_WRITE, kErrorFileExists, false, "old"},
      {"create always", false, CREATE_ALWAYS, GENERIC_WRITE, 0, true, ""},
      {"create always over a file", true, CREATE_ALWAYS, GENERIC_WRITE, kErrorAlreadyExists, true, ""},
      {"open existing", true, OPEN_EXISTING, GENERIC_READ, 0, true, "old"},
      {"open existing, none", false, OPEN_EXISTING, GENERIC_READ, kErrorFileNotFound, false, nullptr},
      {"open always", false, OPEN_ALWAYS, GENERIC_WRITE, 0, true, ""},
      {"open always over a file", true, OPEN_ALWAYS, GENERIC_READ, kErrorAlreadyExists, true, "old"},
      {"truncate existing", true, TRUNCATE_EXISTING, GENERIC_WRITE, 0, true, ""},
      {"truncate without write", true, TRUNCATE_EXISTING, GENERIC_READ, kErrorInvalidParameter, false, "old"},
      {"truncate existing, none", false, TRUNCATE_EXISTING, GENERIC_WRITE, kErrorFileNotFound, false, nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
    // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    std::string name = "f";
    // The running number gives each row a file of its own, so no row sees what an earlier one
    // left.
    name += std::to_string(index++);
    if (c.exists) oru::test::WriteFileBytes(dir.File(name), {'o', 'l', 'd'});
    // A value that no row expects: where 0 is expected, the call has to clear the last error and
    // not merely leave it alone.
    SetLastError(12345);
    HANDLE file = Open(dir, name.c_str(), c.access, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opened);
    EXPECT_EQ(GetLastError(), c.error);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (c.content == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(dir.File(name)));
    } else {
      EXPECT_EQ(Text(dir, name.c_str()), c.content);
    }
  }
  // Even a disposition that creates files does not create the folder above them.
  EXPECT_EQ(Open(dir, "no_folder/f", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // The dispositions run from CREATE_NEW, 1, to TRUNCATE_EXISTING, 5. The rows used names with a
  // number, so "f" does not exist, yet the bad value is what gets reported.
  EXPECT_EQ(Open(dir, "f", GENERIC_READ, 0, 6), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(FilesTest, SharingIsCheckedPerFileBeforeAnythingChanges) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("held"), {'a', 'b', 'c'});
  // This handle reads and lets others only read; the rows below are measured against both facts.
  HANDLE held = Open(dir, "held", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The check runs both ways: the new access must be allowed by the open handle's sharing, and the
  // new sharing must allow the access already held. The reader sharing nothing fails the second
  // part, since the file is being read. The writers fail the first. A query asks for no access and
  // shares everything, so it conflicts with nothing.
  const struct {
    const char* name;
    DWORD access;
    DWORD share;
    DWORD disposition;
    bool opened;
  } cases[] = {
      {"a reader sharing reading", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true},
      {"a reader sharing nothing", GENERIC_READ, 0, OPEN_EXISTING, false},
      {"a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false},
      {"a truncating writer", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, false},
      {"a query", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE file = Open(dir, "held", c.access, c.share, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opened);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    } else {
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    }
  }
  // The truncating writer would have emptied the file had it been cut before the sharing check.
  EXPECT_EQ(Text(dir, "held"), "abc");
  // A second name of the same file is the same file.
  std::filesystem::create_hard_link(dir.File("held"), dir.File("alias"));
  // The alias is refused although it was never opened before, so sharing must be tracked by file
  // and not by path.
  EXPECT_EQ(Open(dir, "alias", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  // Deleting is refused as well, because the open handle does not share deletion.
  EXPECT_FALSE(DeleteFileW(dir.Wide("held").c_str()));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  CloseHandle(held);
  // Opening with no sharing works only when no claim is left, so this also shows that the handles
  // closed in the loop gave theirs up.
  HANDLE writer = Open(dir, "held", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  EXPECT_TRUE(DeleteFileW(dir.Wide("held").c_str()));
}

TEST(FilesTest, AccessDecidesWhatAHandleMayDo) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("locked"), {1});
  ::chmod(dir.File("locked").c_str(), 0444);
  std::filesystem::create_directory(dir.File("folder"));
  EXPECT_EQ(Open(dir, "locked", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without it the answer is access denied,
  // as for the locked file.
  EXPECT_EQ(Open(dir, "folder", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  HANDLE folder = Open(dir, "folder", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  // Starts at -1, so the 0 below must have been written by the call.
  int64_t size = -1;
  EXPECT_TRUE(GetFileSizeEx(folder, &size));
  EXPECT_EQ(size, 0);
  CloseHandle(folder);

  HANDLE reader = Open(dir, "locked", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Starts at 7 to show that a refused write sets the count to 0 and does not leave the old value.
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(written, 0u);
  CloseHandle(reader);
  HANDLE writer = Open(dir, "new", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  DWORD read = 7;
  // Write access does not include reading, even for the handle that created the file.
  EXPECT_FALSE(ReadFile(writer, buffer, 4, &read, nullptr));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(WriteFile(writer, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(writer);
  EXPECT_EQ(Text(dir, "new"), "hello");
}

TEST(FilesTest, SetFilePointerMovesIn32BitsUnlessGivenTheUpperHalf) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), std::vector<uint8_t>(100, 1));
  HANDLE file = Open(dir, "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(file, 10, nullptr, FILE_BEGIN), 10u);
  EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_CURRENT), 15u);
  // One before the end of 100 bytes is 99.
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_END), 99u);
  // 99 - 100 is -1, which is refused. The query two lines on still gives 99, so a failed move
  // leaves the position alone.
  EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 99u);
  // The upper half makes the target 2^32 + 4, far behind the end of the file, which is allowed.
  // The result holds the lower half, 4, and the upper half comes back in the variable.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file, 4, &high, FILE_BEGIN), 4u);
  EXPECT_EQ(high, 1);
  // The position no longer fits in 32 bits and there is no variable for its upper half, so even a
  // move by zero fails.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // An upper and a lower half of -1 together make the 64-bit distance -1, so this is a move before
  // the start.
  high = -1;
  // INVALID_SET_FILE_POINTER can also be a valid lower half, so callers decide by the last error.
  // The value set here proves that the call replaces it.
  SetLastError(5);
  EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  // 7 is none of the three starting points for a move.
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  CloseHandle(file);
}

TEST(FilesTest, FileTimesAndTheirDosForm) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1});
  // utimensat takes the access time first and the write time second. The extra half second shows
  // that fractions survive.
  struct timespec times[2] = {{1600000000, 0}, {1700000000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("f").c_str(), times, 0), 0);
  HANDLE file = Open(dir, "f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME access{};
  FILETIME write{};
  EXPECT_TRUE(GetFileTime(file, nullptr, &access, &write));
  // A FILETIME counts steps of 100 nanoseconds from 1601, and 11644473600 seconds lie between 1601
  // and 1970. Half a second is 5000000 steps.
  EXPECT_EQ(FileTimeToUint64(access), (1600000000ull + 11644473600ull) * 10000000ull);
  EXPECT_EQ(FileTimeToUint64(write), (1700000000ull + 11644473600ull) * 10000000ull + 5000000ull);
  CloseHandle(file);

  // The DOS date holds the year since 1980 in seven bits, then month and day: 2023 is stored as
  // 43, and 2107 is the last year, as 127. The time holds seconds in steps of two, so 21 becomes
  // 10 and 59 becomes 29. The last two rows lie just outside the range on either side.
  const struct {
    WORD year, month, day, hour, minute, second;
    BOOL converted;
    WORD date, time;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, kTrue, 0x0021, 0x0000},
      {2023, 11, 14, 22, 13, 21, kTrue, static_cast<WORD>((43 << 9) | (11 << 5) | 14),
       static_cast<WORD>((22 << 11) | (13 << 5) | 10)},
      {2107, 12, 31, 23, 59, 59, kTrue, static_cast<WORD>((127 << 9) | (12 << 5) | 31),
       static_cast<WORD>((23 << 11) | (59 << 5) | 29)},
      {1979, 12, 31, 23, 59, 59, kFalse, 0, 0},
      {2108, 1, 1, 0, 0, 0, kFalse, 0, 0},
  };
  for (const auto& c : cases) {
    // The third field is the day of the week; it stays 0 here, and the conversion below has to
    // succeed all the same.
    SYSTEMTIME t{c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
    WORD date = 0;
    WORD time = 0;
    EXPECT_EQ(FileTimeToDosDateTime(&ft, &date, &time), c.converted) << c.year;
    if (!c.converted) {
      EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
      continue;
    }
    EXPECT_EQ(date, c.date) << c.year;
    EXPECT_EQ(time, c.time) << c.year;
  }
}

TEST(FilesTest, FoldersAndTemporaryNames) {
  TempFolder dir;
  EXPECT_TRUE(CreateDirectoryW(dir.Wide("made").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(dir.Wide("made").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(CreateDirectoryW(dir.Wide("none/deeper").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);

  char16_t first[MAX_PATH];
  char16_t second[MAX_PATH];
  // The number 0 asks the call to pick a free name and create the file. The second call passes the
  // folder with a trailing backslash, which must not end up doubled in the name.
  const DWORD a = GetTempFileNameW(dir.Wide("made").c_str(), u"", 0, first);
  const DWORD b = GetTempFileNameW((dir.Wide("made") + u"\\").c_str(), u"", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  for (const char16_t* name : {first, second}) {
    const std::u16string text(name);
    // The folder must stand at the very start of the name, followed by one backslash.
    ASSERT_EQ(text.rfind(dir.Wide("made") + u"\\", 0), 0u);
    const std::u16string leaf = text.substr(dir.Wide("made").size() + 1);
    EXPECT_EQ(leaf.substr(leaf.size() - 4), u".tmp");
    // With an empty prefix the first character that is no capital hexadecimal digit must be the
    // dot of ".tmp", four from the end.
    EXPECT_EQ(leaf.find_first_not_of(u"0123456789ABCDEF"), leaf.size() - 4);
    EXPECT_EQ(GetFileAttributesW(name), FILE_ATTRIBUTE_NORMAL);
  }
  // A number other than 0 is used as given and returned. The prefix is cut to three characters, so
  // "abcdef" and 0x1A2B give "abc1A2B.tmp".
  EXPECT_EQ(GetTempFileNameW(dir.Wide().c_str(), u"abcdef", 0x1A2B, first), 0x1A2Bu);
  EXPECT_EQ(std::u16string(first), dir.Wide() + u"\\abc1A2B.tmp");
  // With a number given, only the name is made and no file is created.
  EXPECT_EQ(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetTempFileNameW(dir.Wide("none").c_str(), u"", 0, first), 0u);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST(FilesTest, EveryNewCallFailsOnDemand) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1, 2});
  HANDLE file = Open(dir, "f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char16_t buffer[MAX_PATH];
  DWORD count = 0;
  FILETIME ft{};
  WORD date = 0;
  // The order of the rows matters. CreateFileW makes "g", which DeleteFileW removes later.
  // GetFileTime fills ft before FileTimeToDosDateTime converts it: a zero FILETIME lies in 1601,
  // outside the DOS range, and would fail on its own.
  const struct {
    const char* call;
    std::function<bool()> run;
  } calls[] = {
      {"CreateFileW",
       [&] {
         HANDLE made = Open(dir, "g", GENERIC_WRITE, 0, CREATE_NEW);
         return made != INVALID_HANDLE_VALUE && CloseHandle(made) != kFalse;
       }},
      {"WriteFile", [&] { return WriteFile(file, "x", 1, &count, nullptr) != kFalse; }},
      {"SetFilePointer", [&] { return SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER; }},
      {"GetFileTime", [&] { return GetFileTime(file, nullptr, nullptr, &ft) != kFalse; }},
      {"FileTimeToDosDateTime", [&] { return FileTimeToDosDateTime(&ft, &date, &date) != kFalse; }},
      {"CreateDirectoryW", [&] { return CreateDirectoryW(dir.Wide("d").c_str(), nullptr) != kFalse; }},
      {"GetTempFileNameW", [&] { return GetTempFileNameW(dir.Wide().c_str(), u"", 0, buffer) != 0; }},
      {"DeleteFileW", [&] { return DeleteFileW(dir.Wide("g").c_str()) != kFalse; }},
      {"GetCurrentDirectoryW", [&] { return GetCurrentDirectoryW(MAX_PATH, buffer) != 0; }},
      {"SetCurrentDirectoryW", [&] { return SetCurrentDirectoryW(dir.Wide().c_str()) != kFalse; }},
  };
  // The last row moves the working folder into the temporary folder, so it has to be reset
  // afterwards.
  CurrentDirectoryGuard guard;
  for (const auto& c : calls) {
    {
      ScopedCallFailure failure(c.call, 1234, 1);
      // The failing run must have no effect: had it already made "g" or "d", the second run would
      // find the name taken and fail.
      EXPECT_FALSE(c.run()) << c.call;
      EXPECT_EQ(GetLastError(), 1234u) << c.call;
    }
    EXPECT_TRUE(c.run()) << c.call;
  }
  CloseHandle(file);
}

TEST(FilesTest, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
  TempFolder dir;
  const std::u16string path = dir.Wide("guard");
  // Both handles read and write the same file, so each has to share reading and writing or the
  // second open would be refused. Deletion is shared because the file is to go at close.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE first = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, flags, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS succeeds either way, and the last error tells which case it was: the first open
  // created the file, the second found it.
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  HANDLE second = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, flags, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(CloseHandle(first));
  // The second handle still holds the file, so closing the first must not remove the name yet.
  EXPECT_TRUE(std::filesystem::exists(dir.File("guard")));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_FALSE(std::filesystem::exists(dir.File("guard")));
  // Without the flag a file stays.
  HANDLE plain = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(plain));
  EXPECT_TRUE(std::filesystem::exists(dir.File("guard")));
}

TEST(FilesTest, SetEndOfFileCutsAtThePosition) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("cut.bin"), {1, 2, 3, 4, 5});
  HANDLE file = CreateFileW(dir.Wide("cut.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // SetEndOfFile takes no size of its own; the position is the new end, so moving to 2 leaves two
  // of the five bytes.
  EXPECT_TRUE(SetFilePointerEx(file, 2, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 2);
  {
    ScopedCallFailure failure("SetEndOfFile", 112);
    EXPECT_FALSE(SetEndOfFile(file));
    EXPECT_EQ(GetLastError(), 112u);
  }
  EXPECT_TRUE(CloseHandle(file));
  HANDLE reader = CreateFileW(dir.Wide("cut.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Cutting changes the file, so a handle opened only for reading is refused.
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(CloseHandle(reader));
}

TEST(FilesTest, QueryOpensGiveTheIdentityOfFilesAndFoldersAndAreCounted) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("a.bin"), {1, 2, 3, 4, 5});
  std::filesystem::create_hard_link(dir.File("a.bin"), dir.File("link.bin"));
  oru::test::WriteFileBytes(dir.File("other.bin"), {1, 2, 3, 4, 5});
  // Returns 0 or the error of the step that failed. The open asks for no access and shares
  // everything, so it gets along with other handles, and the backup flag lets the same helper open
  // folders.
  const auto identity = [](const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    const BOOL read = GetFileInformationByHandle(file, info);
    // Read before CloseHandle, which might replace the last error.
    const DWORD error = read ? 0 : GetLastError();
    CloseHandle(file);
    return error;
  };
  // The counter may already hold earlier opens, so only the difference is compared.
  const uint64_t opens = CreateFileCallCount();
  BY_HANDLE_FILE_INFORMATION a{}, link{}, other{}, folder{}, ignored{};
  ASSERT_EQ(identity(dir.Wide("a.bin"), &a), 0u);
  ASSERT_EQ(identity(dir.Wide("link.bin"), &link), 0u);
  ASSERT_EQ(identity(dir.Wide("other.bin"), &other), 0u);
  ASSERT_EQ(identity(dir.Wide(), &folder), 0u);
  EXPECT_EQ(identity(dir.Wide("missing.bin"), &ignored), kErrorFileNotFound);
  EXPECT_EQ(identity(dir.Wide("missing/x.bin"), &ignored), kErrorPathNotFound);
  // Four opens succeeded and two failed; failed ones count as well.
  EXPECT_EQ(CreateFileCallCount() - opens, 6u);

  struct stat st{};
  ASSERT_EQ(::stat(dir.File("a.bin").c_str(), &st), 0);
  // The serial number has 32 bits, so the device number is cut to the same width before comparing.
  EXPECT_EQ(a.dwVolumeSerialNumber, static_cast<DWORD>(st.st_dev));
  // The inode number is split into two 32-bit halves and has to be put together again to compare.
  EXPECT_EQ((uint64_t{a.nFileIndexHigh} << 32) | a.nFileIndexLow, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(a.nFileSizeLow, 5u);
  EXPECT_EQ(a.nFileSizeHigh, 0u);
  // "a.bin" and its hard link "link.bin" are two names of one file.
  EXPECT_EQ(a.nNumberOfLinks, 2u);
  EXPECT_EQ(a.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  FILETIME written{};
  HANDLE file = CreateFileW(dir.Wide("a.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
  EXPECT_EQ(a.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(a.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);

  // Two names of one file give the same index. "other.bin" has the same bytes but is another file,
  // so its index must differ.
  EXPECT_EQ(link.nFileIndexLow, a.nFileIndexLow);
  EXPECT_EQ(link.nFileIndexHigh, a.nFileIndexHigh);
  EXPECT_NE((uint64_t{other.nFileIndexHigh} << 32) | other.nFileIndexLow,
            (uint64_t{a.nFileIndexHigh} << 32) | a.nFileIndexLow);
  EXPECT_EQ(folder.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(folder.nFileSizeLow, 0u);
  EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, &ignored));
}

TEST(FilesTest, TheDeleteDispositionRemovesTheNameAtCloseOnlyWhileItNamesTheFile) {
  TempFolder dir;
  FILE_DISPOSITION_INFO remove{kTrue};
  // DELETE access is what allows the disposition to be set, as the last part of this test shows by
  // leaving it out.
  auto open_for_delete = [&dir](const char* name) {
    return Open(dir, name, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  };
  // Set, the file goes with the handle.
  oru::test::WriteFileBytes(dir.File("a.bin"), {1});
  HANDLE file = open_for_delete("a.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove)));
  // Setting the disposition only marks the file; the name stays until the handle closes.
  EXPECT_TRUE(std::filesystem::exists(dir.File("a.bin")));
  CloseHandle(file);
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.bin")));

  // The name given to another file meanwhile: that file stays.
  oru::test::WriteFileBytes(dir.File("b.bin"), {1});
  file = open_for_delete("b.bin");
  ASSERT_TRUE(SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove)));
  std::filesystem::rename(dir.File("b.bin"), dir.File("moved.bin"));
  oru::test::WriteFileBytes(dir.File("b.bin"), {2});
  CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(dir.File("b.bin")));
  // The file that was marked survives too: under its new name it is not searched for, and its old
  // name belongs to another file.
  EXPECT_TRUE(std::filesystem::exists(dir.File("moved.bin")));

  // Taken back, or asked without delete access.
  file = open_for_delete("b.bin");
  FILE_DISPOSITION_INFO keep{kFalse};
  ASSERT_TRUE(SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove)));
  // The latest setting counts, so marking a file can be undone as long as the handle is open.
  ASSERT_TRUE(SetFileInformationByHandle(file, FileDispositionInfo, &keep, sizeof(keep)));
  CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(dir.File("b.bin")));
  file = Open(dir, "b.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove)));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  CloseHandle(file);
}

TEST(FilesTest, ALinkOpenedItselfCarriesTheReparseAttribute) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("target"), {1});
  std::filesystem::create_symlink(dir.File("target"), dir.File("link"));
  // The flag opens the link itself. The second open leaves it out, follows the link and reports
  // the plain target.
  HANDLE file = Open(dir, "link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(file);
  file = Open(dir, "link", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  CloseHandle(file);
}

TEST(FilesTest, RemoveDirectoryTakesEmptyFoldersAndLinksToFolders) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("full/sub"));
  std::filesystem::create_directory(dir.File("empty"));
  std::filesystem::create_directory(dir.File("outside"));
  oru::test::WriteFileBytes(dir.File("outside/kept"), {1});
  oru::test::WriteFileBytes(dir.File("file"), {1});
  std::filesystem::create_directory_symlink(dir.File("outside"), dir.File("link"));
  // Only an empty folder or a link to a folder can be removed. "link" leads to a folder with a
  // file in it and still goes, because the link is removed and not what it leads to.
  const struct {
    const char* name;
    bool removed;
    DWORD error;
  } cases[] = {
      {"full", false, kErrorDirNotEmpty}, {"file", false, kErrorDirectory}, {"missing", false, kErrorFileNotFound},
      {"empty", true, 0},                 {"link", true, 0},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(RemoveDirectoryW(dir.Wide(c.name).c_str()) != kFalse, c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
  }
  // Removing the link must leave the folder behind it and its content untouched.
  EXPECT_TRUE(std::filesystem::exists(dir.File("outside/kept")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("empty")));
}

TEST(FilesTest, FullPathNamesFollowThePathModel) {
  CurrentDirectoryGuard guard;
  TempFolder dir;
  ScopedDriveRoot drive(u'D', dir.path());
  // The working folder is the root of D, so the relative "sub\f" has to become "D:\sub\f".
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\"));
  char16_t buffer[MAX_PATH];
  char16_t* part = nullptr;
  const struct {
    const char16_t* path;
    const char16_t* full;
  } cases[] = {
      {u"sub\\f", u"D:\\sub\\f"},
      {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
      {u"D:/x/y", u"D:\\x\\y"},
  };
  for (const auto& c : cases) {
    const DWORD n = GetFullPathNameW(c.path, MAX_PATH, buffer, &part);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(std::u16string(buffer, n), c.full);
    ASSERT_NE(part, nullptr);
    // The pointer must lead to the last name in the full path, the text after its last backslash:
    // "f" for "D:\sub\f".
    EXPECT_EQ(std::u16string(part), std::u16string(c.full).substr(std::u16string(c.full).find_last_of(u'\\') + 1));
  }
  // "D:\sub\f" has 8 characters and the terminator makes 9.
  EXPECT_EQ(GetFullPathNameW(u"sub\\f", 3, buffer, nullptr), 9u);  // the size it needs
  EXPECT_EQ(GetFullPathNameW(u"\\\\server\\share\\x", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), kErrorBadNetPath);
}

TEST(FilesTest, TheNewCallsFailOnDemand) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("d"));
  oru::test::WriteFileBytes(dir.File("f"), {1});
  // Opened with DELETE access, without which the disposition row could not succeed in its second
  // run.
  HANDLE file = Open(dir, "f", GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING);
  // A false disposition lets the call succeed without marking "f" for removal.
  FILE_DISPOSITION_INFO keep{kFalse};
  char16_t buffer[MAX_PATH];
  const struct {
    const char* call;
    std::function<bool()> run;
  } calls[] = {
      {"SetFileInformationByHandle",
       [&] { return SetFileInformationByHandle(file, FileDispositionInfo, &keep, sizeof(keep)) != kFalse; }},
      {"RemoveDirectoryW", [&] { return RemoveDirectoryW(dir.Wide("d").c_str()) != kFalse; }},
      {"GetFullPathNameW", [&] { return GetFullPathNameW(u"C:\\x", MAX_PATH, buffer, nullptr) != 0; }},
  };
  for (const auto& c : calls) {
    {
      ScopedCallFailure failure(c.call, 1234, 1);
      // The failing run must leave "d" in place, or the second RemoveDirectoryW would find nothing
      // to remove.
      EXPECT_FALSE(c.run()) << c.call;
      EXPECT_EQ(GetLastError(), 1234u) << c.call;
    }
    EXPECT_TRUE(c.run()) << c.call;
  }
  CloseHandle(file);
}

}  // namespace
}  // namespace win32
