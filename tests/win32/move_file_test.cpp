/*
 * Exercises moving, replacing and boot-time moving of files in a real temporary folder, checking
 * both the error reported and what the disk holds afterwards. Paths reach the calls as wide
 * strings, while the helpers write and read the same files through the standard library with
 * narrow ones. Scoped failures make a named call fail, and a registry held in memory takes the
 * operations listed for the next boot. A failed call must leave the files as they were, except
 * when the folder sync is refused, because the move has taken place by then.
 */
#include "win32/files/move_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/files/pending_file_operations.h"
#include "win32/processes/handles.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

// Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
// so the content is written out and no descriptor is left open when the next call looks at the
// file.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file is there.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MoveFileTest, MovesAFileAndAFolderToNewNames) {
  TempFolder dir;
  Write(dir.File("install.cfg"), "settings");
  ASSERT_EQ(MoveFileW(dir.Wide("install.cfg").c_str(), dir.Wide("install.cfg.imported").c_str()), kTrue);
  EXPECT_FALSE(std::filesystem::exists(dir.File("install.cfg")));
  EXPECT_EQ(Read(dir.File("install.cfg.imported")), "settings");

  // A folder moves with its contents, which is seen by reading the inner file through the new
  // name.
  std::filesystem::create_directory(dir.File("old"));
  Write(dir.File("old/inside"), "x");
  // Backslashes separate as slashes do.
  const std::u16string from = dir.Wide() + u"\\old";
  ASSERT_EQ(MoveFileW(from.c_str(), dir.Wide("new").c_str()), kTrue);
  EXPECT_EQ(Read(dir.File("new/inside")), "x");
}

