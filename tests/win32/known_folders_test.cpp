#include "win32/files/known_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "win32/files/files.h"
#include "win32/processes/system_modules.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

using KnownFolderProc = HRESULT (*)(const GUID&, DWORD, HANDLE, char16_t**);

TEST(KnownFoldersTest, ProgramDataThroughShell32) {
  HMODULE shell32 = GetSystemModuleHandleW(u"shell32");
  ASSERT_NE(shell32, nullptr);
  auto call = reinterpret_cast<KnownFolderProc>(GetSystemProcAddress(shell32, "SHGetKnownFolderPath"));
  ASSERT_NE(call, nullptr);
  char16_t* path = nullptr;
  ASSERT_EQ(call(FOLDERID_ProgramData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
  CoTaskMemFree(path);
  SetProgramDataFolder(u"D:\\Shared");
  ASSERT_EQ(call(FOLDERID_ProgramData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::u16string(path), u"D:\\Shared");
  CoTaskMemFree(path);
  SetProgramDataFolder(u"");
  const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(static_cast<uint32_t>(call(other, 0, nullptr, &path)), 0x80070002u);
  EXPECT_EQ(path, nullptr);
  {
    ScopedSystemModuleRemoval removed(u"shell32");
    EXPECT_EQ(GetSystemModuleHandleW(u"shell32"), nullptr);
  }
  ScopedCallFailure failure("SHGetKnownFolderPath", 0x80004005);
  EXPECT_EQ(static_cast<uint32_t>(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)), 0x80004005u);
}

TEST(KnownFoldersTest, TheTemporaryFolderIsPrivate) {
  char16_t small[4] = {};
  const DWORD needed = GetTempPathW(4, small);
  ASSERT_GT(needed, 4u);
  std::u16string buffer(needed, u'\0');
  ASSERT_EQ(GetTempPathW(needed, buffer.data()), needed - 1);
  buffer.resize(needed - 1);
  EXPECT_EQ(buffer.back(), u'\\');
  EXPECT_NE(GetFileAttributesW(buffer.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  struct stat st{};
  ASSERT_EQ(::lstat(PrivateTempFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ScopedCallFailure failure("GetTempPathW", 5);
  EXPECT_EQ(GetTempPathW(needed, buffer.data()), 0u);
}

}  // namespace
}  // namespace win32

namespace win32 {
namespace {

TEST(KnownFoldersTest, ProgramAndWindowsFoldersHaveDefaultsAndCanBeSet) {
  struct Case {
    const GUID* id;
    const char16_t* fallback;
  };
  const Case cases[] = {
      {&FOLDERID_ProgramFiles, u"C:\\Program Files"},   {&FOLDERID_ProgramFilesX86, u"C:\\Program Files (x86)"},
      {&FOLDERID_Windows, u"C:\\Windows"},              {&FOLDERID_System, u"C:\\Windows\\system32"},
      {&FOLDERID_SystemX86, u"C:\\Windows\\SysWOW64"},
  };
  for (const Case& c : cases) {
    char16_t* path = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(*c.id, KF_FLAG_DONT_VERIFY, nullptr, &path), S_OK);
    EXPECT_EQ(std::u16string(path), c.fallback);
    CoTaskMemFree(path);
    SetKnownFolderPath(*c.id, u"E:\\Set");
    ASSERT_EQ(SHGetKnownFolderPath(*c.id, KF_FLAG_DONT_VERIFY, nullptr, &path), S_OK);
    EXPECT_EQ(std::u16string(path), u"E:\\Set");
    CoTaskMemFree(path);
    SetKnownFolderPath(*c.id, u"");
    ASSERT_EQ(SHGetKnownFolderPath(*c.id, 0, nullptr, &path), S_OK);
    EXPECT_EQ(std::u16string(path), c.fallback);
    CoTaskMemFree(path);
  }
}

}  // namespace
}  // namespace win32
