// A host with the real storage components over a fresh data folder, for
// tests of the components that keep their data in the service storage:
// the locator, its service storage node, and a count of values written
// below that node (through a registry watch, so every committed SetValue
// counts once).
//
// Not synchronised; one test at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"

namespace oru::test {

class ServiceStorageHost {
 public:
  // Over `folder` (kept by the caller), so that a second host sees what the
  // first one wrote.
  explicit ServiceStorageHost(const TempFolder& folder);
  ~ServiceStorageHost();
  ServiceStorageHost(const ServiceStorageHost&) = delete;
  ServiceStorageHost& operator=(const ServiceStorageHost&) = delete;

  IServiceLocator* locator() const { return m_locator.get(); }
  // The service storage node, as the locator answers it.
  objptr_t<IStorage> ServiceNode() const;
  // The node at `path` below the service node, null when any step is missing.
  objptr_t<IStorage> Node(const std::vector<std::string>& path) const;
  // The plain names of the children of `node`, in index order.
  static std::vector<std::string> ChildNames(IStorage* node);

  uint32_t value_writes() const { return m_value_writes; }

 private:
  objptr_t<oru_host::ServiceLocator> m_locator;
  oru_host::StorageComponents m_components;
  uint64_t m_watch = 0;
  uint32_t m_value_writes = 0;
};

}  // namespace oru::test
