#include "win32/files/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  const mode_t m_previous;
};

TEST(FileReplaceTest, TheFileIsReplacedWholeKeepingItsModeOrMadeOwnerOnly) {
  for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    const ScopedUmask umask(mask);
    oru::test::TempFolder folder;
    const std::string path = folder.File("file");
    ASSERT_EQ(ReplaceFileAtomically(path, "new", 3), 0);
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(ModeOf(path), 0600u);

    ::chmod(path.c_str(), 0644);
    struct stat before{};
    ::stat(path.c_str(), &before);
    ASSERT_EQ(ReplaceFileAtomically(path, "newer", 5), 0);
    EXPECT_EQ(Read(path), "newer");
    EXPECT_EQ(ModeOf(path), 0644u);
    struct stat after{};
    ::stat(path.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old, never the old rewritten";
    EXPECT_EQ(Entries(folder.path()), 1u) << "no temporary left";
  }
}

TEST(FileReplaceTest, TemporariesAreNewFilesUnderNamesNoOneForesees) {
  oru::test::TempFolder folder;
  const std::string target = folder.File("hosts");
  int error = 0;
  const std::string a = WriteTemporaryBeside(target, "a", 1, 0600, &error);
  const std::string b = WriteTemporaryBeside(target, "b", 1, 0600, &error);
  const auto shaped = [&](const std::string& name) {
    if (name.size() != target.size() + 1 + 16 + 4 || name.compare(0, target.size() + 1, target + ".") != 0) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    return name.find_first_not_of("0123456789abcdef", target.size() + 1) == name.size() - 4;
  };
  EXPECT_TRUE(shaped(a)) << a;
  EXPECT_TRUE(shaped(b)) << b;
  EXPECT_NE(a, b);
  // A name taken, by a file or a link planted there, is never written through.
  const std::string planted = folder.File("planted");
  ASSERT_EQ(::symlink(folder.File("elsewhere").c_str(), planted.c_str()), 0);
  EXPECT_EQ(WriteNewFile(planted, "x", 1, 0600), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere")));
  EXPECT_EQ(WriteNewFile(a, "x", 1, 0600), EEXIST);
  EXPECT_EQ(Read(a), "a");
}

TEST(FileReplaceTest, ALinkInTheFilesPlaceIsReplacedNotFollowed) {
  oru::test::TempFolder folder;
  std::ofstream(folder.File("target")) << "kept";
  ASSERT_EQ(::symlink(folder.File("target").c_str(), folder.File("file").c_str()), 0);
  ASSERT_EQ(ReplaceFileAtomically(folder.File("file"), "new", 3), 0);
  EXPECT_EQ(Read(folder.File("target")), "kept");
  EXPECT_EQ(Read(folder.File("file")), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(folder.File("file")));
}

TEST(FileReplaceTest, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
  for (const char* call : {"WriteNewFile", "CommitReplace"}) {
    SCOPED_TRACE(call);
    oru::test::TempFolder folder;
    const std::string path = folder.File("file");
    std::ofstream(path) << "old";
    InjectCallFailureAfter(call, ENOSPC, 0, 1);
    EXPECT_EQ(ReplaceFileAtomically(path, "new", 3), ENOSPC);
    ClearCallFailures();
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(Entries(folder.path()), 1u);
  }
  oru::test::TempFolder folder;
  InjectCallFailureAfter("WriteNewFile", ENOSPC, 0, 1);
  EXPECT_EQ(ReplaceFileContentsW(oru::test::Widen(folder.File("file")).c_str(), "x", 1), 112u);
  ClearCallFailures();
  EXPECT_EQ(ReplaceFileContentsW(oru::test::Widen(folder.File("missing/file")).c_str(), "x", 1), 3u);
  EXPECT_EQ(ReplaceFileContentsW(nullptr, "x", 1), 87u);
}

}  // namespace
}  // namespace win32
