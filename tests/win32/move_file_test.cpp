#include "win32/move_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/call_faults.h"
#include "win32/files.h"
#include "win32/last_error.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MoveFileTest, MovesAFileAndAFolderToNewNames) {
  TempFolder dir;
  Write(dir.File("install.cfg"), "settings");
  ASSERT_EQ(MoveFileW(dir.Wide("install.cfg").c_str(), dir.Wide("install.cfg.imported").c_str()), kTrue);
  EXPECT_FALSE(std::filesystem::exists(dir.File("install.cfg")));
  EXPECT_EQ(Read(dir.File("install.cfg.imported")), "settings");

  std::filesystem::create_directory(dir.File("old"));
  Write(dir.File("old/inside"), "x");
  // Backslashes separate as slashes do.
  const std::u16string from = dir.Wide() + u"\\old";
  ASSERT_EQ(MoveFileW(from.c_str(), dir.Wide("new").c_str()), kTrue);
  EXPECT_EQ(Read(dir.File("new/inside")), "x");
}

TEST(MoveFileTest, FailuresLeaveBothPathsAlone) {
  TempFolder dir;
  Write(dir.File("a"), "first");
  Write(dir.File("b"), "second");
  std::filesystem::create_directory(dir.File("folder"));
  const struct {
    const char* name;
    std::string from;
    std::string to;
    DWORD error;
  } cases[] = {
      {"the new name exists", "a", "b", kErrorAlreadyExists},
      {"a folder is there", "a", "folder", kErrorAlreadyExists},
      {"no source", "missing", "c", kErrorFileNotFound},
      {"no source folder", "nowhere/missing", "c", kErrorPathNotFound},
      {"no target folder", "a", "nowhere/c", kErrorPathNotFound},
      {"a folder into itself", "folder", "folder/inside", kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MoveFileW(dir.Wide(c.from).c_str(), dir.Wide(c.to).c_str()), kFalse);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Read(dir.File("a")), "first");
    EXPECT_EQ(Read(dir.File("b")), "second");
  }
  EXPECT_EQ(MoveFileW(nullptr, dir.Wide("c").c_str()), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(MoveFileTest, FailsOnDemand) {
  TempFolder dir;
  Write(dir.File("a"), "first");
  {
    ScopedCallFailure failure("MoveFileW", kErrorAccessDenied, 1);
    EXPECT_EQ(MoveFileW(dir.Wide("a").c_str(), dir.Wide("c").c_str()), kFalse);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
  EXPECT_EQ(MoveFileW(dir.Wide("a").c_str(), dir.Wide("c").c_str()), kTrue);
}

}  // namespace
}  // namespace win32
