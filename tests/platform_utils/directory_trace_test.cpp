#include "platform_utils/directory_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"

namespace file_utils {
namespace {

using oru::test::MemoryTracer;
using oru::test::TempFolder;

// a.txt, link (to sub), sub/b.txt, sub/deeper/c.txt
void MakeTree(const TempFolder& dir) {
  oru::test::WriteFileBytes(dir.File("a.txt"), {1});
  std::filesystem::create_directories(dir.File("sub/deeper"));
  oru::test::WriteFileBytes(dir.File("sub/b.txt"), {1});
  oru::test::WriteFileBytes(dir.File("sub/deeper/c.txt"), {1});
  std::filesystem::create_directory_symlink(dir.File("sub"), dir.File("link"));
}

std::vector<std::string> Trace(const std::string& folder, uint32_t depth) {
  MemoryTracer tracer;
  TraceDirectoryContents(&tracer, oru::string16_t(oru::test::Widen(folder).c_str()), depth);
  return tracer.Texts();
}

TEST(DirectoryTraceTest, DepthZeroAndOneListOnlyTheRoot) {
  TempFolder dir;
  MakeTree(dir);
  const std::string root = dir.path();
  const std::vector<std::string> expected{
      "Directory " + root + " content is",
      root + "\\.",
      root + "\\..",
      root + "\\a.txt",
      root + "\\link",
      root + "\\sub",
      "Total 5 items in " + root,
  };
  EXPECT_EQ(Trace(root, 0), expected);
  EXPECT_EQ(Trace(root, 1), expected);
}

TEST(DirectoryTraceTest, EnteredFoldersShowTheirDotsAndLinksAreNeverEntered) {
  TempFolder dir;
  MakeTree(dir);
  const std::string root = dir.path();
  const std::vector<std::string> expected{
      "Directory " + root + " content is",
      root + "\\.",
      root + "\\..",
      root + "\\a.txt",
      root + "\\link",
      root + "\\sub\\.",
      root + "\\sub\\..",
      root + "\\sub\\b.txt",
      root + "\\sub\\deeper",
      "Total 8 items in " + root,
  };
  EXPECT_EQ(Trace(root, 2), expected);
  const std::vector<std::string> deep = Trace(root, 10);
  EXPECT_EQ(deep.back(), "Total 10 items in " + root);
  EXPECT_EQ(std::count(deep.begin(), deep.end(), root + "\\sub\\deeper\\c.txt"), 1);
}

TEST(DirectoryTraceTest, AFolderThatCannotBeOpenedEndsWithTheFailure) {
  TempFolder dir;
  const std::string missing = dir.File("missing");
  EXPECT_EQ(Trace(missing, 3), (std::vector<std::string>{"Directory " + missing + " content is",
                                                         "Enumeration failed, res = 0x80010103"}));
  MemoryTracer tracer;
  TraceDirectoryContents(&tracer, oru::string16_t(dir.Wide("missing").c_str()), 3);
  EXPECT_EQ(tracer.Lines().back().level, 300u);
  TraceDirectoryContents(nullptr, oru::string16_t(dir.Wide().c_str()), 3);
}

TEST(DirectoryTraceTest, NameAndKindFilters) {
  oru::vector_t<oru::string16_t> patterns;
  patterns.push_back(oru::string16_t(u"*.dmp"));
  patterns.push_back(oru::string16_t(u"report?.txt"));
  EXPECT_TRUE(MatchesAnyPattern(oru::string16_t(u"A.DMP"), patterns));
  EXPECT_TRUE(MatchesAnyPattern(oru::string16_t(u"report1.txt"), patterns));
  EXPECT_FALSE(MatchesAnyPattern(oru::string16_t(u"report12.txt"), patterns));
  EXPECT_FALSE(MatchesAnyPattern(oru::string16_t(u"a.dmp"), oru::vector_t<oru::string16_t>()));

  const struct {
    uint32_t attributes;
    uint32_t flags;
    bool passes;
  } cases[] = {
      {0x80, 1, true},  {0x20, 1, true},  {0x10, 1, false}, {0x400, 1, false}, {0x10, 2, true},
      {0x410, 2, false}, {0x80, 2, false}, {0x80, 3, true},  {0x10, 3, true},   {0x410, 3, false},
      {0x400, 3, false}, {0x80, 0, false},
  };
  for (const auto& c : cases) {
    ::win32::WIN32_FIND_DATAW data{};
    data.dwFileAttributes = c.attributes;
    EXPECT_EQ(PassesKindFilter(data, c.flags), c.passes) << c.attributes << " " << c.flags;
  }
}

}  // namespace
}  // namespace file_utils
