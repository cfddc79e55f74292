#include "platform_utils/report_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <typeinfo>
#include <vector>

#include "doubles/scoped_current_directory.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"

namespace error_report {
namespace {

using oru::string16_t;
using oru::test::TempFolder;

constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000045);

std::u16string Str(const string16_t& s) { return std::u16string(s.data(), s.size()); }
string16_t S(const std::u16string& s) { return string16_t(s.c_str()); }

PathList List(std::initializer_list<const char16_t*> items) {
  PathList list;
  for (const char16_t* item : items) list.push_back(string16_t(item));
  return list;
}

std::vector<std::u16string> Strs(const PathList& list) {
  std::vector<std::u16string> out;
  for (const string16_t& s : list) out.push_back(Str(s));
  return out;
}

TEST(ReportFilesTest, SafeDeletionRefusesLinksAndSecondNames) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("linked"), {1});
  std::filesystem::create_hard_link(dir.File("linked"), dir.File("second"));
  oru::test::WriteFileBytes(dir.File("target"), {2});
  std::filesystem::create_symlink(dir.File("target"), dir.File("symlink"));
  std::filesystem::create_directory(dir.File("real"));
  oru::test::WriteFileBytes(dir.File("real/inner"), {3});
  std::filesystem::create_directory_symlink(dir.File("real"), dir.File("via"));

  EXPECT_EQ(DeleteFileSafely(S(dir.Wide("linked"))), kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(dir.File("linked")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("second")));

  EXPECT_EQ(DeleteFileSafely(S(dir.Wide("symlink"))), kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("symlink")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("target")));

  // A name that reaches its file through a linked folder.
  EXPECT_EQ(DeleteFileSafely(S(dir.Wide("via/inner"))), kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(dir.File("real/inner")));

  EXPECT_EQ(DeleteFileSafely(S(dir.Wide("missing"))), oru::windows::ResultFromWin32Error(2));
}

TEST(ReportFilesTest, SafeDeletionTakesAPlainFileWhateverItsSlashes) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("sub"));
  const struct {
    const char* file;
    std::u16string path;
  } cases[] = {
      {"sub/a", dir.Wide("sub/a")},
      {"sub/b", dir.Wide() + u"\\sub\\b"},
      {"sub/c", u"\\\\?\\" + dir.Wide() + u"/sub/c"},
  };
  for (const auto& c : cases) {
    oru::test::WriteFileBytes(dir.File(c.file), {1});
    EXPECT_EQ(DeleteFileSafely(S(c.path)), 0) << c.file;
    EXPECT_FALSE(std::filesystem::exists(dir.File(c.file))) << c.file;
  }
}

TEST(ReportFilesTest, SafeDeletionLeavesAFileHeldOpenWithoutSharing) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("held"), {1});
  const std::u16string path = dir.Wide("held");
  ::win32::HANDLE held = ::win32::CreateFileW(path.c_str(), ::win32::GENERIC_WRITE, 0, nullptr,
                                              ::win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(DeleteFileSafely(S(path)), oru::windows::ResultFromWin32Error(32));
  ::win32::CloseHandle(held);
  EXPECT_TRUE(std::filesystem::exists(dir.File("held")));
  // A failed disposition deletes nothing either.
  ::win32::ScopedCallFailure failure("SetFileInformationByHandle", 5, 1);
  EXPECT_EQ(DeleteFileSafely(S(path)), kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(dir.File("held")));
}

TEST(ReportFilesTest, PathsCompareWithoutCasePrefixOrSlashDirection) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  } cases[] = {
      {u"C:\\Dir\\File.DMP", u"c:/dir/file.dmp", true},
      {u"\\\\?\\C:\\a\\b", u"C:\\A\\B", true},
      {u"\\\\.\\C:\\a", u"c:\\a", true},
      {u"C:\\a\\b", u"C:\\a\\bc", false},
      {u"C:\\a\\b", u"C:\\a\\c", false},
      {u"", u"C:\\a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathsEqual(string16_t(c.a), string16_t(c.b)), c.equal) << Str(string16_t(c.a)).size();
    EXPECT_EQ(PathsEqual(string16_t(c.b), string16_t(c.a)), c.equal);
  }
}

