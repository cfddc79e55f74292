/*
 * Drives shell links through their COM interfaces, and the common programs folder lookup, against
 * a drive C that is mapped to a temporary folder. A link file is written by a helper, loaded and
 * edited through COM, saved, and read back by another helper, so each side checks the other.
 * Injected call failures show what a refused call returns and what it leaves on disk. COM must be
 * initialised on the thread before a link can be created, and each success needs its own
 * CoUninitialize.
 */
#include "win32/files/shell_link.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/files/shell_folders.h"
#include "win32/system/call_faults.h"
#include "win32/system/wmi.h"

namespace win32 {
namespace {

// The destructor body runs before the members go, so COM is wound down while the drive mapping and
// its folder still exist. The drive is built from root.path() and so must stay declared after
// root.
class ShellLinkTest : public ::testing::Test {
 protected:
  ~ShellLinkTest() override {
    while (m_com-- > 0) CoUninitialize();
  }
  void Com() {
    // S_FALSE passes this check too and must be counted, since it also needs a CoUninitialize. A
    // failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    ++m_com;
  }
  IShellLinkW* NewLink() {
    void* raw = nullptr;
    // EXPECT lets the helper go on after a failure and return null, so callers check the pointer
    // before using it.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, 0x17, IID_IShellLinkW, &raw), 0);
    return static_cast<IShellLinkW*>(raw);
  }

  oru::test::TempFolder root;
  ScopedDriveRoot drive{u'C', root.path()};
  int m_com = 0;
};

TEST_F(ShellLinkTest, ApartmentInitialisationAnswersByTheThreadsState) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Two calls for the two successes; the refused change of mode added nothing to undo.
  CoUninitialize();
  CoUninitialize();
  {
    const ScopedCallFailure refused("CoInitializeEx", 0x80004005);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), static_cast<HRESULT>(0x80004005));
  }
  void* raw = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, 0x17, IID_IShellLinkW, &raw),
            static_cast<HRESULT>(0x800401F0))
      << "no COM on the thread";
}

TEST_F(ShellLinkTest, ALinkIsLoadedEditedAndSavedWithItsRawTarget) {
  Com();
  // With its drive prefix the target is longer than MAX_PATH (260), which makes the first GetPath
  // below fall short.
  const std::u16string target(300, u'a');
  ASSERT_EQ(WriteShellLinkFile(u"C:\\x.lnk", u"C:\\" + target, u"old"), 0u);
  IShellLinkW* link = NewLink();
  ASSERT_NE(link, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, &raw), 0);
  IPersistFile* file = static_cast<IPersistFile*>(raw);
  EXPECT_LT(file->Load(u"C:\\missing.lnk", STGM_READWRITE), 0);
  ASSERT_EQ(file->Load(u"C:\\x.lnk", STGM_READWRITE), 0);

  char16_t small[MAX_PATH];
  // 300 letters, 3 for the drive prefix and 1 for the terminator give 304, returned as a positive
  // HRESULT rather than an error.
  EXPECT_EQ(link->GetPath(small, MAX_PATH, nullptr, SLGP_RAWPATH), static_cast<HRESULT>(target.size() + 4))
      << "too short: the size needed";
  std::u16string big(target.size() + 4, u'\0');
  ASSERT_EQ(link->GetPath(big.data(), static_cast<int>(big.size()), nullptr, SLGP_RAWPATH), 0);
  // Going through c_str() drops the terminator that big holds as its last element.
  EXPECT_EQ(std::u16string(big.c_str()), u"C:\\" + target);

  ASSERT_EQ(link->SetPath(u"C:\\new target.exe"), 0);
  ASSERT_EQ(link->SetDescription(u"Beschreibung \u00e4"), 0);
  {
    const ScopedCallFailure refused("IPersistFile::Save", 0x80070005);
    EXPECT_EQ(file->Save(u"C:\\x.lnk", 1), static_cast<HRESULT>(0x80070005));
  }
  {
    // A storage that refuses the saved file's rename: the old shortcut stays whole.
    const ScopedCallFailure full("CommitReplace", ENOSPC, 1);
    EXPECT_LT(file->Save(u"C:\\x.lnk", 1), 0);
    std::u16string kept, kept_description;
    // The edits live in the link object alone until a save succeeds, so the file still names the
    // long target.
    ASSERT_EQ(ReadShellLinkFile(u"C:\\x.lnk", &kept, &kept_description), 0u);
    EXPECT_EQ(kept, u"C:\\" + target);
  }
  ASSERT_EQ(file->Save(u"C:\\x.lnk", 1), 0);
  std::u16string saved_target, saved_description;
  ASSERT_EQ(ReadShellLinkFile(u"C:\\x.lnk", &saved_target, &saved_description), 0u);
  EXPECT_EQ(saved_target, u"C:\\new target.exe");
  EXPECT_EQ(saved_description, u"Beschreibung \u00e4");
  // The two interface pointers each hold a reference, so both are released.
  file->Release();
  link->Release();
}

TEST(ShellFoldersTest, TheCommonProgramsFolderIsSettableAndFailsOnDemand) {
  char16_t path[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, path), 0);
  EXPECT_EQ(std::u16string(path), u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
  SetFolderPath(CSIDL_COMMON_PROGRAMS, u"D:\\Menu");
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, path), 0);
  EXPECT_EQ(std::u16string(path), u"D:\\Menu");
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x1A, nullptr, 0, path), static_cast<HRESULT>(0x80070057));
  {
    const ScopedCallFailure refused("SHGetFolderPathW", 0x80004005);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, path), static_cast<HRESULT>(0x80004005));
  }
  // The folder set above is kept outside this test, so it is put back for whichever test runs
  // next.
  ResetFolderPaths();
}

}  // namespace
}  // namespace win32
