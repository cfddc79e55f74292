/*
 * Checks folder listing at three levels: FolderEnumerator, which gives one name per call;
 * ListFolder, which gives full paths for one folder; and ListFolderTree, which walks subfolders.
 * Each test builds its tree in a temporary folder and compares whole result lists, so the order of
 * entries counts as much as their presence.
 */
#include "platform_utils/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/exception.h"

namespace file_utils {
namespace {

using oru::test::TempFolder;

PathList Patterns(std::initializer_list<const char16_t*> patterns) {
  PathList list;
  for (const char16_t* p : patterns) list.push_back(oru::string16_t(p));
  return list;
}

// Uses data and size, so a path with a wrong length or an embedded null would show up in the
// comparison.
std::vector<std::u16string> Texts(const PathList& paths) {
  std::vector<std::u16string> texts;
  for (const oru::string16_t& p : paths) texts.emplace_back(p.data(), p.size());
  return texts;
}

oru::string16_t Path(const std::u16string& text) { return oru::string16_t(text.c_str()); }

TEST(FileUtilsTest, ListFolderSkipsDotsAndFiltersByKindAndName) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("a.dmp"), {1});
  oru::test::WriteFileBytes(dir.File("b.txt"), {1});
  std::filesystem::create_directory(dir.File("c.dmp"));
  // A link to a folder that matches "*.dmp". It appears in none of the expected lists, neither as
  // a file nor as a folder.
  std::filesystem::create_directory_symlink(dir.File("c.dmp"), dir.File("d.dmp"));
  const std::u16string root = dir.Wide();
  // The pattern is in upper case and the file in lower case, so names match without regard to
  // case. The folder c.dmp matches by name too but is left out by its kind.
  EXPECT_EQ(Texts(ListFolder(Path(root), Patterns({u"*.DMP"}), kRegularFiles)),
            (std::vector<std::u16string>{root + u"\\a.dmp"}));
  EXPECT_EQ(Texts(ListFolder(Path(root), Patterns({u"*"}), kFolders)), (std::vector<std::u16string>{root + u"\\c.dmp"}));
  // One matching pattern is enough: b.txt comes in through "b.*" alone.
  EXPECT_EQ(Texts(ListFolder(Path(root), Patterns({u"*.dmp", u"b.*"}), kRegularFiles | kFolders)),
            (std::vector<std::u16string>{root + u"\\a.dmp", root + u"\\b.txt", root + u"\\c.dmp"}));
  // A root that already ends in a backslash does not get a second one.
  EXPECT_EQ(Texts(ListFolder(Path(root + u"\\"), Patterns({u"a*"}), kRegularFiles)),
            (std::vector<std::u16string>{root + u"\\a.dmp"}));
  std::filesystem::create_directory(dir.File("empty"));
  EXPECT_TRUE(ListFolder(Path(dir.Wide("empty")), Patterns({u"*"}), kRegularFiles | kFolders).empty());
}

TEST(FileUtilsTest, FolderEnumeratorOnAMissingFolderThrows) {
  TempFolder dir;
  try {
    FolderEnumerator entries(Path(dir.Wide("missing")), kRegularFiles);
    FAIL() << "no exception";
  } catch (const oru::RuntimeError& e) {
    // A missing folder is reported with a message of its own, while a path that is a file ends in
    // a failed result check.
    EXPECT_EQ(std::u16string(e.message().data(), e.message().size()), u"Folder does not exist");
  }
  oru::test::WriteFileBytes(dir.File("file"), {1});
  // A file is no folder to list.
  EXPECT_THROW(FolderEnumerator(Path(dir.Wide("file")), kRegularFiles), oru::CheckResultFailedException);
  FolderEnumerator entries(Path(dir.Wide()), kRegularFiles);
  oru::string16_t name(u"kept");
  // The only entry is "file", since the dot entries are skipped. Next overwrites the name it is
  // given.
  EXPECT_TRUE(entries.Next(Patterns({u"*"}), name));
  EXPECT_EQ(std::u16string(name.c_str()), u"file");
  EXPECT_FALSE(entries.Next(Patterns({u"*"}), name));
  // Asking again after the end keeps returning false and does not start over.
  EXPECT_FALSE(entries.Next(Patterns({u"*"}), name));
}

TEST(FileUtilsTest, ListFolderTreeGoesLevelByLevelAndNeverIntoLinks) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("a/deep"));
  std::filesystem::create_directories(dir.File("b"));
  std::filesystem::create_directories(dir.File("elsewhere"));
  for (const char* name : {"root.log", "a/one.log", "a/deep/two.log", "b/three.log", "b/skip.txt",
                           "elsewhere/linked.log", "z.log"}) {
    oru::test::WriteFileBytes(dir.File(name), {1});
  }
  // If the walk followed this link, linked.log would be listed a second time under b\junction.
  std::filesystem::create_directory_symlink(dir.File("elsewhere"), dir.File("b/junction"));
  // This link's name matches "*.LOG", yet links to files are left out as well.
  std::filesystem::create_symlink(dir.File("root.log"), dir.File("b/file_link.log"));
  // In the expected order the root's files come first, then those one level down by folder, then
  // a\deep. That is why two.log follows linked.log although its folder a sorts before elsewhere.
  const std::u16string root = dir.Wide();
  // The files of "elsewhere" come as that folder's own, never through the link.
  EXPECT_EQ(Texts(ListFolderTree(Path(root), Patterns({u"*.LOG"}))),
            (std::vector<std::u16string>{root + u"\\root.log", root + u"\\z.log", root + u"\\a\\one.log",
                                         root + u"\\b\\three.log", root + u"\\elsewhere\\linked.log",
                                         root + u"\\a\\deep\\two.log"}));
  EXPECT_THROW(ListFolderTree(Path(dir.Wide("missing")), Patterns({u"*"})), oru::CheckFailedException);
}

}  // namespace
}  // namespace file_utils
