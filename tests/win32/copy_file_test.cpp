/*
 * Runs CopyFileW against real files in a temporary folder and checks its result, the last-error
 * value and what is left on disk. Write and Read move raw bytes in and out, while Names lists a
 * folder so that a stray file shows up. Failures come from two sources: paths that cannot be
 * copied, and faults armed through ScopedCallFailure, either on CopyFileW itself or on a step
 * inside it. Each test owns its TempFolder, so no file carries over from one test to another.
 */
#include "win32/files/copy_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the next line runs. An existing file is truncated first.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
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
  // The third argument set to kTrue refuses an existing target; the same call with kFalse below
  // replaces it. The refusal runs first because it needs the old bytes still in place.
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
  // Each case has a target name of its own, so a file created by one cannot mislead the check of
  // another. A missing file in an existing folder gives a different error from a missing folder,
  // and the missing folder gives the same error on either side of the copy.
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
  // The table holds strings and cannot express a null path, so that case stands alone.
  EXPECT_EQ(CopyFileW(nullptr, dir.Wide("t5").c_str(), kTrue), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  // The fault is armed for a single call: the first copy of "a" fails although nothing is wrong
  // with its paths, and the identical last call succeeds.
  ScopedCallFailure failure("CopyFileW", kErrorAccessDenied, 1);
  EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("t6").c_str(), kTrue), kFalse);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir.File("t6")));
  EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("t6").c_str(), kTrue), kTrue);
}

// The names in the folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // Directory iteration has no defined order, hence the sort before names are compared with a
  // fixed list.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A copy is made whole beside its target and only then takes its name: a
// storage that refuses a step leaves the old target and nothing beside it.
TEST(CopyFileTest, AStorageThatRefusesLeavesTheTargetAsItWasAndNothingBeside) {
  // The steps named here lie inside CopyFileW, so the fault strikes partway through the copy. Both
  // errno values, ENOSPC and EDQUOT, must come out as the same last-error value, 112.
  const struct {
    const char* step;
    int error;
    BOOL fail_if_exists;
    DWORD expected;
  } cases[] = {
      {"WriteNewFile", ENOSPC, kFalse, 112},
      {"CommitReplace", ENOSPC, kFalse, 112},
      {"WriteNewFile", EDQUOT, kTrue, 112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempFolder dir;
    Write(dir.File("a"), "new bytes");
    // With fail_if_exists set the target has to be absent, or the call would be refused for that
    // reason and never reach the faulty step.
    if (!c.fail_if_exists) Write(dir.File("b"), "old");
    {
      // The errno value travels through the DWORD parameter. The block ends the fault's life
      // before the checks and the retry below.
      ScopedCallFailure failure(c.step, static_cast<DWORD>(c.error), 1);
      EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("b").c_str(), c.fail_if_exists), kFalse);
      EXPECT_EQ(GetLastError(), c.expected);
    }
    if (c.fail_if_exists) {
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a"});
    } else {
      EXPECT_EQ(Read(dir.File("b")), "old");
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a", "b"}));
    }
    // The same copy must now work, which shows that the failed attempt left nothing behind that
    // blocks a later one.
    EXPECT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("b").c_str(), c.fail_if_exists), kTrue);
    EXPECT_EQ(Read(dir.File("b")), "new bytes");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a", "b"}));
  }
}

// Replaced, a link at the target goes; what it pointed to is never written.
TEST(CopyFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  TempFolder dir;
  Write(dir.File("a"), "new");
  Write(dir.File("elsewhere"), "theirs");
  std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("b"));
  ASSERT_EQ(CopyFileW(dir.Wide("a").c_str(), dir.Wide("b").c_str(), kFalse), kTrue);
  // This check looks at the link itself, whereas Read follows it. Had the copy gone through the
  // link, "b" would still read "new", so only this line and the one on "elsewhere" tell the two
  // apart.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("b")));
  EXPECT_EQ(Read(dir.File("b")), "new");
  EXPECT_EQ(Read(dir.File("elsewhere")), "theirs");
}

}  // namespace
}  // namespace win32
