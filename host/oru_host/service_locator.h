// The component host's service locator: services registered by interface
// id, each held with a reference, answered through the service's own
// QueryInterface (so the caller gets the interface with a reference of its
// own). The class id of a request is not used: one implementation per id.
// A host object, not counted in the module object count; deleted at its last
// Release, releasing its services. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "oru_host/host_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace oru_host {

class ServiceLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  // An empty locator with one reference.
  static oru::objptr_t<ServiceLocator> Create();

  // *out = the service of `iid` with a reference; else null and 0x80000001.
  // A null `out` gives 0x80000046.
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override;

  // Registers `service` (which must answer QueryInterface for `iid`) with a
  // reference of the locator's own, replacing an earlier one. Null: 0x80000046.
  oru::result_t Register(oru::iid_t iid, oru::IObject* service);
  void Unregister(oru::iid_t iid);
  // Releases every service (a host breaks reference cycles this way).
  void Clear();

  using oru::UncountedObjectImpl<oru::IServiceLocator>::RefCount;

 private:
  ServiceLocator() = default;
  ~ServiceLocator() override;

  mutable std::mutex m_mutex;
  std::map<oru::iid_t, oru::objptr_t<oru::IObject>> m_services;
};

// The locator of the component host: IAllocator (0x9CCA5603) over
// malloc/free and ITracer (0x6EF3329B) enabled up to `trace_level`.
oru::objptr_t<ServiceLocator> CreateMinimalLocator(uint32_t trace_level = kDefaultTraceLevel,
                                                   TraceSink sink = &WriteTraceLineToStderr);

}  // namespace oru_host
