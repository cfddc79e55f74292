// The host updater's updatable components: its component registry
// (IUpdatableComponentRegistry 0x6A3DBFEC, slots 3 and 4), the location of
// a component's files (IComponentLocation 0x40AA486A slot 5: the folder of
// the component's name under the bases folder) and the storage factory
// (IComponentStorageFactory 0x2F9AA482 slot 3: a storage over that folder,
// whose slot 6 lists the files of its root, in name order, and whose slot 3
// opens "/<name>" of one of them for reading; files stay as they lie, so a
// packed file is read through the packer). PlayUpdate is the updater's part:
// it hands an update to every registered sink, slot 3 of each, then slot 4
// of each.
//
// Each operation can be made to fail on demand. Host objects, not counted in
// the module object count. Threading: any thread; the sinks are called
// outside the registry's lock, so that they may register or unregister.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/host_updater.h"

namespace oru_host {

enum class ComponentStorageOp { kRegister, kUnregister, kGetLocation, kOpenStorage, kGetItems, kOpenItem };

class ComponentStorages final
    : public oru::UncountedObjectImpl<updater::IUpdatableComponentRegistry, updater::IComponentLocation,
                                      updater::IComponentStorageFactory> {
 public:
  // `bases_folder`: the folder that holds a folder per component.
  static oru::objptr_t<ComponentStorages> Create(std::u16string bases_folder);

  oru::result_t Register(const oru::string16_t& location, updater::IUpdatableComponent* sink) override;
  // 0x8000004C for a sink not registered under the location.
  oru::result_t Unregister(const oru::string16_t& location, updater::IUpdatableComponent* sink) override;
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  // An empty name, or one that is not a single folder name, gives
  // 0x80000046.
  oru::result_t GetLocation(const oru::string16_t& component, oru::string16_t* location) override;
  // A location that is no folder gives 0x8000004C.
  oru::result_t OpenStorage(const oru::string16_t& location, uint32_t flags,
                            updater::IComponentStorage** storage) override;

  // `rc` (not 0) for every later call of the operation; 0 ends it.
  void FailOperation(ComponentStorageOp op, oru::result_t rc);
  // The sinks registered under `location`, in registration order.
  std::vector<oru::objptr_t<updater::IUpdatableComponent>> Sinks(const std::u16string& location) const;
  // The answers of slot 3 and of slot 4, per sink in registration order.
  std::vector<std::pair<oru::result_t, oru::result_t>> PlayUpdate(updater::IComponentStorage* storage,
                                                                  const updater::UpdateInformation& update);
  // The failure set for `op`, 0 when none.
  oru::result_t FailureOf(ComponentStorageOp op) const;

 protected:
  void DeleteThis() override { delete this; }

 private:
  explicit ComponentStorages(std::u16string bases_folder) : m_bases_folder(std::move(bases_folder)) {}
  ~ComponentStorages() override = default;

  const std::u16string m_bases_folder;
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::u16string, oru::objptr_t<updater::IUpdatableComponent>>> m_sinks;
  std::map<ComponentStorageOp, oru::result_t> m_failures;
};

// The storage over one folder; `failures` (may be null) is asked before
// each operation.
oru::objptr_t<updater::IComponentStorage> OpenFolderStorage(std::u16string folder,
                                                            oru::objptr_t<ComponentStorages> failures);

// Registers the three interfaces with the locator; `out` (when given)
// receives the object.
oru::result_t RegisterComponentStorages(ServiceLocator& locator, std::u16string bases_folder,
                                        oru::objptr_t<ComponentStorages>* out = nullptr);

}  // namespace oru_host
