#include "win32/registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/registry/sqlite_registry_store.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() { ClearRegistry(); }
  ~RegistryTest() override { ClearRegistry(); }
};

TEST_F(RegistryTest, OpensExistingKeysAndReadsTypedValues) {
  const char16_t* path = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key), 2);
  SetRegistryDword(HKEY_LOCAL_MACHINE, path, u"UBR", 3803);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\microsoft", 0, KEY_READ, &key), 0);  // parents exist
  EXPECT_EQ(RegCloseKey(key), 0);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);

  DWORD type = 0, value = 0, size = 2;
  EXPECT_EQ(RegQueryValueExW(key, u"ubr", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 234);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(RegQueryValueExW(key, u"UBR", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 3803u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 2);
  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegCloseKey(key), 6);
}

TEST_F(RegistryTest, TheEightBitFormsReadDwordsAndTextsByAsciiNames) {
  SetRegistryDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MorvaneLab", u"#NotLoadRasApi", 1);
  const std::u16string text = u"ab";
  std::vector<BYTE> data(reinterpret_cast<const BYTE*>(text.c_str()),
                         reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
  SetRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MorvaneLab", u"Text", REG_SZ, data);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MorvaneLab", 0, KEY_READ, &key), 0);
  DWORD type = 0, value = 0, size = sizeof(value);
  ASSERT_EQ(RegQueryValueExA(key, "#NotLoadRasApi", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  char narrow[8] = {};
  size = 1;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), 234);
  EXPECT_EQ(size, 3u);
  size = sizeof(narrow);
  ASSERT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), 0);
  EXPECT_EQ(std::string(narrow), "ab");
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), 2);
  {
    ScopedCallFailure failure("RegQueryValueExA", 5, 1);
    EXPECT_EQ(RegQueryValueExA(key, "#NotLoadRasApi", nullptr, &type, nullptr, &size), 5);
  }
  EXPECT_EQ(RegCloseKey(key), 0);
}

TEST_F(RegistryTest, MoreDataGivesTheNeededSizeAndTheType) {
  const std::u16string text = u"a value longer than what fits";
  std::vector<BYTE> data(reinterpret_cast<const BYTE*>(text.c_str()),
                         reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
  SetRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", u"Text", REG_SZ, data);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Test\\", 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
  BYTE buffer[8];
  DWORD type = 0;
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, buffer, &size), 234);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(type, REG_SZ);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(RegCloseKey(key), 0);
}

TEST_F(RegistryTest, BadArgumentsAndHandles) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr), 87);
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(uintptr_t{0x1234}), u"SOFTWARE", 0, KEY_READ, &key), 6);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key), 0);  // the root itself
  EXPECT_EQ(RegCloseKey(key), 0);
  DWORD size = 4;
  BYTE data[4];
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(uintptr_t{0x1234}), u"x", nullptr, nullptr, data, &size), 6);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"x", nullptr, nullptr, data, nullptr), 87);
}

// A store that records what the calls ask of it, over a memory store.
class RecordingStore final : public RegistryStore {
 public:
  LSTATUS OpenKey(HKEY root, const std::u16string& path) override {
    asked.push_back(u"open " + path);
    roots.push_back(root);
    return inner.OpenKey(root, path);
  }
  LSTATUS QueryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* type,
                     std::vector<BYTE>* data) override {
    asked.push_back(u"query " + path + u" " + name);
    roots.push_back(root);
    return inner.QueryValue(root, path, name, type, data);
  }
  LSTATUS SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                   const std::vector<BYTE>& data) override {
    asked.push_back(u"set " + path + u" " + name);
    roots.push_back(root);
    return inner.SetValue(root, path, name, type, data);
  }
  LSTATUS CreateKey(HKEY root, const std::u16string& path, bool* created) override {
    asked.push_back(u"create " + path);
    roots.push_back(root);
    return inner.CreateKey(root, path, created);
  }
  LSTATUS DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) override {
    asked.push_back(u"delete " + path + u" " + name);
    roots.push_back(root);
    return inner.DeleteValue(root, path, name);
  }
  LSTATUS EnumValue(HKEY root, const std::u16string& path, DWORD index, std::u16string* name, DWORD* type,
                    std::vector<BYTE>* data) override {
    asked.push_back(u"enum " + path);
    roots.push_back(root);
    return inner.EnumValue(root, path, index, name, type, data);
  }
  LSTATUS Clear() override {
    asked.push_back(u"clear");
    return inner.Clear();
  }

  MemoryRegistryStore inner;
  std::vector<std::u16string> asked;
  std::vector<HKEY> roots;
};

