#include "oru_host/storage/storage_components.h"

#include <gtest/gtest.h>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/registry_storage.h"
#include "runtime/binary_serializer.h"
#include "runtime/json_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/serialize_helper.h"

namespace oru_host {
namespace {

using oru::objptr_t;
using oru::variant_t;

constexpr oru::result_t kFileNotFound = oru::MakeResult(0x80010102);

TEST(StorageComponentsTest, RegistersEveryStorageServiceOverTheDataFolder) {
  oru::test::TempFolder folder;
  auto locator = CreateMinimalLocator();
  StorageComponents components;
  ASSERT_EQ(RegisterStorageComponents(*locator, folder.path(), StorageComponentsOptions(), &components), oru::sOk);
  ASSERT_TRUE(components.registry);
  ASSERT_TRUE(components.services);
  for (const oru::iid_t iid : {0x65507D11u, 0xED899BA4u, 0x239FC1DBu, 0xFA2D0570u, 0xE2F30FB9u, 0xFE7DA4E6u,
                               0x7CC64BFFu, 0x2D52630Au, 0x0EECD30Au, 0x47EAA67Du}) {
    objptr_t<oru::IObject> service;
    EXPECT_EQ(locator->GetInterface(iid, 0, service.put_void()), oru::sOk) << std::hex << iid;
    EXPECT_TRUE(service);
  }
  objptr_t<oru::IStorage> service_node;
  ASSERT_EQ(locator->GetInterface(oru::IStorage::iid, 0, service_node.put_void()), oru::sOk);
  std::u16string path;
  ASSERT_EQ(components.registry->KeyPath(static_cast<RegistryNode*>(service_node.get())->key(), &path), 0u);
  EXPECT_EQ(path, u"HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\Services\\84F1C407");

  objptr_t<oru::IBinarySerializerFactory> serializers;
  ASSERT_EQ(locator->GetInterface(oru::IBinarySerializerFactory::iid, 0, serializers.put_void()), oru::sOk);
  objptr_t<oru::IBinarySerializer2> serializer;
  EXPECT_EQ(serializers->CreateBinarySerializer(0, 1, 1, serializer.put()), oru::sOk);
  EXPECT_TRUE(serializer);
  locator->Clear();
}

// The business-logic storage's first start and a later one, each in a host
// of its own over one data folder.
TEST(StorageComponentsTest, TheDataKeyIsMadeOnceAndKeptAcrossHosts) {
  oru::test::TempFolder folder;
  const char* data = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
  {
    auto locator = CreateMinimalLocator();
    ASSERT_EQ(RegisterStorageComponents(*locator, folder.path()), oru::sOk);
    objptr_t<oru::IRegistryStorageFactory> factory;
    ASSERT_EQ(locator->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void()), oru::sOk);
    objptr_t<oru::IStorage> root;
    EXPECT_EQ(factory->CreateRegistryStorage(data, root.put(), 0), kFileNotFound);
    ASSERT_EQ(factory->CreateRegistryStorage(data, root.put(), 1), oru::sOk);
    objptr_t<oru::IStorage> n;
    ASSERT_EQ(root->CreateChild("N", n.put()), oru::sOk);
    ASSERT_EQ(n->SetValue("v", variant_t(uint32_t{8}), 0), oru::sOk);
    locator->Clear();
  }
  auto locator = CreateMinimalLocator();
  ASSERT_EQ(RegisterStorageComponents(*locator, folder.path()), oru::sOk);
  objptr_t<oru::IRegistryStorageFactory> factory;
  ASSERT_EQ(locator->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void()), oru::sOk);
  objptr_t<oru::IStorage> root;
  ASSERT_EQ(factory->CreateRegistryStorage(data, root.put(), 0), oru::sOk);
  objptr_t<oru::IStorage> n;
  ASSERT_EQ(root->OpenChild("N", n.put()), oru::sOk);
  variant_t v;
  ASSERT_EQ(n->GetValue("v", &v, 0), oru::sOk);
  EXPECT_EQ(v.tag(), variant_t::kUInt32);
  EXPECT_EQ(v.get<uint32_t>(), 8u);
  locator->Clear();
}

TEST(StorageComponentsTest, KeepsAProviderTheLocatorHasAndReportsAMissingFolder) {
  oru::test::TempFolder folder;
  auto locator = CreateMinimalLocator();
  oru::test::FakeMetaInfoProvider provider;
  ASSERT_EQ(locator->Register(IMetaInfoProvider::iid, static_cast<IMetaInfoProvider*>(&provider)), oru::sOk);
  ASSERT_EQ(RegisterStorageComponents(*locator, folder.path()), oru::sOk);
  objptr_t<IMetaInfoProvider> answered;
  ASSERT_EQ(locator->GetInterface(IMetaInfoProvider::iid, 0, answered.put_void()), oru::sOk);
  EXPECT_EQ(answered.get(), static_cast<IMetaInfoProvider*>(&provider));
  answered.reset();
  locator->Clear();

  auto other = CreateMinimalLocator();
  EXPECT_EQ(RegisterStorageComponents(*other, folder.File("missing")), oru::MakeResult(0x80010103));
  objptr_t<oru::IObject> none;
  EXPECT_NE(other->GetInterface(oru::IRegistryStorageFactory::iid, 0, none.put_void()), oru::sOk);
}

}  // namespace
}  // namespace oru_host
