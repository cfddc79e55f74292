#include "win32/file_trust.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/call_faults.h"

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
  auto file = [](mode_t mode) {
    return [mode](const std::string& path) {
      std::ofstream(path) << "x";
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
  };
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
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) GTEST_SKIP() << "no root-owned file to read";
  EXPECT_EQ(CheckTrustedFile(u"/etc/passwd"), 0u);
}

TEST(FileTrustTest, FailsOnDemand) {
  TempFolder folder;
  std::ofstream(folder.File("f")) << "x";
  ::chmod(folder.File("f").c_str(), 0600);
  const ScopedCallFailure failure("CheckTrustedFile", 5, 1);
  EXPECT_EQ(CheckTrustedFile(folder.Wide("f").c_str()), 5u);
  EXPECT_EQ(CheckTrustedFile(folder.Wide("f").c_str()), 0u);
}

}  // namespace
}  // namespace win32
