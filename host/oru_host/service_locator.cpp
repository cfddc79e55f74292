#include "oru_host/service_locator.h"

#include <utility>
#include <vector>

#include "oru_host/malloc_allocator.h"
#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<ServiceLocator> ServiceLocator::Create() { return oru::objptr_t<ServiceLocator>(new ServiceLocator()); }

ServiceLocator::~ServiceLocator() { Clear(); }

oru::result_t ServiceLocator::GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  // Null on every failure, whatever the service's QueryInterface leaves.
  *out = nullptr;
  oru::objptr_t<oru::IObject> service;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_services.find(iid);
    if (it != m_services.end()) service = it->second;
  }
  if (!service) return oru::eNoInterface;
  return service->QueryInterface(iid, out);
}

oru::result_t ServiceLocator::Register(oru::iid_t iid, oru::IObject* service) {
  if (service == nullptr) return oru::eInvalidArgument;
  auto held = oru::objptr_t<oru::IObject>::share(service);
  std::lock_guard lock(m_mutex);
  // The replaced service is released after the lock, with `held`.
  std::swap(m_services[iid], held);
  return oru::sOk;
}

void ServiceLocator::Unregister(oru::iid_t iid) {
  oru::objptr_t<oru::IObject> removed;
  std::lock_guard lock(m_mutex);
  const auto it = m_services.find(iid);
  if (it == m_services.end()) return;
  removed = std::move(it->second);
  m_services.erase(it);
}

void ServiceLocator::Clear() {
  std::map<oru::iid_t, oru::objptr_t<oru::IObject>> removed;
  {
    std::lock_guard lock(m_mutex);
    removed.swap(m_services);
  }
}

oru::objptr_t<ServiceLocator> CreateMinimalLocator(uint32_t trace_level, TraceSink sink) {
  auto locator = ServiceLocator::Create();
  const auto allocator = MallocAllocator::Create();
  const auto tracer = HostTracer::Create(trace_level, std::move(sink));
  locator->Register(oru::IAllocator::iid, static_cast<oru::IAllocator*>(allocator.get()));
  locator->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(tracer.get()));
  return locator;
}

}  // namespace oru_host
