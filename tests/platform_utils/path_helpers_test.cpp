#include "platform_utils/path_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/scoped_current_directory.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/heap.h"
#include "win32/processes/library_loader.h"
#include "win32/system/call_faults.h"

namespace oru {
namespace {

std::u16string Str(const string16_t& s) { return std::u16string(s.data(), s.size()); }

struct PathCase {
  std::u16string path;
  std::u16string parent;
  std::u16string file_name;
};

TEST(PathHelpersTest, ParentAndFileNameOfPaths) {
  const PathCase cases[] = {
      {u"C:\\dir\\file.exe", u"C:\\dir", u"file.exe"},
      {u"C:\\file.exe", u"C:\\", u"file.exe"},
      {u"C:file.exe", u"C:", u"file.exe"},
      {u"file.exe", u"", u"file.exe"},
      {u"\\file", u"\\", u"file"},
      {u"/a/b", u"/a", u"b"},
      {u"C:\\dir\\", u"C:\\dir", u""},
      {u"C:\\dir\\\\file", u"C:\\dir\\", u"file"},
      {u"", u"", u""},
  };
  for (const PathCase& c : cases) {
    const char16_t* first = c.path.data();
    const char16_t* last = first + c.path.size();
    const filesystem::PathRange parent = filesystem::ParentPathRange(first, last);
    EXPECT_EQ(parent.first, first);
    EXPECT_EQ(std::u16string(parent.first, parent.last), c.parent) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(std::u16string(filesystem::FindFileName(first, last), last), c.file_name);
  }
}

TEST(PathHelpersTest, PathAppendJoinsWithOneBackslash) {
  const struct {
    std::u16string path;
    std::u16string component;
    std::u16string joined;
  } cases[] = {
      {u"C:\\dir", u"log.txt", u"C:\\dir\\log.txt"},
      {u"C:\\dir\\", u"log.txt", u"C:\\dir\\log.txt"},
      {u"C:\\dir/", u"log.txt", u"C:\\dir/log.txt"},
      {u"", u"log.txt", u"log.txt"},
      {u"C:\\dir", u"", u"C:\\dir"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    string16_t path(c.path.c_str());
    string16_t& same = filesystem::PathAppend(path, c.component.c_str());
    EXPECT_EQ(&same, &path);
    EXPECT_EQ(Str(path), c.joined);
  }
}

TEST(PathHelpersTest, ExecutableFolderOfSeveralNames) {
  const std::u16string long_folder = u"/" + std::u16string(250, u'd');
  const std::u16string name_of_260 = long_folder + u"/" + std::u16string(260 - long_folder.size() - 1, u'x');
  ASSERT_EQ(name_of_260.size(), 260u);
  const struct {
    std::u16string exe;
    std::u16string folder;
  } cases[] = {
      {u"C:\\tools\\ztr.exe", u"C:\\tools"},
      {u"C:\\ztr.exe", u"C:\\"},
      {u"/opt/ztr/bin/ztr-service", u"/opt/ztr/bin"},
      {name_of_260, long_folder},  // no room for the terminator in 260: the second attempt fits
  };
  for (const auto& c : cases) {
    ::win32::ScopedExecutablePath exe(c.exe);
    string16_t folder(u"unchanged");
    EXPECT_EQ(win32::GetExecutableFolder(folder), 0);
    EXPECT_EQ(Str(folder), c.folder);
  }
}

TEST(PathHelpersTest, ExecutableFolderFailuresLeaveOutUnchanged) {
  string16_t folder(u"unchanged");
  {
    ::win32::ScopedExecutablePath exe(u"/" + std::u16string(4160, u'x'));
    EXPECT_EQ(win32::GetExecutableFolder(folder), static_cast<result_t>(0x80000044));
  }
  {
    ::win32::ScopedCallFailure failure("GetModuleFileNameW", 5);
    EXPECT_EQ(win32::GetExecutableFolder(folder), windows::ResultFromWin32Error(5));
  }
  ::win32::FailNextHeapAllocs(1);
  EXPECT_EQ(win32::GetExecutableFolder(folder), static_cast<result_t>(0x80000041));
  EXPECT_EQ(Str(folder), u"unchanged");
}

TEST(PathHelpersTest, GrowingBufferRetriesWithTheSizeAsked) {
  std::vector<uint32_t> sizes;
  auto fill = [&](uint32_t size, char16_t* buffer) -> uint32_t {
    sizes.push_back(size);
    if (size < 300) return 300;
    for (int i = 0; i < 299; ++i) buffer[i] = u'a';
    return 299;
  };
  string16_t out;
  EXPECT_EQ(win32::CallWithGrowingBuffer(out, fill), 0);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{260, 300}));
  EXPECT_EQ(out.size(), 299u);
  EXPECT_EQ(out[298], u'a');
}

TEST(PathHelpersTest, GrowingBufferFailures) {
  string16_t out(u"unchanged");
  auto failing = [](uint32_t, char16_t*) -> uint32_t {
    ::win32::SetLastError(5);
    return 0;
  };
  EXPECT_EQ(win32::CallWithGrowingBuffer(out, failing), windows::ResultFromWin32Error(5));
  int calls = 0;
  auto always_more = [&](uint32_t size, char16_t*) -> uint32_t {
    ++calls;
    return size + 1;
  };
  EXPECT_EQ(win32::CallWithGrowingBuffer(out, always_more), static_cast<result_t>(0x80000044));
  EXPECT_EQ(calls, 5);
  ::win32::FailNextHeapAllocs(1);
  EXPECT_EQ(win32::CallWithGrowingBuffer(out, always_more), static_cast<result_t>(0x80000041));
  EXPECT_EQ(Str(out), u"unchanged");
}

TEST(PathHelpersTest, FileAttributesAndTheirErrors) {
  test::TempFolder dir;
  test::WriteFileBytes(dir.File("f.txt"), {1});
  uint32_t attributes = 0;
  EXPECT_EQ(filesystem::GetFileAttributes(string16_t(dir.Wide().c_str()), attributes), 0);
  EXPECT_EQ(attributes, 0x10u);
  EXPECT_EQ(filesystem::GetFileAttributes(string16_t(dir.Wide("f.txt").c_str()), attributes), 0);
  EXPECT_EQ(attributes, 0x80u);
  EXPECT_EQ(filesystem::GetFileAttributes(string16_t(dir.Wide("none").c_str()), attributes),
            static_cast<result_t>(0x80010102));
  EXPECT_EQ(attributes, 0xFFFFFFFFu);
  EXPECT_EQ(filesystem::GetFileAttributes(string16_t(dir.Wide("none\\f").c_str()), attributes),
            static_cast<result_t>(0x80010103));
}

TEST(PathHelpersTest, FindNextFileStepsToTheEnd) {
  test::TempFolder dir;
  test::WriteFileBytes(dir.File("a.txt"), {1});
  test::WriteFileBytes(dir.File("b.txt"), {1});
  filesystem::FindState state;
  state.handle = ::win32::FindFirstFileW((dir.Wide() + u"\\*.txt").c_str(), &state.data);
  ASSERT_NE(state.handle, ::win32::INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(state.data.cFileName), u"a.txt");
  EXPECT_EQ(filesystem::FindNextFile(state), 0);
  EXPECT_EQ(std::u16string(state.data.cFileName), u"b.txt");
  EXPECT_EQ(filesystem::FindNextFile(state), 1);
  ::win32::FindClose(state.handle);
  EXPECT_EQ(filesystem::FindNextFile(state), windows::ResultFromWin32Error(6));
}

TEST(PathHelpersTest, PlainFilesAreNeitherFoldersNorReparsePoints) {
  const struct {
    uint32_t attributes;
    bool plain;
  } cases[] = {
      {0x10 | 0x400, false}, {0x400, false}, {0x10, false}, {0x20, true}, {0x1, true}, {0x21, true}, {0x80, true},
  };
  for (const auto& c : cases) {
    ::win32::WIN32_FIND_DATAW data{};
    data.dwFileAttributes = c.attributes;
    EXPECT_EQ(filesystem::FileTypeFromFindData(data), c.plain) << c.attributes;
  }
}

TEST(PathHelpersTest, CopyRange16ReplacesTheTarget) {
  const std::u16string source = u"C:\\Program Files\\ztr";
  string16_t target(u"old text that is long");
  EXPECT_EQ(text::CopyRange16(source.data() + 3, source.data() + source.size(), target), 0);
  EXPECT_EQ(Str(target), u"Program Files\\ztr");
  EXPECT_EQ(text::CopyRange16(source.data(), source.data(), target), 0);
  EXPECT_TRUE(target.empty());
  string16_t kept(u"kept");
  ::win32::FailNextHeapAllocs(1);
  EXPECT_EQ(text::CopyRange16(source.data(), source.data() + source.size(), kept), static_cast<result_t>(0x80000041));
  EXPECT_EQ(Str(kept), u"kept");
}

TEST(PathHelpersTest, PathAppendOfBytesAndPathPrepend) {
  string16_t path(u"C:\\dir");
  EXPECT_EQ(Str(filesystem::PathAppend(path, "caf\xE9.txt")), u"C:\\dir\\caf\u00E9.txt");
  EXPECT_EQ(Str(filesystem::PathAppend(path, static_cast<const char*>(nullptr))), u"C:\\dir\\caf\u00E9.txt");
  const struct {
    std::u16string path;
    std::u16string folder;
    std::u16string joined;
  } cases[] = {
      {u"log.txt", u"C:\\dir", u"C:\\dir\\log.txt"},
      {u"log.txt", u"C:\\dir\\", u"C:\\dir\\log.txt"},
      {u"log.txt", u"C:/dir/", u"C:/dir/log.txt"},
      {u"log.txt", u"", u"log.txt"},
      {u"", u"C:\\dir", u"C:\\dir\\"},
  };
  for (const auto& c : cases) {
    string16_t joined(c.path.c_str());
    string16_t& same = filesystem::PathPrepend(joined, c.folder.c_str());
    EXPECT_EQ(&same, &joined);
    EXPECT_EQ(Str(joined), c.joined);
  }
}

TEST(PathHelpersTest, RootsOfPaths) {
  const struct {
    std::u16string path;
    uint32_t root;
  } cases[] = {
      {u"\\\\?\\C:\\a\\b", 7},   {u"\\\\?\\UNC\\srv\\share\\x", 18}, {u"\\\\srv\\share\\x", 12},
      {u"\\\\srv", 5},           {u"C:\\a", 3},                       {u"C:a", 2},
      {u"\\a", 1},               {u"/a", 1},                          {u"a\\b", 0},
      {u"", 0},                  {u"\\\\.\\pipe\\x", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filesystem::RootLength(c.path.data(), c.path.data() + c.path.size()), c.root)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(PathHelpersTest, NormalizePathLexically) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:/a/./b/../c", u"C:\\a\\c"},
      {u"C:", u"C:"},
      {u"C:\\..\\x", u"C:\\x"},
      {u"../../a/b/..", u"..\\..\\a"},
      {u"a/../../b", u"..\\b"},
      {u"\\\\srv\\share\\x\\..\\y", u"\\\\srv\\share\\y"},
      {u"", u""},
  };
  for (const auto& [path, normalised] : cases) {
    string16_t text(path.c_str());
    filesystem::NormalizePath(text);
    EXPECT_EQ(Str(text), normalised) << std::string(path.begin(), path.end());
  }
}

TEST(PathHelpersTest, ExtendedLengthPaths) {
  test::TempFolder c_root;
  test::TempFolder d_root;
  std::filesystem::create_directories(c_root.File("w"));
  std::filesystem::create_directories(d_root.File("w"));
  ::win32::ScopedDriveRoot c(u'C', c_root.path());
  ::win32::ScopedDriveRoot d(u'D', d_root.path());
  const struct {
    std::u16string current;
    std::u16string path;
    std::u16string extended;
  } cases[] = {
      {u"D:\\w", u"C:\\a\\.\\b\\..\\c", u"\\\\?\\C:\\a\\c"},
      {u"D:\\w", u"C:/a/b/", u"\\\\?\\C:\\a\\b\\"},
      {u"D:\\w", u"C:\\..\\x", u"\\\\?\\C:\\x"},
      {u"D:\\w", u"\\\\server\\share\\x", u"\\\\server\\share\\x"},
      {u"D:\\w", u"\\\\?\\C:\\x\\..\\y", u"\\\\?\\C:\\x\\..\\y"},
      {u"D:\\w", u"sub\\f", u"\\\\?\\D:\\w\\sub\\f"},
      {u"D:\\w", u"..\\..\\x", u"\\\\?\\D:\\x"},
      {u"D:\\w", u"", u"\\\\?\\D:\\w"},
      {u"C:\\w", u"\\x", u"\\\\?\\C:\\x"},
      {u"D:\\w", u"/x/./y", u"\\\\?\\D:\\x\\y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    test::ScopedCurrentDirectory current(c.current);
    EXPECT_EQ(Str(filesystem::MakeExtendedLengthPath(string16_t(c.path.c_str()))), c.extended);
    string16_t out(u"old");
    EXPECT_EQ(filesystem::TryMakeExtendedLengthPath(string16_t(c.path.c_str()), out), 0);
    EXPECT_EQ(Str(out), c.extended);
  }
  // Without a current directory only the paths that need none are made.
  ::win32::ScopedCallFailure failure("GetCurrentDirectoryW", 5);
  string16_t out(u"old");
  EXPECT_EQ(filesystem::TryMakeExtendedLengthPath(string16_t(u"rel"), out), windows::ResultFromWin32Error(5));
  EXPECT_EQ(Str(out), u"old");
  EXPECT_EQ(filesystem::TryMakeExtendedLengthPath(string16_t(u"C:\\abs"), out), 0);
  EXPECT_EQ(Str(out), u"\\\\?\\C:\\abs");
}

TEST(PathHelpersTest, CreateDirectoryRecursiveMakesEveryMissingLevel) {
  test::TempFolder dir;
  const string16_t deep((dir.Wide() + u"\\a\\b/c").c_str());
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(deep), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(deep), 0);
  string16_t extended;
  ASSERT_EQ(filesystem::TryMakeExtendedLengthPath(string16_t((dir.Wide() + u"\\x\\y\\").c_str()), extended), 0);
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(extended), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("x/y")));

  test::WriteFileBytes(dir.File("file"), {1});
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(string16_t((dir.Wide() + u"\\file\\sub").c_str())),
            windows::ResultFromWin32Error(::win32::kErrorAlreadyExists));
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(string16_t(dir.Wide("file").c_str())),
            windows::ResultFromWin32Error(::win32::kErrorAlreadyExists));
  ::win32::ScopedCallFailure failure("CreateDirectoryW", 5);
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(string16_t(dir.Wide("new").c_str())), windows::ResultFromWin32Error(5));
  EXPECT_EQ(filesystem::CreateDirectoryRecursive(deep), 0);
}

