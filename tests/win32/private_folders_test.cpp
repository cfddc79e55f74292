/*
 * Checks the rule that a folder for service data is used only if it is a real folder, owned by
 * this user and closed to everyone else. One test drives ReadyPrivateFolder directly with folders
 * in different conditions, another covers a missing runtime folder, and the last goes through a
 * mutex, a pipe and the installer's store to show that they apply the same rule. Refusals reach a
 * process-wide handler, which the fixture points at its own list so that folder, purpose and
 * reason can be compared.
 */
#include "win32/files/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/files/msi.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/named_pipes.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

struct Refusal {
  std::string folder;
  std::string purpose;
  std::string reason;
};

class PrivateFoldersTest : public ::testing::Test {
 protected:
  PrivateFoldersTest() {
    // The handler captures this and appends to m_refusals, so the destructor has to remove it
    // before the fixture goes away.
    SetFolderRefusalHandler([this](const std::string& folder, const std::string& purpose, const std::string& reason) {
      m_refusals.push_back({folder, purpose, reason});
    });
  }
  ~PrivateFoldersTest() override { SetFolderRefusalHandler(nullptr); }

  oru::test::TempFolder m_root;
  std::vector<Refusal> m_refusals;
};

mode_t ModeOf(const std::string& path) {
  // lstat looks at a link itself and not at its target. The mask 07777 keeps the sticky bit as
  // well as the permission bits, and 0 stands for a failed lookup.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(PrivateFoldersTest, AFolderIsMadeOwnerOnlyOrKeptOrRefusedWithItsCause) {
  // Giving a folder to another uid takes the superuser. For anyone else the "foreign" folder stays
  // their own, so that case then expects it to be ready.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;  // empty: ready
  } cases[] = {
      {"missing", [](const std::string&) {}, ""},
      {"own", [](const std::string& f) { std::filesystem::create_directory(f), ::chmod(f.c_str(), 0700); }, ""},
      {"group", [](const std::string& f) { std::filesystem::create_directory(f), ::chmod(f.c_str(), 0750); },
       "it is open to group or others (mode 0750)"},
      {"others", [](const std::string& f) { std::filesystem::create_directory(f), ::chmod(f.c_str(), 01777); },
       "it is open to group or others (mode 1777)"},
      {"link",
       [this](const std::string& f) {
         // The target is a proper 0700 folder, so the link is the only ground for refusal.
         std::filesystem::create_directory(m_root.File("elsewhere"));
         ::chmod(m_root.File("elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(m_root.File("elsewhere"), f);
       },
       "it is a symbolic link"},
      {"file", [](const std::string& f) { std::ofstream(f) << "x"; }, "it is not a folder"},
      {"foreign",
       [root](const std::string& f) {
         std::filesystem::create_directory(f);
         ::chmod(f.c_str(), 0700);
         if (root) {
           EXPECT_EQ(::chown(f.c_str(), 4321, 4321), 0);
         }
       },
       root ? "it is owned by uid 4321, not by this user (uid 0)" : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is emptied for each case, because the count of exactly one refusal below is per
    // folder.
    m_refusals.clear();
    const std::string folder = m_root.File(c.name);
    c.make(folder);
    const DWORD result = ReadyPrivateFolder(folder, "named objects");
    if (*c.reason == '\0') {
      EXPECT_EQ(result, 0u);
      // A folder that was missing must end up with the same mode as the one that was 0700 from the
      // start.
      EXPECT_EQ(ModeOf(folder), 0700u);
      EXPECT_TRUE(m_refusals.empty());
    } else {
      EXPECT_EQ(result, kErrorAccessDenied);
      ASSERT_EQ(m_refusals.size(), 1u);
      EXPECT_EQ(m_refusals[0].folder, folder);
      EXPECT_EQ(m_refusals[0].purpose, "named objects");
      EXPECT_EQ(m_refusals[0].reason, c.reason);
      // Told once, refused at every use.
      EXPECT_EQ(ReadyPrivateFolder(folder, "named objects"), kErrorAccessDenied);
      EXPECT_EQ(m_refusals.size(), 1u);
    }
  }
}

TEST_F(PrivateFoldersTest, WithoutAFolderSetOrARuntimeFolderNothingIsMadeInASharedOne) {
  // The value is copied into a string, because the pointer from getenv may not survive the changes
  // to the environment below.
  const std::string previous = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(RuntimeFolder("ztr-pipes"), "");
  // The empty name is passed on as it is; it is refused with a reason of its own and reported like
  // a bad folder.
  EXPECT_EQ(ReadyPrivateFolder(RuntimeFolder("ztr-pipes"), "pipes"), kErrorAccessDenied);
  ASSERT_EQ(m_refusals.size(), 1u);
  EXPECT_EQ(m_refusals[0].reason, "no folder is set and $XDG_RUNTIME_DIR names none");
  ::setenv("XDG_RUNTIME_DIR", m_root.path().c_str(), 1);
  EXPECT_EQ(RuntimeFolder("ztr-pipes"), m_root.File("ztr-pipes"));
  if (!previous.empty()) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

// A folder another account made first holds no named object, pipe or
// installer record of the service: each is refused with error 5 and named.
TEST_F(PrivateFoldersTest, NamedObjectsPipesAndTheInstallersStoreRefuseAFolderOpenToOthers) {
  const std::string objects = m_root.File("objects");
  const std::string pipes = m_root.File("pipes");
  const std::string store = m_root.File("store");
  // The umask can take bits away when a folder is created, so the mode is set separately to get
  // exactly 0777.
  for (const std::string& folder : {objects, pipes, store}) {
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
  }
  SetNamedObjectFolder(objects);
  // Clearing the last error first makes sure that the code read below comes from the mutex call.
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, kFalse, "ztr-private-folders-test"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  SetNamedObjectFolder("");

  ::setenv("ZTR_PIPE_FOLDER", pipes.c_str(), 1);
  EXPECT_EQ(CreateNamedPipeW(u"\\\\.\\pipe\\ztr-private-folders-test", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  ::unsetenv("ZTR_PIPE_FOLDER");

  SetInstallerStoreFolder(store);
  // A braced GUID has 38 characters, and the terminator makes 39.
  char16_t patch[39] = {};
  EXPECT_NE(MsiEnumPatchesW(u"{00000000-0000-0000-0000-000000000000}", 0, patch, nullptr, nullptr), 0u);
  SetInstallerStoreFolder("");

  // The refusals arrive in the order of the three calls, which lets each be checked by its index.
  ASSERT_EQ(m_refusals.size(), 3u);
  EXPECT_EQ(m_refusals[0].folder, objects);
  EXPECT_EQ(m_refusals[0].purpose, "named objects");
  EXPECT_EQ(m_refusals[1].folder, pipes);
  EXPECT_EQ(m_refusals[1].purpose, "pipes");
  EXPECT_EQ(m_refusals[2].folder, store);
  EXPECT_EQ(m_refusals[2].purpose, "the installer's store");
  for (const Refusal& refusal : m_refusals) EXPECT_EQ(refusal.reason, "it is open to group or others (mode 0777)");
  // A refused folder must also stay untouched, with no file of an object, pipe or record left in
  // it.
  for (const std::string& folder : {objects, pipes, store}) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

}  // namespace
}  // namespace win32
