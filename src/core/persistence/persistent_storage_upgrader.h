// PersistentStorageUpgrader (class id 0xD914CF65, offered by the module's
// class-id dispatch): when the host upgrades the product it copies the whole
// node tree kept for the service PersistentStorage (0x84F1C407) in the old
// installation into the node kept for it in the new one.
//
// Stateless; Upgrade runs on the caller's thread and takes no lock. What was
// copied before a failure stays in the new node.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"

struct IPersistentStorageUpgrader : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D08D87C;

  // 0 also when the new set has no node (traced) or the old one none.
  virtual oru::result_t Upgrade(oru::IStorageSet* old_storages, oru::IStorageSet* new_storages) = 0;  // slot 3

 protected:
  ~IPersistentStorageUpgrader() = default;
};

namespace bl {

inline constexpr oru::clsid_t kPersistentStorageUpgraderClassId = 0xD914CF65;
inline constexpr const char* kPersistentStorageUpgraderSource = "tolvan/zad_platform/src/bl_lib/logic/persistent_storage";

// Copies `source`'s children (depth first, in index order, opening a target
// child before creating it), then its values in index order, then its
// unnamed text when it has a non-empty one. Stops at the first failure and
// returns it; else the result of the last write (0 when nothing was
// written).
oru::result_t CopyStorageTree(oru::IStorage* source, oru::IStorage* target);

class PersistentStorageUpgrader final : public oru::LocatorObjectImpl<IPersistentStorageUpgrader> {
 public:
  explicit PersistentStorageUpgrader(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t Upgrade(oru::IStorageSet* old_storages, oru::IStorageSet* new_storages) override;
};

}  // namespace bl
