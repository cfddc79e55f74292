// The additional-data registry (class id 0x43E5B0FF): the switchboard between
// components that can fill the structure of a serialization id (they register
// an item for it) and components that need that data (they ask the registry,
// which hands the request to the item of the id). It fills nothing itself.
//
// Threading: any thread may call. The lock guards the table only; an item is
// called outside it through a reference of the request's own, so an item may
// register or unregister from inside Fill, and an item removed meanwhile lives
// until the request returns. Table growth may throw std::bad_alloc to the
// caller's boundary.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"

// What a registered component implements for one serialization id.
struct IAdditionalDataItem : oru::IObject {
  // Never asked for by id: the registry keeps the reference it is given.
  static constexpr oru::iid_t iid = 0;

  // Fills `target`, the structure of the id the item is registered under.
  virtual oru::result_t Fill(void* target) = 0;  // slot 3
};

struct IAdditionalDataProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x9D19ED4C;

  // Fills `target`, the structure of `serid`; 0x8000004C for an id not answered.
  virtual oru::result_t GetAdditionalData(oru::types::serid_t serid, void* target) = 0;  // slot 3
};

struct IAdditionalDataRegistrar : oru::IObject {
  static constexpr oru::iid_t iid = 0xAA4F6306;

  // Holds `item` for `serid`, replacing (and releasing) an earlier one.
  virtual oru::result_t RegisterItem(oru::types::serid_t serid, IAdditionalDataItem* item) = 0;  // slot 3
  // Nothing happens for an id without an item.
  virtual oru::result_t UnregisterItem(oru::types::serid_t serid) = 0;  // slot 4
  // [first, last): each id in order, as UnregisterItem.
  virtual oru::result_t UnregisterItems(const oru::types::serid_t* first,
                                        const oru::types::serid_t* last) = 0;  // slot 5
};

namespace bl_lib {

inline constexpr oru::clsid_t kAdditionalDataRegistryClassId = 0x43E5B0FF;
inline constexpr oru::result_t kAdditionalDataNotFound = static_cast<oru::result_t>(0x8000004C);

class AdditionalDataRegistry : public oru::LocatorObjectImpl<IAdditionalDataProvider, IAdditionalDataRegistrar> {
 public:
  explicit AdditionalDataRegistry(oru::IServiceLocator* locator);
  ~AdditionalDataRegistry() override;

  oru::result_t GetAdditionalData(oru::types::serid_t serid, void* target) override;
  oru::result_t RegisterItem(oru::types::serid_t serid, IAdditionalDataItem* item) override;
  oru::result_t UnregisterItem(oru::types::serid_t serid) override;
  oru::result_t UnregisterItems(const oru::types::serid_t* first, const oru::types::serid_t* last) override;

 private:
  void RemoveLocked(oru::types::serid_t serid);

  std::mutex m_lock;
  std::unordered_map<oru::types::serid_t, oru::objptr_t<IAdditionalDataItem>> m_items;
};

}  // namespace bl_lib