TEST(MoveFileTest, FailuresLeaveBothPathsAlone) {
  TempFolder dir;
  Write(dir.File("a"), "first");
  Write(dir.File("b"), "second");
  std::filesystem::create_directory(dir.File("folder"));
  // All cases run on one folder, which works because none of them may change it. They also fix
  // which error wins: a missing last part of the source is file-not-found, while a missing parent
  // on either side is path-not-found.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    DWORD error;
  } cases[] = {
      {"the new name exists", "a", "b", kErrorAlreadyExists},
      {"a folder is there", "a", "folder", kErrorAlreadyExists},
      {"no source", "missing", "c", kErrorFileNotFound},
      {"no source folder", "nowhere/missing", "c", kErrorPathNotFound},
      {"no target folder", "a", "nowhere/c", kErrorPathNotFound},
      {"a folder into itself", "folder", "folder/inside", kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MoveFileW(dir.Wide(c.from).c_str(), dir.Wide(c.to).c_str()), kFalse);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Read(dir.File("a")), "first");
    EXPECT_EQ(Read(dir.File("b")), "second");
  }
  EXPECT_EQ(MoveFileW(nullptr, dir.Wide("c").c_str()), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(MoveFileTest, FailsOnDemand) {
  TempFolder dir;
  Write(dir.File("a"), "first");
  {
    // The injected failure must leave the source in place, since the same move succeeds after the
    // block.
    ScopedCallFailure failure("MoveFileW", kErrorAccessDenied, 1);
    EXPECT_EQ(MoveFileW(dir.Wide("a").c_str(), dir.Wide("c").c_str()), kFalse);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
  EXPECT_EQ(MoveFileW(dir.Wide("a").c_str(), dir.Wide("c").c_str()), kTrue);
}

// The sharing given here stays in force until the caller closes the handle, so a test can try
// moves against an open file.
HANDLE OpenShared(const TempFolder& dir, const char* name, DWORD share) {
  return CreateFileW(dir.Wide(name).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(MoveFileTest, ReplacingMovesOverAnExistingFile) {
  TempFolder dir;
  Write(dir.File("new"), "new content");
  Write(dir.File("old"), "old content");
  // The refused move comes first and has to leave its source alone, or the replacing move after it
  // would have nothing to move.
  EXPECT_EQ(MoveFileExW(dir.Wide("new").c_str(), dir.Wide("old").c_str(), 0), kFalse);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  ASSERT_EQ(MoveFileExW(dir.Wide("new").c_str(), dir.Wide("old").c_str(), MOVEFILE_REPLACE_EXISTING), kTrue);
  EXPECT_EQ(Read(dir.File("old")), "new content");
  EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
  std::filesystem::create_directory(dir.File("folder"));
  // The replace flag covers files only. A folder as the target gives access denied, not the
  // already-exists error of a move without the flag.
  EXPECT_EQ(MoveFileExW(dir.Wide("old").c_str(), dir.Wide("folder").c_str(), MOVEFILE_REPLACE_EXISTING), kFalse);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(MoveFileTest, AFileHeldWithoutDeleteSharingStays) {
  TempFolder dir;
  Write(dir.File("held"), "held");
  Write(dir.File("target"), "target");
  // Delete sharing is what decides: sharing reads, or reads and writes, does not let an open file
  // be renamed.
  const struct {
    const char* name;
    DWORD share;
    BOOL moved;
  } cases[] = {
      {"reading shared", FILE_SHARE_READ, kFalse},
      {"reading and writing shared", FILE_SHARE_READ | FILE_SHARE_WRITE, kFalse},
      {"deletion shared", FILE_SHARE_READ | FILE_SHARE_DELETE, kTrue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE file = OpenShared(dir, "held", c.share);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(MoveFileW(dir.Wide("held").c_str(), dir.Wide("moved").c_str()), c.moved);
    if (c.moved) {
      EXPECT_EQ(Read(dir.File("moved")), "held");
      // Moved back while the handle is still open, so each case starts from the same names
      // whatever the order of the table.
      ASSERT_EQ(MoveFileW(dir.Wide("moved").c_str(), dir.Wide("held").c_str()), kTrue);
    } else {
      // The error tells which side is held: a held source gives a sharing violation, a held target
      // gives access denied.
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
      EXPECT_EQ(MoveFileExW(dir.Wide("held").c_str(), dir.Wide("target").c_str(), MOVEFILE_REPLACE_EXISTING),
                kFalse);
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
      // Nor may it be replaced.
      EXPECT_EQ(MoveFileExW(dir.Wide("target").c_str(), dir.Wide("held").c_str(), MOVEFILE_REPLACE_EXISTING),
                kFalse);
      EXPECT_EQ(GetLastError(), kErrorAccessDenied);
      EXPECT_EQ(Read(dir.File("held")), "held");
      EXPECT_EQ(Read(dir.File("target")), "target");
    }
    // The sharing limits end with the handle, so the next case meets only its own.
    CloseHandle(file);
  }
}

TEST(MoveFileTest, DelayUntilRebootOnlyListsTheDeletionOrTheMove) {
  TempFolder dir;
  // The pending operations are kept in the registry, so this store keeps them in memory, for this
  // test alone. It is declared before the override that refers to it and is therefore destroyed
  // after it.
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride registry(store);
  Write(dir.File("old"), "x");
  ASSERT_EQ(MoveFileExW(dir.Wide("old").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), kTrue);
  EXPECT_EQ(Read(dir.File("old")), "x");
  // Entries are listed as full Windows paths: the drive goes in front and slashes turn into
  // backslashes, so /tmp/d/old is expected as C:\tmp\d\old.
  std::string full = "C:" + dir.File("old");
  std::replace(full.begin(), full.end(), '/', '\\');
  EXPECT_EQ(PendingDeletions(), std::vector<std::u16string>{oru::test::Widen(full)});
  ASSERT_EQ(MoveFileExW(dir.Wide("old").c_str(), dir.Wide("new").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT), kTrue);
  EXPECT_EQ(Read(dir.File("old")), "x");
  EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
  std::string new_full = "C:" + dir.File("new");
  std::replace(new_full.begin(), new_full.end(), '/', '\\');
  // Entries pile up in the order of the calls. An empty second name marks a deletion, so
  // PendingDeletions gives only the first of these two.
  const std::vector<PendingFileOperation> listed{{oru::test::Widen(full), u""},
                                                 {oru::test::Widen(full), oru::test::Widen(new_full)}};
  EXPECT_EQ(PendingFileOperations(), listed);
  EXPECT_EQ(PendingDeletions(), std::vector<std::u16string>{oru::test::Widen(full)});
  // A boot-time move never replaces.
  EXPECT_EQ(MoveFileExW(dir.Wide("old").c_str(), dir.Wide("new").c_str(),
                        MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING),
            kFalse);
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
  // The refused combination must be turned down before anything is added to the list.
  EXPECT_EQ(PendingFileOperations(), listed);
  EXPECT_EQ(MoveFileExW(dir.Wide("old").c_str(), dir.Wide("new").c_str(), 0x10), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // A null target means deletion only together with the delay flag; an immediate move without a
  // target is a bad parameter.
  EXPECT_EQ(MoveFileExW(dir.Wide("old").c_str(), nullptr, 0), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  {
    ScopedCallFailure failure("MoveFileExW", kErrorAccessDenied, 1);
    EXPECT_EQ(MoveFileExW(dir.Wide("old").c_str(), dir.Wide("new").c_str(), 0), kFalse);
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
  // The operations listed above have not touched the file, so it can still be moved at once.
  EXPECT_EQ(MoveFileExW(dir.Wide("old").c_str(), dir.Wide("new").c_str(), 0), kTrue);
}

TEST(MoveFileTest, AReplacementTakesTheReplacedFilesNameModeAndOwner) {
  TempFolder dir;
  Write(dir.File("hosts"), "old");
  Write(dir.File("hosts.new"), "new");
  // The two modes differ so that the check can tell whose survives: the new bytes must end up
  // under the replaced file's 0644, not under their own 0600.
  std::filesystem::permissions(dir.File("hosts"), std::filesystem::perms(0644));
  std::filesystem::permissions(dir.File("hosts.new"), std::filesystem::perms(0600));
  ASSERT_EQ(ReplaceFileW(dir.Wide("hosts").c_str(), dir.Wide("hosts.new").c_str(), nullptr, 0, nullptr, nullptr),
            kTrue);
  EXPECT_EQ(Read(dir.File("hosts")), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.File("hosts.new")));
  EXPECT_EQ(std::filesystem::status(dir.File("hosts")).permissions(), std::filesystem::perms(0644));

  Write(dir.File("other"), "x");
  // The missing side decides the error: nothing to replace is file-not-found, while a missing
  // replacement has a code of its own.
  const struct {
    const char* name;
    std::string replaced;
    std::string replacement;
    DWORD error;
  } cases[] = {
      {"no replaced file", "absent", "other", kErrorFileNotFound},
      {"no replacement", "hosts", "absent", kErrorUnableToMoveReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(ReplaceFileW(dir.Wide(c.replaced).c_str(), dir.Wide(c.replacement).c_str(), nullptr, 0, nullptr,
                           nullptr),
              kFalse);
    EXPECT_EQ(GetLastError(), c.error);
  }
  {
    ScopedCallFailure failure("ReplaceFileW", 5, 1);
    EXPECT_EQ(ReplaceFileW(dir.Wide("hosts").c_str(), dir.Wide("other").c_str(), nullptr, 0, nullptr, nullptr),
              kFalse);
    EXPECT_EQ(GetLastError(), 5u);
  }
  // The two cases of the table and the injected failure must have left both files untouched.
  EXPECT_EQ(Read(dir.File("hosts")), "new");
  EXPECT_EQ(Read(dir.File("other")), "x");
}

// A move is answered once it lasts: the folder that holds the new name is
// synced, and a sync the storage refuses is the move's error (the file whole
// at its new name).
TEST(MoveFileTest, AMoveSyncsItsFolderBeforeItIsAnswered) {
  // Both the plain and the replacing move have to sync, so each is tried in a folder of its own.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "to a new name");
    TempFolder dir;
    Write(dir.File("update.part"), "setup bytes");
    if (replace) Write(dir.File("setup.exe"), "old");
    {
      ScopedCallFailure failure("SyncFolder", EIO, 1);
      EXPECT_EQ(MoveFileExW(dir.Wide("update.part").c_str(), dir.Wide("setup.exe").c_str(),
                            replace ? MOVEFILE_REPLACE_EXISTING : 0),
                kFalse);
      // The failure is injected as an errno value, EIO, and reaches the caller as Win32 error 31.
      EXPECT_EQ(GetLastError(), 31u);
    }
    // The sync comes after the rename, so this failure does not mean that nothing moved: a caller
    // that simply tries again finds its source gone.
    EXPECT_EQ(Read(dir.File("setup.exe")), "setup bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.File("update.part")));
    // A later move in the same folder goes through, so a refused sync leaves no lasting state
    // behind.
    Write(dir.File("again"), "again");
    EXPECT_EQ(MoveFileW(dir.Wide("again").c_str(), dir.Wide("moved").c_str()), kTrue);
    EXPECT_EQ(Read(dir.File("moved")), "again");
  }
  TempFolder dir;
  Write(dir.File("old"), "old");
  Write(dir.File("new"), "new");
  ScopedCallFailure failure("SyncFolder", EIO, 1);
  // ReplaceFileW keeps the same rule: it reports the failed sync although the new bytes already
  // stand under the old name.
  EXPECT_EQ(ReplaceFileW(dir.Wide("old").c_str(), dir.Wide("new").c_str(), nullptr, 0, nullptr, nullptr), kFalse);
  EXPECT_EQ(GetLastError(), 31u);
  EXPECT_EQ(Read(dir.File("old")), "new");
}

}  // namespace
}  // namespace win32