TEST_F(RegistryTest, TheCallsGoToTheInstalledStore) {
  RecordingStore store;
  {
    ScopedRegistryStoreOverride installed(store);
    EXPECT_EQ(&GetRegistryStore(), &store);
    SetRegistryDword(HKEY_LOCAL_MACHINE, u"Software\\Vendor", u"Count", 7);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key), 0);
    HKEY child = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key, u"Missing", 0, KEY_READ, &child), 2);
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(RegCloseKey(key), 0);
  }
  EXPECT_EQ(store.asked, (std::vector<std::u16string>{u"set Software\\Vendor Count", u"open Software\\Vendor",
                                                      u"open Software\\Vendor\\Missing",
                                                      u"query Software\\Vendor Count"}));
  EXPECT_EQ(store.roots, (std::vector<HKEY>(4, HKEY_LOCAL_MACHINE)));
  // The default store never saw the value.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, &key), 2);
}

// The write calls behave alike over the memory store and the database.
TEST(RegistryWriteTest, KeysAreCreatedValuesSetEnumeratedAndDeleted) {
  oru::test::TempFolder folder;
  MemoryRegistryStore memory;
  SqliteRegistryStore database(SqliteRegistry::Open(folder.path()));
  for (RegistryStore* store : {static_cast<RegistryStore*>(&memory), static_cast<RegistryStore*>(&database)}) {
    SCOPED_TRACE(store == &memory ? "memory" : "database");
    ScopedRegistryStoreOverride installed(*store);
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker\\Product", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, &disposition),
              0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\maker", 0, KEY_READ, &parent), 0);  // made on the way
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(parent, u"PRODUCT", 0, nullptr, 0, KEY_WRITE, nullptr, &again, &disposition), 0);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    const BYTE first[] = {1, 2, 3};
    const DWORD number = 9;
    EXPECT_EQ(RegSetValueExW(key, u"First", 0, REG_BINARY, first, sizeof first), 0);
    EXPECT_EQ(RegSetValueExW(again, u"Second", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number), 0);
    EXPECT_EQ(RegSetValueExW(key, u"Empty", 0, REG_NONE, nullptr, 0), 0);
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_BINARY, nullptr, 1), 87);

    std::vector<std::u16string> names;
    char16_t name[16];
    for (DWORD index = 0;; ++index) {
      DWORD chars = 16;
      BYTE data[8];
      DWORD size = sizeof data;
      DWORD type = 0;
      const LSTATUS status = RegEnumValueW(key, index, name, &chars, nullptr, &type, data, &size);
      if (status == kRegErrorNoMoreItems) break;
      ASSERT_EQ(status, 0);
      names.emplace_back(name, chars);
      if (names.back() == u"First") {
        EXPECT_EQ(type, REG_BINARY);
        EXPECT_EQ(std::vector<BYTE>(data, data + size), (std::vector<BYTE>{1, 2, 3}));
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Empty", u"First", u"Second"}));
    // No room for the name or the data.
    DWORD chars = 2;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), kRegErrorMoreData);
    EXPECT_EQ(RegEnumValueW(key, 0, nullptr, &chars, nullptr, nullptr, nullptr, nullptr), 87);

    EXPECT_EQ(RegDeleteValueW(key, u"first"), 0);
    EXPECT_EQ(RegDeleteValueW(key, u"First"), 2);
    EXPECT_EQ(RegQueryValueExW(again, u"First", nullptr, nullptr, nullptr, nullptr), 2);
    {
      ScopedCallFailure failing("RegSetValueExW", 1016);
      EXPECT_EQ(RegSetValueExW(key, u"First", 0, REG_BINARY, first, sizeof first), 1016);
    }
    EXPECT_EQ(RegQueryValueExW(key, u"First", nullptr, nullptr, nullptr, nullptr), 2);
    for (HKEY open : {key, parent, again}) EXPECT_EQ(RegCloseKey(open), 0);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, nullptr, 0, KEY_WRITE, nullptr, nullptr, nullptr), 87);
    EXPECT_EQ(RegSetValueExW(key, u"First", 0, REG_BINARY, first, sizeof first), 6);  // closed
  }
}

