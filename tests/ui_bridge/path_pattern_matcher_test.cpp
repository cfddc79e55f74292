#include "ui_bridge/path_pattern_matcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "doubles/windows10_machine.h"
#include "runtime/result.h"
#include "win32/files/files.h"
#include "win32/processes/system_modules.h"
#include "win32/system/version.h"

namespace ui_bridge {
namespace {

using oru::test::TempFolder;

oru::result_t Match(const std::u16string& path, const std::u16string& pattern) {
  return PathPatternMatch(path.data(), path.size(), pattern.data(), pattern.size());
}

// Runs on Windows 10 of the given build, the module's version cache emptied
// before and after.
class PathPatternMatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    win32::ResetSystemVersion();
    oru::test::ResetSystemInfoCaches();
  }

  static void RunOnBuild(uint32_t build) {
    oru::test::ResetSystemInfoCaches();
    win32::RTL_OSVERSIONINFOEXW v{};
    v.dwMajorVersion = 10;
    v.dwBuildNumber = build;
    v.dwPlatformId = 2;
    v.wProductType = 1;
    win32::SetSystemVersion(v);
  }
};

TEST_F(PathPatternMatcherTest, OlderVariantMatchesWildcardsSeparatorsAndCase) {
  RunOnBuild(17092);
  const struct {
    const char16_t* path;
    const char16_t* pattern;
    oru::result_t result;
  } cases[] = {
      {u"", u"", 0},
      {u"", u"**", 0},
      {u"a", u"", 1},
      {u"a.exe", u"*", 0},
      {u"a\\b", u"*", 1},
      {u"a\\b", u"**", 0},
      {u"C:\\d\\x.exe", u"C:\\*\\x.exe", 0},
      {u"C:\\d\\e\\x.exe", u"C:\\*\\x.exe", 1},
      {u"C:\\d\\e\\x.exe", u"C:\\**\\x.exe", 0},
      {u"C:\\x.exe", u"C:\\**\\x.exe", 1},
      {u"x.exe", u"**\\x.exe", 1},
      {u"d\\x.exe", u"**\\x.exe", 0},
      {u"c:\\d\\a.exe", u"**?.exe", 0},
      {u"c:\\d\\.exe", u"**?.exe", 1},
      {u"c:\\d\\ab.exe", u"**??.exe", 0},
      {u"c:\\d\\b.exe", u"**??.exe", 1},
      {u"c:/dir/x.exe", u"C:\\DIR\\X.EXE", 0},
      {u"a\\b", u"a?b", 1},
      {u"axb", u"a?b", 0},
      // The path runs out while a literal is still to be matched, with a
      // star's resume point on the stack.
      {u"ab", u"*b?", 1},
      {u"abcb", u"*b", 0},
      {u"abcbd", u"*b", 1},
      {u"C:\\a\\b\\c.exe", u"C:\\**\\**\\c.exe", 0},
      {u"C:\\a\\c.exe", u"C:\\**\\**\\c.exe", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Match(c.path, c.pattern), c.result)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) << " ~ "
        << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
  }
}

TEST(PathPatternNormalizeTest, StarRunsBecomeOneStarOrOneMarker) {
  const std::u16string marker(1, kStarRunMarker);
  const struct {
    std::u16string pattern;
    std::u16string normalised;
  } cases[] = {
      {u"*?", u"?*"},
      {u"?*", u"?*"},
      {u"*?*", u"?*"},
      {u"**?", marker + u"?"},
      {u"?**", u"?" + marker},
      {u"***x", marker + u"x"},
      {u"*\\**", u"*\\" + marker},
      {u"a*b", u"a*b"},
      {u"**", marker},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathPatternNormalize(c.pattern), c.normalised);
  }
}

