#include "win32/files/pending_file_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "win32/files/files.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"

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

// With nothing listed, a look at the list and a host start write nothing:
// no key is made for them.
TEST(PendingFileOperationsTest, LookingAtAnEmptyListMakesNoKey) {
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride registry(store);
  ScopedBootId boot(u"boot-1");
  EXPECT_TRUE(PendingFileOperations().empty());
  EXPECT_TRUE(PendingDeletions().empty());
  EXPECT_EQ(RunPendingFileOperations(), 0u);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ, &key), kRegErrorFileNotFound);
  if (key != nullptr) RegCloseKey(key);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PendingFileOperationsTest, MovesAndDeletionsRunInTheOrderListedAndAMoveNeverReplaces) {
  TempFolder dir;
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride registry(store);
  oru::test::WriteFileBytes(dir.File("product.dll"), {'o', 'l', 'd'});
  oru::test::WriteFileBytes(dir.File("copy.dll"), {'n', 'e', 'w'});
  oru::test::WriteFileBytes(dir.File("kept.dll"), {'k', 'e', 'p', 't'});
  oru::test::WriteFileBytes(dir.File("other.dll"), {'o', 't', 'h'});
  {
    ScopedBootId boot(u"boot-1");
    // Deleting first makes room for the move that follows.
    ASSERT_EQ(ListForDeletionAtBoot(dir.Wide("product.dll").c_str()), 0u);
    ASSERT_EQ(ListForMoveAtBoot(dir.Wide("copy.dll").c_str(), dir.Wide("product.dll").c_str()), 0u);
    // The new path exists: skipped, both files stay.
    ASSERT_EQ(ListForMoveAtBoot(dir.Wide("other.dll").c_str(), dir.Wide("kept.dll").c_str()), 0u);
    // The source is gone by then: skipped.
    ASSERT_EQ(ListForMoveAtBoot(dir.Wide("missing.dll").c_str(), dir.Wide("made.dll").c_str()), 0u);
    EXPECT_EQ(ListForMoveAtBoot(dir.Wide("copy.dll").c_str(), nullptr), kErrorInvalidParameter);
    const std::vector<PendingFileOperation> listed = PendingFileOperations();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_TRUE(listed[0].target.empty());
    EXPECT_NE(listed[1].target.find(u"product.dll"), std::u16string::npos);
    EXPECT_EQ(PendingDeletions().size(), 1u);
    EXPECT_EQ(RunPendingFileOperations(), 0u);
    EXPECT_EQ(ReadText(dir.File("product.dll")), "old");
  }
  ScopedBootId boot(u"boot-2");
  EXPECT_EQ(RunPendingFileOperations(), 4u);
  EXPECT_EQ(ReadText(dir.File("product.dll")), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy.dll")));
  EXPECT_EQ(ReadText(dir.File("kept.dll")), "kept");
  EXPECT_EQ(ReadText(dir.File("other.dll")), "oth");
  EXPECT_FALSE(std::filesystem::exists(dir.File("made.dll")));
  EXPECT_TRUE(PendingFileOperations().empty());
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
  // A move: the new path in the same form as the second text of its pair.
  ASSERT_EQ(ListForMoveAtBoot(dir.Wide("y").c_str(), dir.Wide("z").c_str()), 0u);
  ASSERT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingOperationsValue, &type, &data), 0);
  text.clear();
  for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::string y = "\\??\\C:" + dir.File("y");
  std::string z = "\\??\\C:" + dir.File("z");
  for (std::string* path : {&y, &z}) {
    for (char& c : *path) c = c == '/' ? '\\' : c;
  }
  EXPECT_EQ(text, oru::test::Widen(full) + std::u16string(2, u'\0') + oru::test::Widen(y) + u'\0' +
                      oru::test::Widen(z) + std::u16string(2, u'\0'));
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
