// The host's storages of services: one registry node per service class id
// below an installation's key, "<key>\Services\<class id>" (eight
// upper-case hex digits). A storage set (IStorageSet, slot 8) hands them
// out; the service storage (IStorage 0x0EECD30A) a service's locator
// answers is its own node.
//
// Host objects, not counted in the module object count. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "win32/registry/sqlite_registry.h"

namespace oru_host {

// "Services\84F1C407" for 0x84F1C407.
std::u16string ServiceStoragePath(oru::clsid_t class_id);

class StorageSet final : public oru::UncountedObjectImpl<oru::IStorageSet> {
 public:
  // The set of the installation at `key`. With `create` (the installation
  // that runs) a missing node is made; without (an old installation) it
  // gives 0x80010102.
  static oru::objptr_t<StorageSet> Create(std::shared_ptr<win32::SqliteRegistry> registry,
                                          win32::SqliteRegistry::KeyId key, bool create);

  oru::result_t Reserved3() override;
  oru::result_t Reserved4() override;
  oru::result_t Reserved5() override;
  oru::result_t Reserved6() override;
  oru::result_t Reserved7() override;
  oru::result_t GetStorage(oru::clsid_t class_id, oru::IStorage** node) override;

 private:
  StorageSet(std::shared_ptr<win32::SqliteRegistry> registry, win32::SqliteRegistry::KeyId key, bool create) noexcept
      : m_registry(std::move(registry)), m_key(key), m_create(create) {}
  ~StorageSet() override = default;

  const std::shared_ptr<win32::SqliteRegistry> m_registry;
  const win32::SqliteRegistry::KeyId m_key;
  const bool m_create;
};

// The locator a service of `class_id` is made with: the service storage
// (0x0EECD30A) is that service's node of `set`; every other request goes
// to `parent`.
class ServiceScopedLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  static oru::objptr_t<ServiceScopedLocator> Create(oru::IServiceLocator* parent, oru::IStorageSet* set,
                                                    oru::clsid_t class_id);

  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override;

 private:
  ServiceScopedLocator(oru::IServiceLocator* parent, oru::IStorageSet* set, oru::clsid_t class_id) noexcept
      : m_parent(oru::objptr_t<oru::IServiceLocator>::share(parent)),
        m_set(oru::objptr_t<oru::IStorageSet>::share(set)),
        m_class_id(class_id) {}
  ~ServiceScopedLocator() override = default;

  const oru::objptr_t<oru::IServiceLocator> m_parent;
  const oru::objptr_t<oru::IStorageSet> m_set;
  const oru::clsid_t m_class_id;
};

}  // namespace oru_host
