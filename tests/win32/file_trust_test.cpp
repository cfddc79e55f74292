/*
 * Checks the two calls that decide whether a path may be trusted by looking at who else could
 * write to it: one judges the file itself, the other the folder that holds it. The cases are real
 * files and folders in a temporary folder with modes set by chmod. Both calls return a Windows
 * error code directly, 0 meaning trusted, so the last error is not consulted here.
 */
#include "win32/files/file_trust.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

using oru::test::TempFolder;
using oru::test::Widen;

TEST(FileTrustTest, OnlyRegularFilesNoOtherAccountCanWriteAreTrusted) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    DWORD expected;
  };
  // Returns a maker, so a table row needs only the mode. The chmod makes the mode exact: the umask
  // usually strips bits such as the group write of 0620 from a new file.
  auto file = [](mode_t mode) {
    return [mode](const std::string& path) {
      std::ofstream(path) << "x";
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
  };
  // The target has mode 0600 and would pass by itself, so the 5 expected for the link can only
  // come from its being a link.
  const std::string target = folder.File("target");
  file(0600)(target);
  const Case cases[] = {
      {"owner only", file(0600), 0},
      {"read-only for all", file(0444), 0},
      {"group writable", file(0620), 5},
      {"writable by others", file(0606), 5},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, 5},
      {"a link", [&](const std::string& p) { std::filesystem::create_symlink(target, p); }, 5},
      {"missing", [](const std::string&) {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File(std::string("case-") + c.name);
    c.make(path);
    EXPECT_EQ(CheckTrustedFile(Widen(path).c_str()), c.expected);
  }
  // Backslashes separate as everywhere in this layer.
  const std::u16string windows_style = folder.Wide() + u"\\target";
  EXPECT_EQ(CheckTrustedFile(windows_style.c_str()), 0u);
  EXPECT_EQ(CheckTrustedFile(nullptr), 87u);
}

TEST(FileTrustTest, AFileOfTheSuperuserIsTrusted) {
  struct stat st{};
  ASSERT_EQ(::stat("/etc/passwd", &st), 0);
  // Without a root-owned file that group and others cannot write, the expectation below would not
  // apply, so the test is skipped instead of failing.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) GTEST_SKIP() << "no root-owned file to read";
  EXPECT_EQ(CheckTrustedFile(u"/etc/passwd"), 0u);
}

TEST(FileTrustTest, FailsOnDemand) {
  TempFolder folder;
  std::ofstream(folder.File("f")) << "x";
  ::chmod(folder.File("f").c_str(), 0600);
  // The count 1 arms a single failure: the first call gives 5, the second judges the same file and
  // gives 0.
  const ScopedCallFailure failure("CheckTrustedFile", 5, 1);
  EXPECT_EQ(CheckTrustedFile(folder.Wide("f").c_str()), 5u);
  EXPECT_EQ(CheckTrustedFile(folder.Wide("f").c_str()), 0u);
}

TEST(FileTrustTest, OnlyFoldersNoOtherAccountCanWriteAreTrustedFolders) {
  TempFolder folder;
  struct Case {
    const char* name;
    mode_t mode;
    DWORD expected;
  };
  const Case cases[] = {
      {"owner only", 0700, 0},
      {"readable by all", 0755, 0},
      {"group writable", 0770, 5},
      {"writable by others", 0707, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = folder.File(std::string("case-") + c.name);
    std::filesystem::create_directory(sub);
    ASSERT_EQ(::chmod(sub.c_str(), c.mode), 0);
    // The file itself need not exist: only its folder is looked at.
    EXPECT_EQ(CheckTrustedFolder(Widen(sub + "/library.so").c_str()), c.expected);
    // The folder has to be split off at a backslash as well as at a slash.
    EXPECT_EQ(CheckTrustedFolder((Widen(sub) + u"\\library.so").c_str()), c.expected);
  }
  // A missing folder gives 3, where the missing file in the test above gives 2.
  EXPECT_EQ(CheckTrustedFolder(folder.Wide("missing/library.so").c_str()), 3u);
  EXPECT_EQ(CheckTrustedFolder(nullptr), 87u);
  const ScopedCallFailure failure("CheckTrustedFolder", 5, 1);
  EXPECT_EQ(CheckTrustedFolder(folder.Wide("library.so").c_str()), 5u);
}

}  // namespace
}  // namespace win32