// Key deletion answers alike over the memory store and the database.
TEST(RegistryWriteTest, KeysWithoutSubKeysAreDeletedWithTheirValues) {
  oru::test::TempFolder folder;
  MemoryRegistryStore memory;
  SqliteRegistryStore database(SqliteRegistry::Open(folder.path()));
  for (RegistryStore* store : {static_cast<RegistryStore*>(&memory), static_cast<RegistryStore*>(&database)}) {
    SCOPED_TRACE(store == &memory ? "memory" : "database");
    ASSERT_EQ(store->SetValue(HKEY_LOCAL_MACHINE, u"A\\B\\C", u"V", REG_DWORD, {1, 0, 0, 0}), 0);
    struct Case {
      const char16_t* path;
      LSTATUS status;
    };
    const Case cases[] = {
        {u"", 5},            // a root
        {u"A\\B", 5},        // has a sub-key
        {u"a\\b\\c", 0},      // without regard to case
        {u"A\\B\\C", 2},      // gone
        {u"A\\Missing", 2},
        {u"A\\B", 0},        // no sub-key left
    };
    for (const Case& c : cases) {
      EXPECT_EQ(store->DeleteKey(HKEY_LOCAL_MACHINE, c.path), c.status)
          << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    EXPECT_EQ(store->QueryValue(HKEY_LOCAL_MACHINE, u"A\\B\\C", u"V", nullptr, nullptr), 2);
    EXPECT_EQ(store->OpenKey(HKEY_LOCAL_MACHINE, u"A"), 0);
    ScopedRegistryStoreOverride installed(*store);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A"), 0);
    EXPECT_EQ(store->OpenKey(HKEY_LOCAL_MACHINE, u"A"), 2);
  }
}

TEST(MemoryRegistryStoreTest, KeysAndValuesCompareWithoutCase) {
  MemoryRegistryStore store;
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u""), 0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"A"), 2);
  ASSERT_EQ(store.SetValue(HKEY_LOCAL_MACHINE, u"A\\b\\C", u"Name", REG_BINARY, {1, 2}), 0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"a"), 0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"A\\B"), 0);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"a\\B\\c", u"NAME", &type, &data), 0);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(data, (std::vector<BYTE>{1, 2}));
  EXPECT_EQ(store.QueryValue(HKEY_LOCAL_MACHINE, u"A\\B", u"Name", &type, &data), 2);
  EXPECT_EQ(store.Clear(), 0);
  EXPECT_EQ(store.OpenKey(HKEY_LOCAL_MACHINE, u"A"), 2);
}

// Whether the armed event was set (taking its signal).
bool Fired(HANDLE event) { return WaitForSingleObjectEx(event, 0, kFalse) == WAIT_OBJECT_0; }

