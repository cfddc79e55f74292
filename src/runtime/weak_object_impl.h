// An object with strong and weak references, written once. The class lists
// its main interface and writes its behaviour:
//
//   class Relay : public oru::WeakReferenceableImpl<Relay, IMain> {
//     void OnLastStrongRelease() override { ... }  // the object's end
//   };
//
// The main interface counts strong references; its QueryInterface answers 0
// and I::iid with itself (strong) and IWeakReference::iid with the weak
// side (weak). The weak side's QueryInterface answers 0 and I::iid with the
// main interface only while a strong reference lives: it raises the strong
// count by compare-and-swap, never from 0; otherwise the out pointer is
// cleared and 0x8000006A answered. Other ids give 0x80000001 and a null out
// pointer. Both counts start at 1; the end of the strong references runs
// OnLastStrongRelease once and gives up the object's own weak reference; the
// memory goes with the last weak reference. Counts in the module object
// count. Thread-safe counts.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/module_object_count.h"

namespace oru {

// The weak side of an object: QueryInterface locks it.
struct IWeakReference : IObject {
  static constexpr iid_t iid = 0x093B54F2;

 protected:
  ~IWeakReference() = default;
};

inline constexpr result_t kInvalidState = static_cast<result_t>(0x8000006A);

namespace detail {

// Each side gives its own interface AddRef, Release and QueryInterface; one
// class over both could not tell the two apart.
template <class Owner, class I>
class StrongSide : public I {
 public:
  uint32_t AddRef() final { return static_cast<Owner*>(this)->AddStrong(); }
  uint32_t Release() final { return static_cast<Owner*>(this)->ReleaseStrong(); }
  result_t QueryInterface(iid_t id, void** out) final { return static_cast<Owner*>(this)->QueryMain(id, out); }

 protected:
  ~StrongSide() = default;
};

template <class Owner>
class WeakSide : public IWeakReference {
 public:
  uint32_t AddRef() final { return static_cast<Owner*>(this)->AddWeak(); }
  uint32_t Release() final { return static_cast<Owner*>(this)->ReleaseWeak(); }
  result_t QueryInterface(iid_t id, void** out) final { return static_cast<Owner*>(this)->LockWeak(id, out); }

 protected:
  ~WeakSide() = default;
};

}  // namespace detail

template <class Derived, class I>
class WeakReferenceableImpl : public detail::StrongSide<WeakReferenceableImpl<Derived, I>, I>,
                              public detail::WeakSide<WeakReferenceableImpl<Derived, I>> {
  using Strong = detail::StrongSide<WeakReferenceableImpl<Derived, I>, I>;
  using Weak = detail::WeakSide<WeakReferenceableImpl<Derived, I>>;
  friend Strong;
  friend Weak;

 public:
  // Called on the object itself: the strong side.
  using Strong::AddRef;
  using Strong::QueryInterface;
  using Strong::Release;

  // The weak side, with no reference added.
  IWeakReference* weak() noexcept { return static_cast<Weak*>(this); }

  WeakReferenceableImpl(const WeakReferenceableImpl&) = delete;
  WeakReferenceableImpl& operator=(const WeakReferenceableImpl&) = delete;

 protected:
  WeakReferenceableImpl() noexcept { IncrementModuleObjectCount(); }
  virtual ~WeakReferenceableImpl() { DecrementModuleObjectCount(); }

  // Runs once, when the last strong reference goes; the weak side stays
  // usable (it answers 0x8000006A) until its last reference goes.
  virtual void OnLastStrongRelease() {}

  uint32_t StrongCount() const noexcept { return m_strong.load(std::memory_order_acquire); }

 private:
  uint32_t AddStrong() noexcept { return m_strong.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t ReleaseStrong() {
    const uint32_t left = m_strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      OnLastStrongRelease();
      ReleaseWeak();
    }
    return left;
  }
  result_t QueryMain(iid_t id, void** out) noexcept {
    if (out == nullptr) return static_cast<result_t>(0x80000046);
    if (id == 0 || id == I::iid) {
      AddStrong();
      *out = static_cast<I*>(this);
      return 0;
    }
    if (id == IWeakReference::iid) {
      AddWeak();
      *out = weak();
      return 0;
    }
    *out = nullptr;
    return static_cast<result_t>(0x80000001);
  }
  uint32_t AddWeak() noexcept { return m_weak.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t ReleaseWeak() {
    const uint32_t left = m_weak.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  result_t LockWeak(iid_t id, void** out) noexcept {
    if (out == nullptr) return static_cast<result_t>(0x80000046);
    if (id != 0 && id != I::iid) {
      *out = nullptr;
      return static_cast<result_t>(0x80000001);
    }
    uint32_t strong = m_strong.load(std::memory_order_acquire);
    while (strong != 0) {
      if (m_strong.compare_exchange_weak(strong, strong + 1, std::memory_order_acq_rel)) {
        *out = static_cast<I*>(this);
        return 0;
      }
    }
    *out = nullptr;
    return kInvalidState;
  }

  std::atomic<uint32_t> m_strong{1};
  std::atomic<uint32_t> m_weak{1};
};

}  // namespace oru
