#include "win32/copy_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/call_faults.h"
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

TEST(CopyFileTest, CopiesTheBytesAndKeepsTheSource) {
  TempFolder dir;
  Write(dir.File("template.htm"), "<html>page</html>");
  ASSERT_EQ(CopyFileW(dir.Wide("template.htm").c_str(), dir.Wide("offer.htm").c_str(), kTrue), kTrue);
  EXPECT_EQ(Read(dir.File("offer.htm")), "<html>page</html>");
  EXPECT_EQ(Read(dir.File("template.htm")), "<html>page</html>");
}

TEST(CopyFileTest, AnExistingTargetIsKeptOrReplacedAsAsked) {
  TempFolder dir;
  Write(dir.File("a"), "new");
  Write(dir.File("b"), "old");
  EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("b").c_str(), kTrue), kFalse);
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  EXPECT_EQ(Read(dir.File("b")), "old");
  EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("b").c_str(), kFalse), kTrue);
  EXPECT_EQ(Read(dir.File("b")), "new");
}

TEST(CopyFileTest, FailuresGiveTheirErrorsAndCopyNothing) {
  TempFolder dir;
  Write(dir.File("a"), "x");
  std::filesystem::create_directory(dir.File("folder"));
  struct Case {
    std::string source;
    std::string target;
    DWORD error;
  };
  const Case cases[] = {
      {"missing", "t1", kErrorFileNotFound},
      {"nowhere/missing", "t2", kErrorPathNotFound},
      {"a", "nowhere/t3", kErrorPathNotFound},
      {"folder", "t4", kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    EXPECT_EQ(CopyFileW(dir.Wide(c.source).c_str(), dir.Wide(c.target).c_str(), kTrue), kFalse);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(std::filesystem::exists(dir.File(c.target)));
  }
  EXPECT_EQ(CopyFileW(nullptr, dir.Wide("t5").c_str(), kTrue), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  ScopedCallFailure failure("CopyFileW", kErrorAccessDenied, 1);
  EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("t6").c_str(), kTrue), kFalse);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir.File("t6")));
  EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("t6").c_str(), kTrue), kTrue);
}

}  // namespace
}  // namespace win32