TEST_F(RegistryTest, NotificationsFireOncePerArmingForWhatTheFilterAsks) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Soft\\Watched", 0, nullptr, 0, KEY_NOTIFY, nullptr, &key, nullptr),
            0);
  HANDLE event = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  struct Case {
    const char* what;
    BOOL subtree;
    DWORD filter;
    const char* sub_key;  // where the value is written
    bool fires;
  };
  for (const Case& c : {Case{"own value", kFalse, REG_NOTIFY_CHANGE_LAST_SET, "", true},
                        Case{"names only", kFalse, REG_NOTIFY_CHANGE_NAME, "", false},
                        Case{"value below, no subtree", kFalse, REG_NOTIFY_CHANGE_LAST_SET, "Child", false},
                        Case{"value below, subtree", kTrue, REG_NOTIFY_CHANGE_LAST_SET, "Child", true}}) {
    HKEY target = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, c.sub_key, 0, nullptr, 0, KEY_WRITE, nullptr, &target, nullptr), 0);
    Fired(event);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, c.subtree, c.filter, event, kTrue), 0);
    const DWORD value = 1;
    ASSERT_EQ(RegSetValueExW(target, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
    EXPECT_EQ(Fired(event), c.fires) << c.what;
    ASSERT_EQ(RegSetValueExW(target, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
    EXPECT_FALSE(Fired(event)) << c.what << ": one signal per arming";
    RegCloseKey(target);
    RegCloseKey(key);  // drops what the case armed
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Soft\\Watched", 0, KEY_NOTIFY, &key), 0);
  }
  RegCloseKey(key);
  CloseHandle(event);
}

TEST_F(RegistryTest, NotificationsSeeKeysMadeAndRemoved) {
  HKEY parent = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A", 0, nullptr, 0, KEY_NOTIFY, nullptr, &parent, nullptr), 0);
  HANDLE event = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(parent, kFalse, REG_NOTIFY_CHANGE_NAME, event, kTrue), 0);
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A\\B\\C", 0, nullptr, 0, KEY_NOTIFY, nullptr, &made, nullptr), 0);
  EXPECT_TRUE(Fired(event));  // B appeared directly below A

  ASSERT_EQ(RegNotifyChangeKeyValue(made, kFalse, REG_NOTIFY_CHANGE_LAST_SET, event, kTrue), 0);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B"), 5);  // has a sub-key
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B\\C"), 0);
  EXPECT_TRUE(Fired(event));  // the watched key itself went
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A\\B\\C"), 2);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A\\B\\C", 0, KEY_NOTIFY, &gone), 2);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A\\B", 0, KEY_NOTIFY, &gone), 0);
  RegCloseKey(gone);
  EXPECT_EQ(RegNotifyChangeKeyValue(parent, kFalse, 0x10, event, kTrue), 87);
  EXPECT_EQ(RegNotifyChangeKeyValue(parent, kFalse, REG_NOTIFY_CHANGE_NAME, event, kFalse), 87);
  RegCloseKey(made);
  RegCloseKey(parent);
  CloseHandle(event);
}

}  // namespace
}  // namespace win32

