#include "win32/pending_file_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/call_faults.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

TEST(PendingFileOperationsTest, AHostStartUnderANewBootIdRemovesTheListedFilesInOrder) {
  TempFolder dir;
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride registry(store);
  for (const char* name : {"first", "second", "later"}) oru::test::WriteFileBytes(dir.File(name), {1});
  {
    ScopedBootId boot(u"boot-1");
    ASSERT_EQ(ListForDeletionAtBoot(dir.Wide("first").c_str()), 0u);
    ASSERT_EQ(ListForDeletionAtBoot(dir.Wide("second").c_str()), 0u);
    ASSERT_EQ(PendingDeletions().size(), 2u);
    // Not under the boot they were listed in.
    EXPECT_EQ(RunPendingFileOperations(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.File("first")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("second")));
  }
  {
    ScopedBootId boot(u"boot-2");
    ASSERT_EQ(ListForDeletionAtBoot(dir.Wide("later").c_str()), 0u);
    // A file removed by hand meanwhile is no error.
    std::filesystem::remove(dir.File("second"));
    EXPECT_EQ(RunPendingFileOperations(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("first")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("later")));
    ASSERT_EQ(PendingDeletions().size(), 1u);
    EXPECT_EQ(RunPendingFileOperations(), 0u);
  }
  ScopedBootId boot(u"boot-3");
  EXPECT_EQ(RunPendingFileOperations(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("later")));
  EXPECT_TRUE(PendingDeletions().empty());
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingOperationsValue, &type, &data),
            kRegErrorFileNotFound);
}

TEST(PendingFileOperationsTest, TheListHasTheWindowsForm) {
  TempFolder dir;
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride registry(store);
  ScopedBootId boot(u"b");
  ASSERT_EQ(ListForDeletionAtBoot(dir.Wide("x").c_str()), 0u);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingOperationsValue, &type, &data), 0);
  EXPECT_EQ(type, REG_MULTI_SZ);
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::string full = "\\??\\C:" + dir.File("x");
  for (char& c : full) c = c == '/' ? '\\' : c;
  EXPECT_EQ(text, oru::test::Widen(full) + std::u16string(3, u'\0'));
}

TEST(PendingFileOperationsTest, FailuresToListAreReported) {
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride registry(store);
  EXPECT_EQ(ListForDeletionAtBoot(u"\\\\server\\share\\x"), kErrorBadNetPath);
  ScopedCallFailure failure("RegCreateKeyExW", kErrorAccessDenied, 1);
  EXPECT_EQ(ListForDeletionAtBoot(u"C:\\x"), kErrorAccessDenied);
  EXPECT_TRUE(PendingDeletions().empty());
}

TEST(PendingFileOperationsTest, TheBootIdIsTheKernelsUnlessATestSetsOne) {
  const std::u16string kernel = GetBootId();
  EXPECT_EQ(kernel.size(), 36u);
  {
    ScopedBootId boot(u"test-boot");
    EXPECT_EQ(GetBootId(), u"test-boot");
  }
  EXPECT_EQ(GetBootId(), kernel);
}

}  // namespace
}  // namespace win32
