// The intrusive pointer with which framework interfaces are held. Copying adds
// a reference to the new object before releasing the old one; construction
// from a raw pointer adopts a reference the caller already owns.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/iobject.h"

namespace oru {

template <class I = IObject>
class objptr_t {
 public:
  objptr_t() noexcept = default;
  objptr_t(std::nullptr_t) noexcept {}
  // Adopts: no AddRef.
  explicit objptr_t(I* owned) noexcept : m_ptr(owned) {}
  objptr_t(const objptr_t& other) noexcept : m_ptr(other.m_ptr) {
    if (m_ptr != nullptr) m_ptr->AddRef();
  }
  objptr_t(objptr_t&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
  ~objptr_t() { reset(); }

  // Takes a new reference to a pointer the caller keeps.
  static objptr_t share(I* borrowed) noexcept {
    if (borrowed != nullptr) borrowed->AddRef();
    return objptr_t(borrowed);
  }

  objptr_t& operator=(const objptr_t& other) noexcept {
    I* incoming = other.m_ptr;
    if (incoming != nullptr) incoming->AddRef();
    I* old = m_ptr;
    m_ptr = incoming;
    if (old != nullptr) old->Release();
    return *this;
  }
  objptr_t& operator=(objptr_t&& other) noexcept {
    if (this != &other) {
      I* old = m_ptr;
      m_ptr = other.m_ptr;
      other.m_ptr = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  objptr_t& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  void reset() noexcept {
    I* old = m_ptr;
    m_ptr = nullptr;
    if (old != nullptr) old->Release();
  }
  // Adopts `owned`, releasing what was held.
  void attach(I* owned) noexcept {
    I* old = m_ptr;
    m_ptr = owned;
    if (old != nullptr) old->Release();
  }
  // Gives up the reference without releasing it.
  [[nodiscard]] I* detach() noexcept {
    I* p = m_ptr;
    m_ptr = nullptr;
    return p;
  }
  // For out-parameters: releases what was held and exposes the slot.
  I** put() noexcept {
    reset();
    return &m_ptr;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  void swap(objptr_t& other) noexcept { std::swap(m_ptr, other.m_ptr); }

  I* get() const noexcept { return m_ptr; }
  I* operator->() const noexcept { return m_ptr; }
  I& operator*() const noexcept { return *m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }
  friend bool operator==(const objptr_t& a, const objptr_t& b) noexcept { return a.m_ptr == b.m_ptr; }
  friend bool operator==(const objptr_t& a, std::nullptr_t) noexcept { return a.m_ptr == nullptr; }

 private:
  I* m_ptr = nullptr;
};

// The release the logics use: null and the all-ones pointer mean "no object";
// the slot is null afterwards.
template <class I>
void ReleaseObject(I*& object) noexcept {
  if (object != nullptr && reinterpret_cast<uintptr_t>(object) != ~uintptr_t{0}) object->Release();
  object = nullptr;
}

}  // namespace oru
