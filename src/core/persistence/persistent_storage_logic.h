// The two logics through which other logics reach the persistent storage:
//   bl.PersistentStorage (0x0D7D3938, ordinary table) opens the business
//   logic's storage in the registry and serves it as bl::IPersistentStorage;
//   PersistentStorage (0x84F1C407, service table) serves a view over the
//   node the host keeps for the service as bl::IServicePersistentStorage.
// Both open their storage in the constructor (a failure makes the creation
// throw) and forward every operation to it.
//
// Threading: no lock of their own; the storage locks every operation.
#pragma once

#include <string>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_storage.h"
#include "runtime/objptr.h"

namespace bl {

// The same operations as IPersistentStorage, over the service's own node.
struct IServicePersistentStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x5702D7C9;

  virtual void Lock() = 0;     // slot 3
  virtual bool TryLock() = 0;  // slot 4
  virtual void Unlock() = 0;   // slot 5
  virtual IPersistentValue* GetValue(const std::string& node, const std::string& name,
                                     const oru::variant_t& default_value, bool sensitive = false) = 0;  // slot 6
  virtual IPersistentStructure* GetStructure(const std::string& node, const std::string& name,
                                             const oru::anydescrptr_holder_t<>& default_value,
                                             bool sensitive = false) = 0;  // slot 7

 protected:
  ~IServicePersistentStorage() = default;
};

inline constexpr oru::clsid_t kBlPersistentStorageClassId = 0x0D7D3938;
inline constexpr oru::clsid_t kServicePersistentStorageClassId = 0x84F1C407;
inline constexpr const char* kPersistentStorageLogicSource = "tolvan/zad_platform/src/bl_lib/logic/persistent_storage";

extern const product_platform::LogicRegistration kBlPersistentStorageRegistration;
extern const product_platform::LogicRegistration kServicePersistentStorageRegistration;

namespace detail {

// The forwarding part both logics share.
template <class Served>
class StorageLogic
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<Served, product_platform::listing::kExclusive>> {
  using Base = product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                           product_platform::Served<Served, product_platform::listing::kExclusive>>;

 public:
  void AcquireDependencies() override {}

  void Lock() override { m_storage->Lock(); }
  bool TryLock() override { return m_storage->TryLock(); }
  void Unlock() override { m_storage->Unlock(); }
  IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& default_value,
                             bool sensitive) override {
    return m_storage->GetValue(node, name, default_value, sensitive);
  }
  IPersistentStructure* GetStructure(const std::string& node, const std::string& name,
                                     const oru::anydescrptr_holder_t<>& default_value, bool sensitive) override {
    return m_storage->GetStructure(node, name, default_value, sensitive);
  }

 protected:
  StorageLogic(product_platform::LogicContext* context, const char* name, oru::objptr_t<IPersistentStorage> storage)
      : Base(context, name), m_storage(std::move(storage)) {}
  ~StorageLogic() override = default;

 private:
  const oru::objptr_t<IPersistentStorage> m_storage;
};

}  // namespace detail

// bl.PersistentStorage. Construction throws oru::CheckResultFailedException
// (line 131) with the opening's failure.
class BlPersistentStorage final : public detail::StorageLogic<IPersistentStorage> {
 public:
  explicit BlPersistentStorage(product_platform::LogicContext* context);

 private:
  ~BlPersistentStorage() override = default;
};

// PersistentStorage of the service table. Construction throws
// oru::GetInterfaceException (0x0EECD30A) without a service storage, and
// oru::CheckResultFailedException (line 146) when no view can be made.
class ServicePersistentStorage final : public detail::StorageLogic<IServicePersistentStorage> {
 public:
  explicit ServicePersistentStorage(product_platform::LogicContext* context);

 private:
  ~ServicePersistentStorage() override = default;
};

}  // namespace bl
