// The two class-factory families the module hands out for its classes. Both
// make one object of X (a LocatorObjectImpl whose constructor takes the
// caller's locator) per CreateInstance, ask it for the wanted interface and
// drop the creation reference, so an unanswered interface frees the object.
//
// GenericObjectFactory comes from the runtime heap; GenericObject2Factory from
// the process heap. Each counts once in the module object count while alive.
#pragma once

#include <new>

#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "win32/processes/heap.h"

namespace oru {

namespace detail {

// Makes X with `locator`, answers `iid` into `out`; a failed creation leaves
// `out` untouched, an unanswered `iid` gives what X's QueryInterface gives.
template <class X>
result_t CreateAndQuery(IServiceLocator* locator, iid_t iid, void** out) {
  X* object = nullptr;
  const result_t rc = CreateLocatorObject<X>(locator, &object);
  if (rc < 0) return rc;
  const result_t qi = object->QueryInterface(iid, out);
  object->Release();
  return qi;
}

// Hands the factory out as IObjectFactory and drops the local reference.
inline result_t HandOutFactory(IObjectFactory* factory, IObjectFactory** out) {
  const result_t rc = factory->QueryInterface(IObjectFactory::iid, reinterpret_cast<void**>(out));
  factory->Release();
  return rc;
}

}  // namespace detail

template <class X>
class GenericObjectFactory : public ObjectImpl<IObjectFactory> {
 public:
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    return CallAtBoundaryWithLocator(locator, kObjectConstructionContext,
                                     [&] { return detail::CreateAndQuery<X>(locator, iid, out); });
  }
};

// The inline creators of the dispatch: a new factory, handed out as
// IObjectFactory.
template <class X>
result_t MakeGenericObjectFactory(IServiceLocator* locator, IObjectFactory** out) {
  GenericObjectFactory<X>* factory = nullptr;
  const result_t rc = CreateHeapObject(locator, &factory);
  if (rc < 0) return rc;
  return detail::HandOutFactory(factory, out);
}

template <class X>
class GenericObject2Factory : public ObjectImpl<IObjectFactory> {
 public:
  // Placement on the process heap: null (0x80000041 to the caller) when the
  // heap has no block.
  static GenericObject2Factory* Create() noexcept {
    void* block = ::win32::HeapAlloc(::win32::GetProcessHeap(), 0, sizeof(GenericObject2Factory));
    if (block == nullptr) return nullptr;
    return ::new (block) GenericObject2Factory();
  }

  // A failed creation is traced through the locator's tracer under the
  // prefix "Object2Factory".
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    const result_t rc = CallAtBoundaryWithLocator(locator, kObjectConstructionContext,
                                                  [&] { return detail::CreateAndQuery<X>(locator, iid, out); });
    if (rc < 0) TraceFailure(locator, rc);
    return rc;
  }

 protected:
  void DeleteThis() override {
    this->~GenericObject2Factory();
    ::win32::HeapFree(::win32::GetProcessHeap(), 0, this);
  }

 private:
  GenericObject2Factory() = default;

  static void TraceFailure(IServiceLocator* locator, result_t rc) noexcept {
    ITracer* host = nullptr;
    if (GetInterface<ITracer>(locator, &host) < 0 || host == nullptr) return;
    objptr_t<ITracer> hold(host);
    try {
      objptr_t<ITracer> tracer(detail::CreatePrefixTracer(host, "Object2Factory"));
      ORU_TRACE(tracer.get(), 300, << "CreateInstance failed: result = " << detail::MakeResultFormatter(rc));
    } catch (...) {
    }
  }
};

// The creators of the dispatch tables: 0, or 0x80000041 without heap memory.
template <class X>
result_t MakeGenericObject2Factory(IServiceLocator*, IObjectFactory** out) {
  GenericObject2Factory<X>* factory = GenericObject2Factory<X>::Create();
  if (factory == nullptr) {
    *out = nullptr;
    return static_cast<result_t>(0x80000041);
  }
  return detail::HandOutFactory(factory, out);
}

}  // namespace oru
