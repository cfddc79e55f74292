// Puts the host's storages and serializers into a locator, over the
// registry database in the data folder:
//   0x65507D11 registry storage factory     0xED899BA4 binary serializer factory
//   0x239FC1DB binary serializer            0xFA2D0570 JSON storage factory
//   0xE2F30FB9 storage serializer factory   0xFE7DA4E6 meta-information provider
//   0x7CC64BFF storage serializer           0x2D52630A the module's JSON storage factory
//   0x0EECD30A the service storage: the node of `service_class_id` in the
//              set of HKLM\<product_key>
// and hands that set to the locator's service manager for the stored
// settings of services.
// A meta-information provider the locator has already is used and kept.
#pragma once

#include <memory>
#include <string>

#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/service_storage.h"
#include "win32/registry/sqlite_registry.h"

namespace oru_host {

struct StorageComponentsOptions {
  // Below HKEY_LOCAL_MACHINE.
  std::u16string product_key = u"Software\\MorvaneLab\\ZTR21.3";
  oru::clsid_t service_class_id = 0x84F1C407;
};

// What the host keeps of them: the registry, and the storage set of the
// running installation (for the locators of services, ServiceScopedLocator).
struct StorageComponents {
  std::shared_ptr<win32::SqliteRegistry> registry;
  oru::objptr_t<StorageSet> services;
};

// 0, the registry's failure as a result code (0x80010103 for a missing
// folder), the first registration's failure, or 0x80000041.
oru::result_t RegisterStorageComponents(ServiceLocator& locator, const std::string& data_dir,
                                        const StorageComponentsOptions& options = StorageComponentsOptions(),
                                        StorageComponents* out = nullptr);
// The same over a registry already open (not null).
oru::result_t RegisterStorageComponents(ServiceLocator& locator, std::shared_ptr<win32::SqliteRegistry> registry,
                                        const StorageComponentsOptions& options = StorageComponentsOptions(),
                                        StorageComponents* out = nullptr);

}  // namespace oru_host
