// The service storages as the service manager keeps settings in them: a
// storage set whose nodes are made when missing, as a write needs them,
// that also opens them only where they exist (IServiceStorageReader, asked
// of it), as a read needs them: a read then makes no node.
//
// Host objects, not counted in the module object count. Thread-safe.
#pragma once

#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace oru_host {

// Host-internal: asked of a storage set only by the host's service manager.
struct IServiceStorageReader : oru::IObject {
  static constexpr oru::iid_t iid = 0x5A7E0C12;

  // The node of the service of `class_id` when it exists, else 0x80010102.
  virtual oru::result_t OpenStorage(oru::clsid_t class_id, oru::IStorage** node) = 0;  // slot 3

 protected:
  ~IServiceStorageReader() = default;
};

class ServiceStorages final : public oru::UncountedObjectImpl<oru::IStorageSet, IServiceStorageReader> {
 public:
  // `making`: the set that makes missing nodes; `opening`: the same nodes,
  // opened only.
  static oru::objptr_t<ServiceStorages> Create(oru::IStorageSet* making, oru::IStorageSet* opening);

  oru::result_t Reserved3() override;
  oru::result_t Reserved4() override;
  oru::result_t Reserved5() override;
  oru::result_t Reserved6() override;
  oru::result_t Reserved7() override;
  oru::result_t GetStorage(oru::clsid_t class_id, oru::IStorage** node) override;
  oru::result_t OpenStorage(oru::clsid_t class_id, oru::IStorage** node) override;

 private:
  ServiceStorages(oru::IStorageSet* making, oru::IStorageSet* opening) noexcept
      : m_making(oru::objptr_t<oru::IStorageSet>::share(making)),
        m_opening(oru::objptr_t<oru::IStorageSet>::share(opening)) {}
  ~ServiceStorages() override = default;

  const oru::objptr_t<oru::IStorageSet> m_making;
  const oru::objptr_t<oru::IStorageSet> m_opening;
};

}  // namespace oru_host