TEST(PathHelpersTest, FileSizeOfFilesAndFolders) {
  test::TempFolder dir;
  test::WriteFileBytes(dir.File("f"), std::vector<uint8_t>(1234, 7));
  // Held by a handle that shares nothing: the size is read all the same.
  const ::win32::HANDLE held = ::win32::CreateFileW(dir.Wide("f").c_str(), ::win32::GENERIC_READ, 0, nullptr,
                                                    ::win32::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  uint64_t size = 0;
  EXPECT_EQ(filesystem::GetFileSize(string16_t(dir.Wide("f").c_str()), size), 0);
  EXPECT_EQ(size, 1234u);
  ::win32::CloseHandle(held);
  EXPECT_EQ(filesystem::GetFileSize(string16_t(dir.Wide().c_str()), size), 0);
  EXPECT_EQ(size, 0u);
  size = 5;
  EXPECT_EQ(filesystem::GetFileSize(string16_t(dir.Wide("none").c_str()), size), static_cast<result_t>(0x80010102));
  EXPECT_EQ(size, 5u);
}

TEST(PathHelpersTest, FindFirstListsEveryEntryAndTheStateClosesItsHandle) {
  test::TempFolder dir;
  test::WriteFileBytes(dir.File("b.txt"), {1});
  std::filesystem::create_directory(dir.File("a"));
  ::win32::HANDLE handle = ::win32::INVALID_HANDLE_VALUE;
  for (const std::u16string& folder : {dir.Wide(), dir.Wide() + u"\\"}) {
    filesystem::FindState state;
    ASSERT_EQ(filesystem::FindFirst(state, string16_t(folder.c_str())), 0);
    std::vector<std::u16string> names{state.GetFileName()};
    result_t rc = 0;
    while ((rc = filesystem::FindNextFile(state)) == 0) names.push_back(state.GetFileName());
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a", u"b.txt"}));
    handle = state.handle;
  }
  ::win32::WIN32_FIND_DATAW data{};
  EXPECT_FALSE(::win32::FindNextFileW(handle, &data));
  EXPECT_EQ(::win32::GetLastError(), 6u);

  filesystem::FindState missing;
  EXPECT_EQ(filesystem::FindFirst(missing, string16_t(dir.Wide("none").c_str())), static_cast<result_t>(0x80010103));
  EXPECT_EQ(missing.handle, ::win32::INVALID_HANDLE_VALUE);
  std::vector<filesystem::FindLevel> levels;
  levels.emplace_back();
  ASSERT_EQ(filesystem::FindFirst(levels.back().state, string16_t(dir.Wide().c_str())), 0);
  levels.emplace_back();  // moving a level keeps its listing open
  EXPECT_EQ(filesystem::FindNextFile(levels.front().state), 0);
}

TEST(PathHelpersTest, IsEmptyForFoldersWithoutEntriesAndFilesWithoutBytes) {
  test::TempFolder dir;
  std::filesystem::create_directory(dir.File("empty"));
  std::filesystem::create_directory(dir.File("inner"));
  std::filesystem::create_directory(dir.File("inner/sub"));
  test::WriteFileBytes(dir.File("zero"), {});
  test::WriteFileBytes(dir.File("one"), {1});
  std::filesystem::create_directory(dir.File("with_file"));
  test::WriteFileBytes(dir.File("with_file/..dot"), {});
  const struct {
    const char* name;
    bool empty;
  } cases[] = {{"empty", true}, {"zero", true},      {"inner", false},
               {"one", false},  {"with_file", false}, {"missing", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(filesystem::IsEmpty(string16_t(dir.Wide(c.name).c_str())), c.empty) << c.name;
  }
  ::win32::ScopedCallFailure refused("FindNextFileW", 5);
  EXPECT_FALSE(filesystem::IsEmpty(string16_t(dir.Wide("empty").c_str()))) << "a listing that fails";
}

}  // namespace
}  // namespace oru