TEST(ReportFilesTest, RemovingATreeTakesLinksButNotWhatTheyLeadTo) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("tree/sub/deeper"));
  oru::test::WriteFileBytes(dir.File("tree/a"), {1});
  oru::test::WriteFileBytes(dir.File("tree/sub/b"), {1});
  oru::test::WriteFileBytes(dir.File("tree/sub/deeper/c"), {1});
  std::filesystem::create_directory(dir.File("outside"));
  oru::test::WriteFileBytes(dir.File("outside/kept"), {1});
  oru::test::WriteFileBytes(dir.File("outside_file"), {1});
  std::filesystem::create_directory_symlink(dir.File("outside"), dir.File("tree/sub/to_folder"));
  std::filesystem::create_symlink(dir.File("outside_file"), dir.File("tree/to_file"));

  EXPECT_EQ(RemoveDirectoryRecursive(S(dir.Wide("tree"))), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("tree")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("outside/kept")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("outside_file")));

  // A link given as the folder itself goes alone.
  std::filesystem::create_directory_symlink(dir.File("outside"), dir.File("top_link"));
  EXPECT_EQ(RemoveDirectoryRecursive(S(dir.Wide("top_link"))), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("top_link")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("outside/kept")));
}

TEST(ReportFilesTest, RemovingAMissingTreeAnswersTheWalksErrorAndMakesNothing) {
  TempFolder dir;
  EXPECT_EQ(RemoveDirectoryRecursive(S(dir.Wide("missing"))), oru::windows::ResultFromWin32Error(3));
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(ReportFilesTest, ATreeWithAnUndeletableFileAnswersTheLastRemovalsError) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("tree/sub"));
  oru::test::WriteFileBytes(dir.File("tree/sub/held"), {1});
  oru::test::WriteFileBytes(dir.File("tree/free"), {1});
  const std::u16string held_path = dir.Wide("tree/sub/held");
  ::win32::HANDLE held = ::win32::CreateFileW(held_path.c_str(), ::win32::GENERIC_READ, ::win32::FILE_SHARE_READ,
                                              nullptr, ::win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(RemoveDirectoryRecursive(S(dir.Wide("tree"))), oru::windows::ResultFromWin32Error(145));
  ::win32::CloseHandle(held);
  EXPECT_TRUE(std::filesystem::exists(dir.File("tree/sub/held")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("tree/free")));
}

TEST(ReportFilesTest, FileTimesOfFilesAndFolders) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1});
  std::filesystem::create_directory(dir.File("d"));
  for (const char* name : {"f", "d"}) {
    uint64_t creation = 0;
    uint64_t write = 0;
    uint64_t access = 0;
    EXPECT_EQ(GetFileTimes(S(dir.Wide(name)), creation, write, access), 0) << name;
    EXPECT_NE(write, 0u) << name;
    EXPECT_NE(creation, 0u) << name;
    EXPECT_NE(access, 0u) << name;
  }
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  EXPECT_EQ(GetFileTimes(S(dir.Wide("missing")), a, b, c), oru::windows::ResultFromWin32Error(2));
}

TEST(ReportFilesTest, ListingsTakeRegularFilesByCaselessMasksAndRealFolders) {
  TempFolder dir;
  for (const char* name : {"a.DMP", "b.dmp", "c.log", "x.dmpx"}) oru::test::WriteFileBytes(dir.File(name), {1});
  std::filesystem::create_directory(dir.File("folder.dmp"));
  std::filesystem::create_symlink(dir.File("b.dmp"), dir.File("link.dmp"));
  std::filesystem::create_directory_symlink(dir.File("folder.dmp"), dir.File("linked_folder"));
  const PathList files = ListFolderFiles(S(dir.Wide()), List({u"*.dmp", u"c.*"}));
  const std::u16string root = dir.Wide();
  EXPECT_EQ(Strs(files), (std::vector<std::u16string>{root + u"\\a.DMP", root + u"\\b.dmp", root + u"\\c.log"}));
  EXPECT_EQ(Strs(ListSubfolders(S(dir.Wide()))), (std::vector<std::u16string>{root + u"\\folder.dmp"}));
  EXPECT_TRUE(ListFolderFiles(S(dir.Wide("missing")), List({u"*"})).empty());
  EXPECT_TRUE(ListSubfolders(S(dir.Wide("missing"))).empty());
}

