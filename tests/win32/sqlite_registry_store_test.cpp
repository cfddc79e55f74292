#include "win32/registry/sqlite_registry_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

const HKEY kCurrentUser = reinterpret_cast<HKEY>(static_cast<uintptr_t>(SqliteRegistry::kCurrentUser));

std::shared_ptr<SqliteRegistry> OpenIn(const TempFolder& folder) {
  DWORD error = 0;
  auto registry = SqliteRegistry::Open(folder.path(), &error);
  EXPECT_NE(registry, nullptr) << error;
  return registry;
}

std::vector<BYTE> Bytes(std::initializer_list<BYTE> bytes) { return std::vector<BYTE>(bytes); }

TEST(SqliteRegistryStoreTest, SetValueMakesThePathAndReadsBackTyped) {
  TempFolder folder;
  SqliteRegistryStore store(OpenIn(folder));

  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"Software\\Vendor"), kRegErrorFileNotFound);
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Product", u"Level", REG_DWORD,
                           Bytes({7, 0, 0, 0})),
            0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"software\\VENDOR"), 0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Product"), 0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u""), 0);

  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  ASSERT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\vendor\\product", u"level", &type, &data), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, Bytes({7, 0, 0, 0}));

  // Null outputs are allowed; a second set replaces type and data.
  EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Product", u"Level", nullptr, nullptr), 0);
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Product", u"Level", REG_BINARY, Bytes({1, 2, 3})),
            0);
  ASSERT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Product", u"Level", &type, &data), 0);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(data, Bytes({1, 2, 3}));

  // An empty value is a value.
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Empty", REG_BINARY, {}), 0);
  data = Bytes({9});
  ASSERT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Empty", &type, &data), 0);
  EXPECT_TRUE(data.empty());
}

TEST(SqliteRegistryStoreTest, MissingKeysAndValuesAnswerNotFound) {
  TempFolder folder;
  SqliteRegistryStore store(OpenIn(folder));
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\A", u"x", REG_DWORD, Bytes({1, 0, 0, 0})), 0);

  DWORD type = 77;
  std::vector<BYTE> data = Bytes({5});
  EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\B", u"x", &type, &data), kRegErrorFileNotFound);
  EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\A", u"y", &type, &data), kRegErrorFileNotFound);
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(data, Bytes({5}));
  // Roots are separate.
  EXPECT_EQ(store.OpenKey(kCurrentUser, u"Software\\A"), kRegErrorFileNotFound);
  // A handle that is no predefined root is refused, never taken for one.
  EXPECT_NE(store.OpenKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)), u"Software\\A"), 0);
  EXPECT_NE(store.SetValue(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)), u"X", u"x", REG_DWORD,
                           Bytes({1, 0, 0, 0})),
            0);
  // A path with an empty component is a bad argument.
  EXPECT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\\\A", u"x", REG_DWORD, Bytes({1, 0, 0, 0})),
            static_cast<LSTATUS>(SqliteRegistry::kErrorInvalidParameter));
}

TEST(SqliteRegistryStoreTest, ValuesSurviveANewDatabaseObject) {
  TempFolder folder;
  {
    SqliteRegistryStore store(OpenIn(folder));
    ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\Kept", u"v", REG_SZ, Bytes({'a', 0, 0, 0})), 0);
  }
  SqliteRegistryStore reopened(OpenIn(folder));
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  ASSERT_EQ(reopened.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\Kept", u"v", &type, &data), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(data, Bytes({'a', 0, 0, 0}));
}

TEST(SqliteRegistryStoreTest, ClearRemovesEveryRootsKeysAndValues) {
  TempFolder folder;
  SqliteRegistryStore store(OpenIn(folder));
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\A\\Deep", u"x", REG_DWORD, Bytes({1, 0, 0, 0})), 0);
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"System", u"x", REG_DWORD, Bytes({1, 0, 0, 0})), 0);
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"", u"OnRoot", REG_DWORD, Bytes({1, 0, 0, 0})), 0);
  ASSERT_EQ(store.SetValue(kCurrentUser, u"Software\\B", u"y", REG_DWORD, Bytes({2, 0, 0, 0})), 0);

  ASSERT_EQ(store.Clear(), 0);

  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"Software"), kRegErrorFileNotFound);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"System"), kRegErrorFileNotFound);
  EXPECT_EQ(store.OpenKey(kCurrentUser, u"Software"), kRegErrorFileNotFound);
  EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"", u"OnRoot", nullptr, nullptr), kRegErrorFileNotFound);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u""), 0);
  EXPECT_EQ(store.Clear(), 0);
  // Usable afterwards.
  EXPECT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"Software\\A", u"x", REG_DWORD, Bytes({3, 0, 0, 0})), 0);
}

TEST(SqliteRegistryStoreTest, TheRegistryCallsReadThroughItWhenInstalled) {
  TempFolder folder;
  SqliteRegistryStore store(OpenIn(folder));
  ScopedRegistryStoreOverride installed(store);
  SetRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Mode", 42);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key), 0);
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"Mode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(RegCloseKey(key), 0);

  // What went through the calls is in the database itself.
  SqliteRegistry::KeyId vendor = 0;
  ASSERT_EQ(store.registry()->OpenKey(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Software\\Vendor",
                                      &vendor),
            0u);
  SqliteRegistry::Value stored;
  ASSERT_EQ(store.registry()->GetValue(vendor, u"Mode", &stored), 0u);
  EXPECT_EQ(stored.type, REG_DWORD);

  ClearRegistry();
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key), kRegErrorFileNotFound);
}

TEST(SqliteRegistryStoreTest, FlushingAKeyWritesTheLogIntoTheDatabaseFile) {
  TempFolder folder;
  SqliteRegistryStore store(OpenIn(folder));
  ScopedRegistryStoreOverride installed(store);
  SetRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Mode", 42);
  const std::string log = folder.File("registry.db-wal");
  ASSERT_GT(std::filesystem::file_size(log), 0u) << "the write waits in the log";

  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 0);
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key), 0);
  EXPECT_EQ(RegFlushKey(key), 0) << "an open key flushes the same store";
  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234))), 6);
  {
    ScopedCallFailure refused("RegFlushKey", 1016, 1);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 1016);
  }
  // What the log held is the database file's now.
  SqliteRegistryStore reopened(OpenIn(folder));
  std::vector<BYTE> data;
  EXPECT_EQ(reopened.QueryValue(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Mode", nullptr, &data), 0);
  EXPECT_EQ(data, Bytes({42, 0, 0, 0}));
}

TEST(SqliteRegistryStoreTest, TheMemoryStoreHasNothingToFlush) {
  MemoryRegistryStore store;
  ScopedRegistryStoreOverride installed(store);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 0);
}

}  // namespace
}  // namespace win32