TEST(WideCharEqualsNoCaseTest, CaseAndSeparatorsMatch) {
  EXPECT_TRUE(WideCharEqualsNoCase(u'a', u'A'));
  EXPECT_TRUE(WideCharEqualsNoCase(u'A', u'a'));
  EXPECT_TRUE(WideCharEqualsNoCase(u'\\', u'/'));
  EXPECT_TRUE(WideCharEqualsNoCase(u'/', u'\\'));
  EXPECT_FALSE(WideCharEqualsNoCase(u'a', u'b'));
  EXPECT_FALSE(WideCharEqualsNoCase(u'?', u'\\'));
}

// Files in a temporary folder: a.exe, its hard link A.EXE, and the folder
// ab holding b.exe with its hard link B.exe.
class PathPatternIdentityTest : public PathPatternMatcherTest {
 protected:
  void SetUp() override {
    oru::test::WriteFileBytes(dir.File("a.exe"), {1, 2});
    std::filesystem::create_hard_link(dir.File("a.exe"), dir.File("A.EXE"));
    oru::test::WriteFileBytes(dir.File("c.exe"), {3});
    std::filesystem::create_directory(dir.File("ab"));
    oru::test::WriteFileBytes(dir.File("ab/b.exe"), {4});
    std::filesystem::create_hard_link(dir.File("ab/b.exe"), dir.File("ab/B.exe"));
  }

  TempFolder dir;
};

TEST_F(PathPatternIdentityTest, NewerVariantConfirmsADifferentSpellingThroughTheFileSystem) {
  RunOnBuild(17093);
  const std::u16string root = dir.Wide();
  const uint64_t before = win32::CreateFileCallCount();
  EXPECT_EQ(Match(root + u"/a.exe", u"**\\a.exe"), oru::sOk);
  EXPECT_EQ(win32::CreateFileCallCount(), before) << "the path's own spelling opens no file";

  // A.EXE is a hard link of a.exe: the same file.
  EXPECT_EQ(Match(root + u"/a.exe", u"**\\A.EXE"), oru::sOk);
  EXPECT_GT(win32::CreateFileCallCount(), before);
  // C.EXE names no file: no other way matches either.
  EXPECT_EQ(Match(root + u"/c.exe", u"**\\C.EXE"), oru::sFalse);
  // A missing path: its own information cannot be read.
  EXPECT_EQ(Match(root + u"/missing.exe", u"**\\MISSING.EXE"), oru::eFileNotFound);
  EXPECT_EQ(Match(root + u"/missing.exe", u"**\\missing.exe"), oru::sOk);
}

TEST_F(PathPatternIdentityTest, AnAbandonedWayLeavesNoLetterInTheCopy) {
  RunOnBuild(19045);
  // "B" first matches the "b" of the folder "ab", a way that fails at the
  // separator; the match found later must open ab/B.exe, not aB/B.exe.
  EXPECT_EQ(Match(dir.Wide() + u"/ab/b.exe", dir.Wide() + u"/**B.exe"), oru::sOk);
}

TEST_F(PathPatternIdentityTest, VersionChoosesTheVariant) {
  const std::u16string missing = dir.Wide() + u"/missing.exe";
  const struct {
    uint32_t major;
    uint32_t build;
    oru::result_t result;
  } cases[] = {
      {10, 17093, oru::eFileNotFound},
      {10, 17092, oru::sOk},
      {11, 22000, oru::sOk},
      {6, 17093, oru::sOk},
  };
  for (const auto& c : cases) {
    oru::test::ResetSystemInfoCaches();
    win32::RTL_OSVERSIONINFOEXW v{};
    v.dwMajorVersion = c.major;
    v.dwBuildNumber = c.build;
    v.dwPlatformId = 2;
    win32::SetSystemVersion(v);
    EXPECT_EQ(Match(missing, u"**\\MISSING.EXE"), c.result) << c.major << "." << c.build;
  }
  RunOnBuild(19045);
  oru::test::ResetSystemInfoCaches();
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
    EXPECT_EQ(Match(missing, u"**\\MISSING.EXE"), oru::sOk) << "an unreadable version chooses the older variant";
  }
}

}  // namespace
}  // namespace ui_bridge
