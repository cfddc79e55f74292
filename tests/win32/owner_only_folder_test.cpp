#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/files/owner_only_folder.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using oru::test::Widen;

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class OwnerOnlyFolderTest : public ::testing::Test {
 protected:
  OwnerOnlyFolderTest() : m_previous_mask(::umask(002)) { std::filesystem::create_directory(m_data); }
  ~OwnerOnlyFolderTest() override { ::umask(m_previous_mask); }

  bool Create(const std::string& path, DWORD disposition) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }

  const mode_t m_previous_mask;
  oru::test::TempFolder m_root;
  const std::string m_data = m_root.File("data");
};

TEST_F(OwnerOnlyFolderTest, WhatIsMadeBelowItIsTheUsersAloneWhateverTheUmask) {
  {
    const ScopedOwnerOnlyFolder own(m_data);
    ASSERT_TRUE(Create(m_data + "/last_settings.xml", CREATE_ALWAYS));
    EXPECT_EQ(ModeOf(m_data + "/last_settings.xml"), 0600u);
    ASSERT_TRUE(CreateDirectoryW(Widen(m_data + "/sub").c_str(), nullptr));
    EXPECT_EQ(ModeOf(m_data + "/sub"), 0700u);
    ASSERT_TRUE(Create(m_data + "/sub/deeper", CREATE_NEW));
    EXPECT_EQ(ModeOf(m_data + "/sub/deeper"), 0600u);
    // Beside it, the umask's modes as before.
    ASSERT_TRUE(Create(m_root.File("beside"), CREATE_NEW));
    EXPECT_EQ(ModeOf(m_root.File("beside")), 0664u);
  }
  ASSERT_TRUE(Create(m_data + "/after", CREATE_NEW));
  EXPECT_EQ(ModeOf(m_data + "/after"), 0664u) << "only while the scope lives";
}

TEST_F(OwnerOnlyFolderTest, AFileThereIsNeverOpenedThroughALink) {
  std::ofstream(m_root.File("elsewhere")) << "kept";
  ASSERT_EQ(::symlink(m_root.File("elsewhere").c_str(), (m_data + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(m_root.File("made-through-the-link").c_str(), (m_data + "/dangling").c_str()), 0);
  const ScopedOwnerOnlyFolder own(m_data);
  for (const DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{CREATE_ALWAYS}, DWORD{OPEN_ALWAYS}}) {
    SCOPED_TRACE(disposition);
    SetLastError(0);
    EXPECT_FALSE(Create(m_data + "/link", disposition));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_FALSE(Create(m_data + "/dangling", disposition));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
  EXPECT_FALSE(std::filesystem::exists(m_root.File("made-through-the-link")));
  std::ifstream in(m_root.File("elsewhere"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace win32
