// How the module asks a service locator for what it needs: a getter that
// returns the result code, one that throws GetInterfaceException, the
// three-service holder every locator-made object carries, and the creation of
// such objects with the module's error handling.
#pragma once

#include <new>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/object_impl.h"
#include "runtime/service_locator.h"

namespace oru {

// The throw site the throwing getters report, whoever calls them.
inline constexpr const char* kObjClientSource = "_pdk/include/oru/rtl/objclient";
inline constexpr uint32_t kObjClientLine = 113;

// Never throws; *out is null before the call.
template <class I>
result_t GetInterface(IServiceLocator* locator, I** out) noexcept {
  *out = nullptr;
  if (locator == nullptr) return static_cast<result_t>(0x80000046);
  return locator->GetInterface(I::iid, 0, reinterpret_cast<void**>(out));
}

template <class I>
objptr_t<I> GetInterfaceChecked(IServiceLocator* locator) {
  I* raw = nullptr;
  const result_t rc = GetInterface<I>(locator, &raw);
  if (rc < 0) throw GetInterfaceException(I::iid, kObjClientSource, kObjClientLine, rc);
  return objptr_t<I>(raw);
}

// The allocator, tracer and locator of an object made through a locator.
// Released in reverse: locator, tracer, allocator.
class CompositeServiceStrategyHelper {
 public:
  explicit CompositeServiceStrategyHelper(IServiceLocator* locator)
      : m_allocator(GetInterfaceChecked<IAllocator>(locator)),
        m_tracer(GetInterfaceChecked<ITracer>(locator)),
        m_locator(objptr_t<IServiceLocator>::share(locator)) {}
  ~CompositeServiceStrategyHelper() {
    m_locator.reset();
    m_tracer.reset();
    m_allocator.reset();
  }

  IAllocator* allocator() const noexcept { return m_allocator.get(); }
  ITracer* tracer() const noexcept { return m_tracer.get(); }
  IServiceLocator* locator() const noexcept { return m_locator.get(); }

 private:
  objptr_t<IAllocator> m_allocator;
  objptr_t<ITracer> m_tracer;
  objptr_t<IServiceLocator> m_locator;
};

inline constexpr const char* kObjectConstructionContext = "Exception during object construction: ";

// An object whose memory comes from its locator's allocator. The derived
// class's constructor takes the locator first. The last Release destroys it,
// then frees its memory through the allocator that gave it; that allocator
// is held until after the Free.
template <class... Interfaces>
class LocatorObjectImpl : public ObjectImpl<Interfaces...> {
 public:
  explicit LocatorObjectImpl(IServiceLocator* locator) : m_services(locator) {}

  const CompositeServiceStrategyHelper& services() const noexcept { return m_services; }
  ITracer* tracer() const noexcept { return m_services.tracer(); }

 protected:
  void DeleteThis() override {
    IAllocator* origin = m_origin;
    void* block = dynamic_cast<void*>(this);
    this->~LocatorObjectImpl();
    if (origin != nullptr) {
      origin->Free(block);
      origin->Release();
    } else {
      ::operator delete(block);
    }
  }

 private:
  template <class T, class... Args>
  friend result_t CreateLocatorObject(IServiceLocator*, T**, Args&&...);

  CompositeServiceStrategyHelper m_services;
  IAllocator* m_origin = nullptr;  // held; set by CreateLocatorObject
};

// Makes T (a LocatorObjectImpl) in memory from the locator's allocator. On
// success *out holds the one reference; on failure *out is untouched, the
// memory is back with the allocator and the result tells why (the allocator
// getter's own code, 0x80000041 for memory, else ManageExceptionWithLocator's).
template <class T, class... Args>
result_t CreateLocatorObject(IServiceLocator* locator, T** out, Args&&... args) {
  IAllocator* allocator = nullptr;
  const result_t rc = GetInterface<IAllocator>(locator, &allocator);
  if (rc < 0) return rc;
  objptr_t<IAllocator> hold(allocator);
  try {
    void* block = allocator->Alloc(sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    T* object;
    try {
      object = ::new (block) T(locator, std::forward<Args>(args)...);
    } catch (...) {
      allocator->Free(block);
      throw;
    }
    allocator->AddRef();
    object->m_origin = allocator;
    *out = object;
    return 0;
  } catch (...) {
    return ManageExceptionWithLocator(locator, kObjectConstructionContext);
  }
}

// Makes a factory-like object on the runtime heap (it counts in the module
// object count through its ObjectImpl base), with the same error handling.
template <class T, class... Args>
result_t CreateHeapObject(IServiceLocator* locator, T** out, Args&&... args) {
  try {
    *out = new T(std::forward<Args>(args)...);
    return 0;
  } catch (...) {
    return ManageExceptionWithLocator(locator, kObjectConstructionContext);
  }
}

}  // namespace oru
