/*
 * Runs Win32FileStream and CreateFileReplacingInUse against real files in a temporary folder, with
 * call failures, registry and boot identity simulated. The stream makes missing folders before it
 * creates a file and releases its handle through a FileHandleCloser. The replacing function moves
 * a file in use aside under a temporary name, creates the new one in its place and leaves the old
 * copy to be deleted at the next boot. The last tests check that a replacement that fails changes
 * nothing in the folder.
 */
#include "platform_utils/cabinet/win32_file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/win32_result.h"
#include "win32/files/pending_file_operations.h"
#include "win32/processes/handles.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"

namespace cabinet {
namespace {

using oru::test::TempFolder;

oru::string16_t W(const std::u16string& text) { return oru::string16_t(text.c_str()); }

std::string Read(const std::string& path) {
  const std::vector<uint8_t> bytes = oru::test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Sorted because directory_iterator gives entries in no fixed order, and the tests compare whole
// lists.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Closes the handle as well as counting, so the file is really released and can be read back
// afterwards.
class CountingCloser : public FileHandleCloser {
 public:
  void Close(::win32::HANDLE file) override {
    ++closed;
    ::win32::CloseHandle(file);
  }
  int closed = 0;
};

TEST(Win32FileStreamTest, CreatingMakesTheMissingFoldersFirst) {
  TempFolder dir;
  auto closer = std::make_shared<CountingCloser>();
  {
    Win32FileStream stream(closer);
    // Mixes both kinds of separator; neither "a" nor "b" exists, so both must be made before the
    // file.
    ASSERT_EQ(stream.Open(W(dir.Wide() + u"\\a\\b/c.txt"), ::win32::GENERIC_WRITE | ::win32::GENERIC_READ,
                          ::win32::CREATE_NEW),
              0u);
    uint32_t n = 0;
    EXPECT_EQ(stream.Write("hello", 5, &n), 0u);
    EXPECT_EQ(n, 5u);
    uint32_t position = 0;
    EXPECT_EQ(stream.Seek(1, kSeekStart, &position), 0u);
    EXPECT_EQ(position, 1u);
    char buffer[8] = {};
    // Asks for 8 bytes from position 1 of "hello" and gets the 4 that are left.
    EXPECT_EQ(stream.Read(buffer, 8, &n), 0u);
    EXPECT_EQ(std::string(buffer, n), "ello");
    // The read left the position at 5, so this seek aims at -4, before the start of the file.
    EXPECT_EQ(stream.Seek(-9, kSeekCurrent, &position), ::win32::kErrorNegativeSeek);
  }
  // The stream has left its scope, and its one handle must have gone through the closer exactly
  // once.
  EXPECT_EQ(closer->closed, 1);
  EXPECT_EQ(Read(dir.File("a/b/c.txt")), "hello");

  // A stream also opens files when it is given no closer.
  Win32FileStream existing(nullptr);
  EXPECT_EQ(existing.Open(W(dir.Wide("a/b/c.txt")), ::win32::GENERIC_READ, ::win32::OPEN_EXISTING), 0u);
  Win32FileStream missing(nullptr);
  EXPECT_EQ(missing.Open(W(dir.Wide("none.txt")), ::win32::GENERIC_READ, ::win32::OPEN_EXISTING),
            ::win32::kErrorFileNotFound);
}

TEST(Win32FileStreamTest, AFolderThatCannotBeMadeGivesItsCodeWithTheFolderBit) {
  TempFolder dir;
  // A plain file takes the name that the path needs for a folder, so making the folder fails with
  // "already exists".
  oru::test::WriteFileBytes(dir.File("file"), {1});
  Win32FileStream stream(nullptr);
  const uint32_t error = stream.Open(W(dir.Wide("file/sub/x.txt")), ::win32::GENERIC_WRITE, ::win32::CREATE_ALWAYS);
  // A folder failure comes back as a result code with an extra bit set, which tells it apart from
  // a failure to open the file itself; that one is a bare Win32 code, as for none.txt above.
  EXPECT_EQ(error, static_cast<uint32_t>(oru::windows::ResultFromWin32Error(::win32::kErrorAlreadyExists)) |
                       kFolderFailureBit);
  ::win32::ScopedCallFailure failure("CreateDirectoryW", 5);
  Win32FileStream refused(nullptr);
  EXPECT_EQ(refused.Open(W(dir.Wide("new/x.txt")), ::win32::GENERIC_WRITE, ::win32::CREATE_ALWAYS),
            static_cast<uint32_t>(oru::windows::ResultFromWin32Error(5)) | kFolderFailureBit);
}

TEST(Win32FileStreamTest, AFileInUseIsReplacedAndItsOldCopyGoesAtTheNextBoot) {
  TempFolder dir;
  ::win32::MemoryRegistryStore registry;
  ::win32::ScopedRegistryStoreOverride registry_override(registry);
  oru::test::WriteFileBytes(dir.File("target.dll"), {'o', 'l', 'd'});
  // Sharing deletion is what lets another caller rename the file while this handle is open. The
  // next test leaves the flag out and gets a refusal.
  const ::win32::HANDLE held =
      ::win32::CreateFileW(dir.Wide("target.dll").c_str(), ::win32::GENERIC_READ,
                           ::win32::FILE_SHARE_READ | ::win32::FILE_SHARE_DELETE, nullptr, ::win32::OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  {
    ::win32::ScopedBootId boot(u"first boot");
    ::win32::HANDLE file = ::win32::INVALID_HANDLE_VALUE;
    // The boot identity is in force during this call, as the deletion it registers belongs to that
    // boot.
    ASSERT_EQ(CreateFileReplacingInUse(W(dir.Wide()), W(u"target.dll"), ::win32::GENERIC_WRITE, &file), 0u);
    ::win32::DWORD written = 0;
    ::win32::WriteFile(file, "new", 3, &written, nullptr);
    ::win32::CloseHandle(file);
  }
  EXPECT_EQ(Read(dir.File("target.dll")), "new");
  const std::vector<std::string> names = Entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // The temporary name is not known beforehand and may sort before or after target.dll.
  const std::string moved = names[0] == "target.dll" ? names[1] : names[0];
  EXPECT_EQ(moved.substr(moved.size() - 4), ".tmp");
  EXPECT_EQ(Read(dir.File(moved)), "old");
  // The old copy is still what the holder reads.
  char buffer[4] = {};
  ::win32::DWORD read = 0;
  // An open handle follows the file, not its name, so the move does not disturb the holder.
  ASSERT_TRUE(::win32::ReadFile(held, buffer, 3, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "old");
  ::win32::CloseHandle(held);
  // Windows keeps deletions delayed until a boot in the registry; the in-memory store installed
  // above holds this test's list.
  const std::vector<std::u16string> pending = ::win32::PendingDeletions();
  ASSERT_EQ(pending.size(), 1u);
  // Only the end of the entry is compared, because a full path precedes the name.
  EXPECT_EQ(pending[0].substr(pending[0].size() - moved.size()), oru::test::Widen(moved));
  {
    ::win32::ScopedBootId boot(u"first boot");
    // Still the boot in which the deletion was registered, so nothing is due and the old copy
    // stays.
    EXPECT_EQ(::win32::RunPendingFileOperations(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.File(moved)));
  }
  ::win32::ScopedBootId boot(u"second boot");
  // A new boot identity makes the one deletion due, and only the new file remains.
  EXPECT_EQ(::win32::RunPendingFileOperations(), 1u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target.dll"});
}

TEST(Win32FileStreamTest, AFileInUseWithoutDeleteSharingStays) {
  TempFolder dir;
  ::win32::MemoryRegistryStore registry;
  ::win32::ScopedRegistryStoreOverride registry_override(registry);
  oru::test::WriteFileBytes(dir.File("target.dll"), {'o', 'l', 'd'});
  // Without FILE_SHARE_DELETE Windows refuses to rename the file while it is open, so it cannot be
  // moved aside.
  const ::win32::HANDLE held = ::win32::CreateFileW(dir.Wide("target.dll").c_str(), ::win32::GENERIC_READ,
                                                    ::win32::FILE_SHARE_READ, nullptr, ::win32::OPEN_EXISTING, 0,
                                                    nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  ::win32::HANDLE file = ::win32::INVALID_HANDLE_VALUE;
  EXPECT_EQ(CreateFileReplacingInUse(W(dir.Wide()), W(u"target.dll"), ::win32::GENERIC_WRITE, &file),
            kErrorSharingViolation);
  // The out handle keeps the value it had before the call.
  EXPECT_EQ(file, ::win32::INVALID_HANDLE_VALUE);
  ::win32::CloseHandle(held);
  EXPECT_EQ(Read(dir.File("target.dll")), "old");
  // Nothing is left beside it, nothing waits for a boot.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target.dll"});
  EXPECT_TRUE(::win32::PendingDeletions().empty());
}

TEST(Win32FileStreamTest, NoTemporaryNameLeavesTheFileInUseAsItWas) {
  TempFolder dir;
  oru::test::WriteFileBytes(dir.File("target.dll"), {'o', 'l', 'd'});
  const ::win32::HANDLE held =
      ::win32::CreateFileW(dir.Wide("target.dll").c_str(), ::win32::GENERIC_READ,
                           ::win32::FILE_SHARE_READ | ::win32::FILE_SHARE_DELETE, nullptr, ::win32::OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(held, ::win32::INVALID_HANDLE_VALUE);
  ::win32::ScopedCallFailure failure("GetTempFileNameW", 5);
  ::win32::HANDLE file = ::win32::INVALID_HANDLE_VALUE;
  // The code of the failed name request comes back as it is, not the sharing violation that made a
  // temporary name necessary.
  EXPECT_EQ(CreateFileReplacingInUse(W(dir.Wide()), W(u"target.dll"), ::win32::GENERIC_WRITE, &file), 5u);
  ::win32::CloseHandle(held);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target.dll"});
  EXPECT_EQ(Read(dir.File("target.dll")), "old");
}

}  // namespace
}  // namespace cabinet
