/*
 * Fills a locator with the host's storage components in one pass and gives its service manager the
 * stored settings. The first overload opens the registry database and passes it to the second,
 * which does the rest. An allocator and a meta-information provider come first, because the
 * serializers are built on them; then the components are registered, and last the product key and
 * its service nodes are set up. The first failure ends the pass, and components registered before
 * it are not taken back.
 */
#include "oru_host/storage/storage_components.h"

#include <utility>

#include "oru_host/framework/malloc_allocator.h"
#include "oru_host/storage/binary_serializer.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/registry_storage.h"
#include "oru_host/storage/service_storage_readers.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"

namespace oru_host {

oru::result_t RegisterStorageComponents(ServiceLocator& locator, const std::string& data_dir,
                                        const StorageComponentsOptions& options, StorageComponents* out) {
  try {
    win32::DWORD error = 0;
    auto registry = win32::SqliteRegistry::Open(data_dir, &error);
    if (!registry) return oru::windows::ResultFromWin32Error(error);
    return RegisterStorageComponents(locator, std::move(registry), options, out);
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t RegisterStorageComponents(ServiceLocator& locator, std::shared_ptr<win32::SqliteRegistry> registry,
                                        const StorageComponentsOptions& options, StorageComponents* out) {
  try {
    oru::objptr_t<oru::IAllocator> allocator;
    // An allocator is optional in the locator. The fallback made here is given to the binary
    // serializers but, unlike the provider below, is not registered.
    if (locator.GetInterface(oru::IAllocator::iid, 0, allocator.put_void()) < 0 || !allocator) {
      allocator = oru::objptr_t<oru::IAllocator>(MallocAllocator::Create().detach());
    }
    oru::objptr_t<IMetaInfoProvider> provider;
    // A new provider must be registered as well as used: code that looks it up through the locator
    // later then works with the same one as the serializers created here.
    if (locator.GetInterface(IMetaInfoProvider::iid, 0, provider.put_void()) < 0 || !provider) {
      provider = oru::objptr_t<IMetaInfoProvider>(MetaInfoProvider::Create().detach());
      if (const oru::result_t rc = locator.Register(IMetaInfoProvider::iid, provider.get()); oru::Failed(rc))
        return rc;
    }

    const auto register_one = [&locator](oru::iid_t iid, oru::IObject* component) {
      return locator.Register(iid, component);
    };
    // From here each step runs only if the one before succeeded, so rc holds the first failure
    // when the chain ends. The cast chooses the interface whose pointer is stored under the iid;
    // the two have to match.
    oru::result_t rc = register_one(oru::IRegistryStorageFactory::iid,
                                    static_cast<oru::IRegistryStorageFactory*>(RegistryStorageFactory::Create(registry).get()));
    if (oru::Succeeded(rc)) {
      rc = register_one(IBinarySerializer::iid, static_cast<IBinarySerializer*>(
                                                    BinarySerializer::Create(allocator.get(), provider.get()).get()));
    }
    if (oru::Succeeded(rc)) {
      rc = register_one(oru::IBinarySerializerFactory::iid,
                        static_cast<oru::IBinarySerializerFactory*>(
                            BinarySerializerFactory::Create(allocator.get(), provider.get()).get()));
    }
    if (oru::Succeeded(rc)) {
      rc = register_one(oru::IJsonStorageFactory2::iid,
                        static_cast<oru::IJsonStorageFactory2*>(JsonStorageFactory::Create().get()));
    }
    if (oru::Succeeded(rc)) {
      rc = register_one(oru::IStorageSerializerFactory::iid, static_cast<oru::IStorageSerializerFactory*>(
                                                                 StorageSerializerFactory::Create(provider.get()).get()));
    }
    if (oru::Succeeded(rc)) {
      rc = register_one(oru::IStorageSerializer2::iid, static_cast<oru::IStorageSerializer2*>(
                                                           StorageSerializer::Create(provider.get()).get()));
    }
    if (oru::Succeeded(rc)) {
      // The structure serializer works on top of a storage serializer, and gets one of its own,
      // separate from the one registered just above.
      const auto serializer = StorageSerializer::Create(provider.get());
      rc = register_one(IStructureSerializer::iid, CreateStructureSerializer(serializer.get()).get());
    }
    if (oru::Succeeded(rc)) {
      // The document factory wraps a JSON engine in the same way, again a separate instance from
      // the registered one.
      const auto engine = JsonStorageFactory::Create();
      rc = register_one(oru::IJsonStorageFactory::iid, static_cast<oru::IJsonStorageFactory*>(
                                                           JsonDocumentStorageFactory::Create(engine.get()).get()));
    }
    if (oru::Succeeded(rc)) {
      rc = register_one(oru::IXmlStorageFactory2::iid,
                        static_cast<oru::IXmlStorageFactory2*>(XmlStorageFactory::Create().get()));
    }
    if (oru::Failed(rc)) return rc;

    win32::SqliteRegistry::KeyId product = 0;
    const win32::DWORD created = registry->CreateKey(
        win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine), options.product_key, &product);
    if (created != 0) return oru::windows::ResultFromWin32Error(created);
    // Two sets are opened over the same product key. This one, made with true, supplies the node
    // registered below and goes to the caller; the one made with false is for reading settings
    // without making nodes.
    auto services = StorageSet::Create(registry, product, true);
    oru::objptr_t<oru::IStorage> node;
    if (const oru::result_t got = services->GetStorage(options.service_class_id, node.put()); oru::Failed(got))
      return got;
    if (const oru::result_t registered = register_one(oru::IStorage::iid, node.get()); oru::Failed(registered))
      return registered;
    // The service manager keeps the stored settings of services in their
    // nodes, and reads them without making nodes.
    const auto settings_storages =
        ServiceStorages::Create(services.get(), StorageSet::Create(registry, product, false).get());
    if (!settings_storages) return oru::eOutOfMemory;
    locator.SetServiceSettingsStorage(settings_storages.get());

    if (out != nullptr) {
      // The registry is moved out last, since the steps above still use it. On a failure the
      // caller's record is left as it was.
      out->registry = std::move(registry);
      out->services = std::move(services);
    }
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

}  // namespace oru_host