TEST(ReportFilesTest, CrashDataAndDumpWriterPaths) {
  EXPECT_EQ(Str(MakeCrashDataFolderPath(string16_t(u"C:\\r"))), u"C:\\r\\CrashData");
  EXPECT_EQ(Str(MakeCrashDataFolderPath(string16_t(u"C:\\r\\"))), u"C:\\r\\CrashData");
  EXPECT_EQ(Str(MakeCrashDataPath(string16_t(u"C:\\r"), string16_t(u"D:\\x\\a.dmp"))), u"C:\\r\\CrashData\\a.dmp");
  EXPECT_EQ(Str(MakeDumpWriterPath(string16_t(u"C:\\p"))), u"C:\\p\\dumpwriter.dll");
  const char16_t* literal = u"dumpwriter.dll";
  const WideRange range = MakeWideLiteralRange2(literal);
  EXPECT_EQ(range.last - range.first, 14);
  const char16_t* longer = u"a_name_longer_than_fifteen";
  EXPECT_EQ(MakeWideLiteralRange2(longer).last - longer, 15);
}

TEST(ReportFilesTest, AbsoluteFoldersComeFromTheCurrentDirectory) {
  TempFolder root;
  std::filesystem::create_directory(root.File("w"));
  ::win32::ScopedDriveRoot d(u'D', root.path());
  oru::test::ScopedCurrentDirectory current(u"D:\\w");
  const struct {
    const char16_t* folder;
    const char16_t* absolute;
  } cases[] = {
      {u"sub", u"D:\\w\\sub"},
      {u"C:\\kept\\.", u"C:\\kept\\."},
      {u"\\\\server\\share", u"\\\\server\\share"},
  };
  for (const auto& c : cases) {
    string16_t folder(c.folder);
    MakeAbsoluteFolder(folder);
    EXPECT_EQ(Str(folder), c.absolute);
  }
  ::win32::ScopedCallFailure failure("GetFullPathNameW", 5);
  string16_t folder(u"rel");
  try {
    MakeAbsoluteFolder(folder);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), kAccessDenied);
  }
}

TEST(ReportFilesTest, CurrentDirectoryAndPrefixes) {
  TempFolder root;
  ::win32::ScopedDriveRoot d(u'D', root.path());
  oru::test::ScopedCurrentDirectory current(u"D:\\");
  string16_t out;
  oru::filesystem::GetCurrentDirectory(out);
  EXPECT_EQ(Str(out), u"D:\\");
  EXPECT_TRUE(oru::filesystem::IsExtendedLengthPrefix(u"\\\\?\\C"));
  EXPECT_TRUE(oru::filesystem::IsExtendedLengthPrefix(u"\\\\.\\C"));
  EXPECT_FALSE(oru::filesystem::IsExtendedLengthPrefix(u"\\\\s\\C"));
  ::win32::ScopedCallFailure failure("GetCurrentDirectoryW", 5);
  EXPECT_THROW(oru::filesystem::GetCurrentDirectory(out), oru::ResultCodeException);
}

TEST(ReportFilesTest, Utf8LiteralsConvertOrThrowBadCast) {
  EXPECT_EQ(Str(oru::text::Utf8LiteralToUtf16("d\xC3\xA9j\xC3\xA0")), u"d\u00e9j\u00e0");
  EXPECT_THROW(oru::text::Utf8LiteralToUtf16("bad \xC3"), std::bad_cast);
}

}  // namespace
}  // namespace error_report
