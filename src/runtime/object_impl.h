// Reference counting and QueryInterface, written once. A class lists its
// interfaces and writes only its behaviour:
//
//   class Foo : public oru::ObjectImpl<IFoo, IBar> { ... };
//
// Id 0 answers the first interface's root; each listed interface answers its
// own `iid`; every other id answers 0x80000001 and a null out pointer, so a
// caller that forgets to test the result holds nothing stale. The few
// contracts that keep the caller's value put the tag first:
//
//   class Bar : public oru::ObjectImpl<oru::OutUntouchedOnMiss, IBar> { ... };
//
// A null out pointer answers 0x80000046. The count is atomic. Counted
// objects (the default) take part in the module object count while they live;
// test doubles derive from UncountedObjectImpl instead.
//
// The last Release calls the virtual DeleteThis, which deletes by default;
// classes whose memory comes from elsewhere override it.
#pragma once

#include <atomic>
#include <type_traits>

#include "runtime/iobject.h"
#include "runtime/module_object_count.h"

namespace oru {

inline constexpr result_t kInterfaceNotSupported = static_cast<result_t>(0x80000001);

// Leading tag of an interface list: an unanswered id leaves *out as it was.
struct OutUntouchedOnMiss {};

namespace detail {

template <bool Counted, bool KeepOutOnMiss, class First, class... Rest>
class ObjectImplBase : public First, public Rest... {
 public:
  uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) DeleteThis();
    return left;
  }

  result_t QueryInterface(iid_t id, void** out) override {
    if (out == nullptr) return static_cast<result_t>(0x80000046);
    void* found = nullptr;
    if (id == 0) {
      found = static_cast<IObject*>(static_cast<First*>(this));
    } else {
      FindInterface<First, Rest...>(id, found);
    }
    if (found == nullptr) {
      if constexpr (!KeepOutOnMiss) *out = nullptr;
      return kInterfaceNotSupported;
    }
    AddRef();
    *out = found;
    return 0;
  }

  ObjectImplBase(const ObjectImplBase&) = delete;
  ObjectImplBase& operator=(const ObjectImplBase&) = delete;

 protected:
  ObjectImplBase() noexcept {
    if constexpr (Counted) IncrementModuleObjectCount();
  }
  virtual ~ObjectImplBase() {
    if constexpr (Counted) DecrementModuleObjectCount();
  }
  virtual void DeleteThis() { delete this; }

  uint32_t RefCount() const noexcept { return m_refs.load(std::memory_order_acquire); }

 private:
  template <class I, class... More>
  void FindInterface(iid_t id, void*& found) {
    if (found == nullptr && id == I::iid) found = static_cast<I*>(this);
    if constexpr (sizeof...(More) > 0) FindInterface<More...>(id, found);
  }

  std::atomic<uint32_t> m_refs{1};
};

template <bool Counted, class... Interfaces>
struct SelectObjectImpl {
  using type = ObjectImplBase<Counted, false, Interfaces...>;
};
template <bool Counted, class... Interfaces>
struct SelectObjectImpl<Counted, OutUntouchedOnMiss, Interfaces...> {
  using type = ObjectImplBase<Counted, true, Interfaces...>;
};

}  // namespace detail

// A new object starts with one reference, owned by its creator.
template <class... Interfaces>
using ObjectImpl = typename detail::SelectObjectImpl<true, Interfaces...>::type;

template <class... Interfaces>
using UncountedObjectImpl = typename detail::SelectObjectImpl<false, Interfaces...>::type;

}  // namespace oru