namespace win32 {
namespace {

// Writes made to the database past the registry calls (as the host's
// registry storages make them) set the calls' notifications, once per
// arming; a database store that is not installed sets none.
TEST(RegistryDatabaseNotificationTest, ChangesMadePastTheCallsAreSeen) {
  oru::test::TempFolder folder;
  const std::shared_ptr<SqliteRegistry> registry = SqliteRegistry::Open(folder.path());
  SqliteRegistryStore store(registry);
  ASSERT_TRUE(store.ReportsChanges());
  ScopedRegistryStoreOverride installed(store);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Watched", 0, nullptr, 0, KEY_NOTIFY, nullptr, &key, nullptr), 0);
  const SqliteRegistry::KeyId root = SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine);
  SqliteRegistry::KeyId watched = 0;
  ASSERT_EQ(registry->OpenKey(root, u"Soft\\Watched", &watched), 0);
  HANDLE event = CreateEventA(nullptr, kFalse, kFalse, nullptr);
  const DWORD number = 3;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  struct Case {
    const char* what;
    DWORD filter;
    std::function<void()> change;
    bool fires;
  };
  const Case cases[] = {
      {"value set", REG_NOTIFY_CHANGE_LAST_SET, [&] { registry->SetValue(watched, u"V", REG_DWORD, bytes, 4); }, true},
      {"value deleted", REG_NOTIFY_CHANGE_LAST_SET, [&] { registry->DeleteValue(watched, u"V"); }, true},
      {"sub-key made", REG_NOTIFY_CHANGE_NAME,
       [&] {
         SqliteRegistry::KeyId made = 0;
         registry->CreateKey(watched, u"Child", &made);
       },
       true},
      {"sub-key removed", REG_NOTIFY_CHANGE_NAME, [&] { registry->DeleteKey(watched, u"Child", false); }, true},
      {"value of another key", REG_NOTIFY_CHANGE_LAST_SET,
       [&] {
         SqliteRegistry::KeyId other = 0;
         registry->CreateKey(root, u"Soft\\Other", &other);
         registry->SetValue(other, u"V", REG_DWORD, bytes, 4);
       },
       false},
      {"through the calls", REG_NOTIFY_CHANGE_LAST_SET,
       [&] { RegSetValueExW(key, u"W", 0, REG_DWORD, bytes, 4); }, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegNotifyChangeKeyValue(key, kFalse, c.filter, event, kTrue), 0) << c.what;
    c.change();
    EXPECT_EQ(Fired(event), c.fires) << c.what;
    c.change();
    EXPECT_FALSE(Fired(event)) << c.what << ": one signal per arming";
    RegCloseKey(key);  // drops what the case armed
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Watched", 0, KEY_NOTIFY, &key), 0);
  }
  {
    // A second store over the same database, not installed, speaks for nobody.
    SqliteRegistryStore idle(registry);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, kFalse, REG_NOTIFY_CHANGE_LAST_SET, event, kTrue), 0);
    EXPECT_EQ(idle.SetValue(HKEY_LOCAL_MACHINE, u"Soft\\Watched", u"X", REG_DWORD, {1, 0, 0, 0}), 0);
    EXPECT_TRUE(Fired(event));  // the installed store saw the write to its database
  }
  RegCloseKey(key);
  CloseHandle(event);
  ClearRegistry();
}

// A key's own access list: kept with the key, refused where it is no key.
TEST_F(RegistryTest, AKeysOwnAccessListIsKeptWithItUntilItGoes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Guarded", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            0);
  alignas(4) BYTE buffer[64];
  auto* acl = reinterpret_cast<ACL*>(buffer);
  const SidBytes world = MakeSid(1, {0});
  ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, const_cast<BYTE*>(world.data())));
  struct Case {
    SE_OBJECT_TYPE type;
    SECURITY_INFORMATION information;
    HANDLE handle;
    ACL* list;
    DWORD expected;
  } cases[] = {
      {SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, key, acl, 87},
      {SE_REGISTRY_KEY, 0x1, key, acl, 50},
      {SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, reinterpret_cast<HANDLE>(0x1234), acl, 6},
      {SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, key, nullptr, 1336},
      {SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, HKEY_LOCAL_MACHINE, acl, 5},
      {SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, key, acl, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetSecurityInfo(c.handle, c.type, c.information, nullptr, nullptr, c.list, nullptr), c.expected);
  }
  ACL* read = nullptr;
  void* descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &read, nullptr,
                            &descriptor),
            0u);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->AceCount, 1);
  LocalFree(descriptor);
  // Only everyone's reading is granted: the process itself may not change it.
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\guarded", 0, KEY_READ, &again), 0);
  RegCloseKey(again);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\guarded", 0, KEY_SET_VALUE, &again), 5);
  RegCloseKey(key);
  // Gone with the key: a new key of the name has none.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Guarded"), 0);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Guarded", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            0);
  read = acl;
  ASSERT_EQ(GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &read, nullptr,
                            &descriptor),
            0u);
  EXPECT_EQ(read, nullptr);
  LocalFree(descriptor);
  RegCloseKey(key);
}

}  // namespace
}  // namespace win32
