#include "data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doubles/temp_folder.h"

namespace ztr_app {
namespace {

using oru::test::TempFolder;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(DataFolderTest, FoldersMadeAreTheOwnersAloneWhateverTheUmask) {
  TempFolder base;
  const mode_t old = ::umask(0277);  // would leave 0500
  std::string error;
  const auto made = PrepareDataFolder(base.File("a/b/ztr"), &error);
  ::umask(old);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(*made, std::filesystem::canonical(base.path()).string() + "/a/b/ztr");
  for (const char* path : {"a", "a/b", "a/b/ztr"}) EXPECT_EQ(ModeOf(base.File(path)), 0700u) << path;
}

TEST(DataFolderTest, AnExistingFolderIsResolvedAndNeverChanged) {
  TempFolder base;
  ASSERT_EQ(::mkdir(base.File("kept").c_str(), 0750), 0);
  ASSERT_EQ(::chmod(base.File("kept").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("kept", base.File("link").c_str()), 0);
  std::string error;
  const auto resolved = PrepareDataFolder(base.File("link/."), &error);
  ASSERT_TRUE(resolved) << error;
  EXPECT_EQ(*resolved, std::filesystem::canonical(base.File("kept")).string());
  EXPECT_EQ(ModeOf(base.File("kept")), 0750u);
}

TEST(DataFolderTest, Utf8IsCheckedStrictly) {
  EXPECT_TRUE(IsUtf8("/home/u/d\xc3\xa9j\xc3\xa0"));
  EXPECT_TRUE(IsUtf8(""));
  for (const char* bad : {"/tmp/\xff", "/tmp/\xc3", "/tmp/\xc0\xaf", "/tmp/\xed\xa0\x80", "/tmp/\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(IsUtf8(bad)) << bad;
  }
}

TEST(DataFolderTest, AFolderOfAnotherUserIsRefusedAndLeftAsItWas) {
  TempFolder base;
  const std::string path = base.File("theirs");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  if (::chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "only the superuser gives folders away";
  std::string error;
  EXPECT_FALSE(PrepareDataFolder(path, &error));
  EXPECT_EQ(error, "refusing the data folder " + path + ": it is owned by uid " + std::to_string(other) +
                       ", not by this user (uid " + std::to_string(::geteuid()) + ")");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, other);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace ztr_app
