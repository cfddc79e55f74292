#include "oru_host/storage/service_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using oru::objptr_t;
using oru::variant_t;
using win32::SqliteRegistry;

constexpr oru::clsid_t kPersistentStorage = 0x84F1C407;
constexpr oru::result_t kFileNotFound = oru::MakeResult(0x80010102);

class ServiceStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
  }
  SqliteRegistry::KeyId Key(const std::u16string& path) {
    SqliteRegistry::KeyId key = 0;
    EXPECT_EQ(registry->CreateKey(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), path, &key), 0u);
    return key;
  }
  std::u16string PathOf(oru::IStorage* node) {
    std::u16string path;
    EXPECT_EQ(registry->KeyPath(static_cast<RegistryNode*>(node)->key(), &path), 0u);
    return path;
  }

  oru::test::TempFolder folder;
  std::shared_ptr<SqliteRegistry> registry;
};

TEST_F(ServiceStorageTest, OneNodePerServiceClassBelowTheInstallationsKey) {
  EXPECT_EQ(ServiceStoragePath(kPersistentStorage), u"Services\\84F1C407");
  EXPECT_EQ(ServiceStoragePath(0x0000000A), u"Services\\0000000A");

  auto set = StorageSet::Create(registry, Key(u"Software\\MorvaneLab\\ZTR21.3"), true);
  oru::IStorageSet* s = set.get();
  objptr_t<oru::IStorage> node;
  ASSERT_EQ(s->GetStorage(kPersistentStorage, node.put()), oru::sOk);
  EXPECT_EQ(PathOf(node.get()), u"HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\Services\\84F1C407");
  ASSERT_EQ(node->SetValue("v", variant_t(uint32_t{1}), 0), oru::sOk);
  objptr_t<oru::IStorage> same;
  ASSERT_EQ(s->GetStorage(kPersistentStorage, same.put()), oru::sOk);
  variant_t value;
  EXPECT_EQ(same->GetValue("v", &value, 0), oru::sOk);
  objptr_t<oru::IStorage> other;
  ASSERT_EQ(s->GetStorage(0x2C18C5D5, other.put()), oru::sOk);
  EXPECT_EQ(other->GetValue("v", &value, 0), kFileNotFound);
  EXPECT_EQ(s->GetStorage(kPersistentStorage, nullptr), oru::eInvalidArgument);
  for (auto slot : {&oru::IStorageSet::Reserved3, &oru::IStorageSet::Reserved4, &oru::IStorageSet::Reserved5,
                    &oru::IStorageSet::Reserved6, &oru::IStorageSet::Reserved7}) {
    EXPECT_EQ((s->*slot)(), oru::eNotImplemented);
  }
}

TEST_F(ServiceStorageTest, AnOldInstallationsSetOnlyFindsWhatItHas) {
  auto old_set = StorageSet::Create(registry, Key(u"Software\\MorvaneLab\\ZTR21.2"), false);
  objptr_t<oru::IStorage> node;
  EXPECT_EQ(old_set->GetStorage(kPersistentStorage, node.put()), kFileNotFound);
  EXPECT_FALSE(node);
  Key(u"Software\\MorvaneLab\\ZTR21.2\\Services\\84F1C407");
  EXPECT_EQ(old_set->GetStorage(kPersistentStorage, node.put()), oru::sOk);
  EXPECT_TRUE(node);
}

TEST_F(ServiceStorageTest, AServicesLocatorAnswersWithItsOwnNode) {
  auto set = StorageSet::Create(registry, Key(u"Software\\MorvaneLab\\ZTR21.3"), true);
  auto host = CreateMinimalLocator();
  auto mine = ServiceScopedLocator::Create(host.get(), set.get(), kPersistentStorage);
  auto theirs = ServiceScopedLocator::Create(host.get(), set.get(), 0x2C18C5D5);

  objptr_t<oru::IStorage> node;
  ASSERT_EQ(mine->GetInterface(oru::IStorage::iid, 0, node.put_void()), oru::sOk);
  EXPECT_EQ(PathOf(node.get()), u"HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\Services\\84F1C407");
  objptr_t<oru::IStorage> their_node;
  ASSERT_EQ(theirs->GetInterface(oru::IStorage::iid, 0, their_node.put_void()), oru::sOk);
  EXPECT_EQ(PathOf(their_node.get()), u"HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\Services\\2C18C5D5");

  // Everything else is the host's.
  objptr_t<oru::IAllocator> allocator;
  EXPECT_EQ(mine->GetInterface(oru::IAllocator::iid, 0, allocator.put_void()), oru::sOk);
  EXPECT_TRUE(allocator);
  objptr_t<oru::IObject> none;
  EXPECT_EQ(mine->GetInterface(0x12345678, 0, none.put_void()), oru::eNoInterface);
  EXPECT_EQ(mine->GetInterface(oru::IStorage::iid, 0, nullptr), oru::eInvalidArgument);
  host->Clear();
}

}  // namespace
}  // namespace oru_host
