#include "platform_utils/archive_entry_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doubles/temp_folder.h"

namespace archive_paths {
namespace {

TEST(ArchiveEntryPathTest, NamesArePlacedBelowTheDestinationOrRefused) {
  const struct {
    std::u16string destination;
    std::u16string name;
    bool rooted_allowed;
    bool colon_ends_folder;
    std::u16string path;  // empty: refused
  } cases[] = {
      {u"D:\\out", u"a/b.txt", false, false, u"D:\\out\\a\\b.txt"},
      {u"D:\\out\\", u"a\\b.txt", false, false, u"D:\\out\\a\\b.txt"},
      {u"D:\\out", u"dir/", false, false, u"D:\\out\\dir\\"},
      {u"D:\\out", u"./a//b", false, false, u"D:\\out\\a\\b"},
      {u"", u"a.txt", false, false, u"a.txt"},
      {u"C:", u"a.txt", true, true, u"C:a.txt"},
      {u"C:", u"a.txt", false, false, u"C:\\a.txt"},
      {u"D:\\out", u"/a.txt", true, false, u"D:\\out\\a.txt"},
      {u"D:\\out", u"/a.txt", false, false, u""},
      {u"D:\\out", u"\\a.txt", false, false, u""},
      {u"D:\\out", u"../a", true, false, u""},
      {u"D:\\out", u"a\\..\\..\\b", true, false, u""},
      {u"D:\\out", u"a/..", true, false, u""},
      {u"D:\\out", u"C:\\x", true, false, u""},
      {u"D:\\out", u"C:x", true, false, u""},
      {u"D:\\out", u"a/b:stream", true, false, u""},
      {u"D:\\out", u"", true, false, u""},
      {u"D:\\out", u"./", true, false, u""},
      {u"D:\\out", u"...", true, false, u"D:\\out\\..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    oru::string16_t out(u"unchanged");
    const bool made = MakeEntryPath(oru::string16_t(c.destination.c_str()), oru::string16_t(c.name.c_str()),
                                    EntryPathRules{c.rooted_allowed, c.colon_ends_folder}, out);
    EXPECT_EQ(made, !c.path.empty());
    EXPECT_EQ(std::u16string(out.c_str()), made ? c.path : u"unchanged");
  }
}

TEST(ArchiveEntryPathTest, NothingIsPlacedThroughALinkBelowTheDestination) {
  oru::test::TempFolder dir;
  oru::test::TempFolder outside;
  std::filesystem::create_directories(dir.File("real/deeper"));
  std::filesystem::create_directory_symlink(outside.path(), dir.File("real/link"));
  std::filesystem::create_symlink(outside.File("target"), dir.File("real/file_link"));
  // The destination itself may be a link: it is the caller's choice.
  std::filesystem::create_directory_symlink(dir.File("real"), dir.File("via"));
  const oru::string16_t destination(dir.Wide("via").c_str());
  const struct {
    const char16_t* name;
    bool made;
  } cases[] = {
      {u"deeper/new/f.txt", true}, {u"new/f.txt", true},       {u"link/f.txt", false},
      {u"link", false},            {u"file_link", false},       {u"deeper/../link/f", false},
  };
  for (const auto& c : cases) {
    oru::string16_t out;
    EXPECT_EQ(MakeEntryPath(destination, oru::string16_t(c.name), EntryPathRules{}, out), c.made)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

}  // namespace
}  // namespace archive_paths
