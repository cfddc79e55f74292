// The framework vector: a sequence whose storage comes from the allocator it
// was made with. Growth doubles (at least 4 slots), resize's too; reserve
// takes what it is asked for. The largest count is
// 0xFFFFFFFF / sizeof(T). A failed element copy or allocation leaves the
// vector as it was. Not synchronised: one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/allocator.h"

namespace oru::types {

template <class T, class Alloc = abi_v1_allocator>
class vector_t {
 public:
  using value_type = T;
  using size_type = uint32_t;
  using iterator = T*;
  using const_iterator = const T*;

  // Byte vectors have no cap of their own: appends check that the count does
  // not overflow 32 bits.
  static constexpr uint64_t max_size() noexcept { return 0xFFFFFFFFull / sizeof(T); }

  vector_t() noexcept = default;
  explicit vector_t(const Alloc& allocator) noexcept : m_allocator(allocator) {}
  explicit vector_t(uint64_t n, const Alloc& allocator = Alloc()) : m_allocator(allocator) {
    if (n > max_size()) throw std::length_error("construct");
    if (n == 0) return;
    T* block = m_allocator.template allocate_n<T>(n);
    size_type done = 0;
    try {
      for (; done < n; ++done) ::new (static_cast<void*>(block + done)) T();
    } catch (...) {
      destroy_range(block, block + done);
      m_allocator.deallocate(block);
      throw;
    }
    m_begin = block;
    m_end = block + n;
    m_end_of_storage = block + n;
  }

  vector_t(const vector_t& other) : m_allocator(other.m_allocator) {
    const size_type n = other.size();
    if (n == 0) return;
    T* block = m_allocator.template allocate_n<T>(n);
    T* out = block;
    try {
      for (const T& e : other) {
        ::new (static_cast<void*>(out)) T(e);
        ++out;
      }
    } catch (...) {
      destroy_range(block, out);
      m_allocator.deallocate(block);
      throw;
    }
    m_begin = block;
    m_end = out;
    m_end_of_storage = block + n;
  }

  vector_t(vector_t&& other) noexcept : m_allocator(other.m_allocator) {
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_end_of_storage, other.m_end_of_storage);
  }

  ~vector_t() { release_storage(); }

  vector_t& operator=(const vector_t& other) {
    if (this != &other) {
      vector_t copy(other);
      swap(copy);
    }
    return *this;
  }
  vector_t& operator=(vector_t&& other) noexcept {
    if (this != &other) {
      vector_t moved(std::move(other));
      swap(moved);
    }
    return *this;
  }

  void swap(vector_t& other) noexcept {
    m_allocator.swap(other.m_allocator);
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_end_of_storage, other.m_end_of_storage);
  }

  // --- access ---
  size_type size() const noexcept { return static_cast<size_type>(m_end - m_begin); }
  size_type capacity() const noexcept { return static_cast<size_type>(m_end_of_storage - m_begin); }
  bool empty() const noexcept { return m_begin == m_end; }
  T* data() noexcept { return m_begin; }
  const T* data() const noexcept { return m_begin; }
  iterator begin() noexcept { return m_begin; }
  iterator end() noexcept { return m_end; }
  const_iterator begin() const noexcept { return m_begin; }
  const_iterator end() const noexcept { return m_end; }
  T& operator[](size_type i) noexcept { return m_begin[i]; }
  const T& operator[](size_type i) const noexcept { return m_begin[i]; }
  T& front() noexcept { return *m_begin; }
  T& back() noexcept { return *(m_end - 1); }
  const T& front() const noexcept { return *m_begin; }
  const T& back() const noexcept { return *(m_end - 1); }
  const Alloc& get_allocator() const noexcept { return m_allocator; }

  // --- growth ---
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (m_end != m_end_of_storage) {
      ::new (static_cast<void*>(m_end)) T(std::forward<Args>(args)...);
      return *m_end++;
    }
    const size_type count = size();
    check_append(1);
    const size_type capacity = grown_capacity(1);
    T* block = m_allocator.template allocate_n<T>(capacity);
    // The new element goes to its final place first: `args` may refer into
    // the old storage.
    try {
      ::new (static_cast<void*>(block + count)) T(std::forward<Args>(args)...);
    } catch (...) {
      m_allocator.deallocate(block);
      throw;
    }
    relocate_into(block, capacity);
    ++m_end;
    return *(m_end - 1);
  }

  template <class It>
  void append(It first, It last) {
    const uint64_t n = static_cast<uint64_t>(std::distance(first, last));
    if (n == 0) return;
    check_append(n);
    if (n <= static_cast<uint64_t>(m_end_of_storage - m_end)) {
      T* out = m_end;
      try {
        for (; first != last; ++first, ++out) ::new (static_cast<void*>(out)) T(*first);
      } catch (...) {
        destroy_range(m_end, out);
        throw;
      }
      m_end = out;
      return;
    }
    const size_type count = size();
    const size_type capacity = grown_capacity(static_cast<size_type>(n));
    T* block = m_allocator.template allocate_n<T>(capacity);
    T* out = block + count;
    try {
      for (; first != last; ++first, ++out) ::new (static_cast<void*>(out)) T(*first);
    } catch (...) {
      destroy_range(block + count, out);
      m_allocator.deallocate(block);
      throw;
    }
    relocate_into(block, capacity);
    m_end = block + count + n;
  }

  iterator insert(const_iterator where, const T& value) {
    const size_type pos = static_cast<size_type>(where - m_begin);
    if (static_cast<uint64_t>(size()) + 1 > max_size()) throw std::length_error("vector::insert");
    T copy(value);
    emplace_back(std::move(copy));
    std::rotate(m_begin + pos, m_end - 1, m_end);
    return m_begin + pos;
  }

  template <class It>
  iterator insert(const_iterator where, It first, It last) {
    const size_type pos = static_cast<size_type>(where - m_begin);
    const uint64_t n = static_cast<uint64_t>(std::distance(first, last));
    if (static_cast<uint64_t>(size()) + n > max_size()) throw std::length_error("vector::insert");
    const size_type old = size();
    append(first, last);
    std::rotate(m_begin + pos, m_begin + old, m_end);
    return m_begin + pos;
  }

  void reserve(uint64_t n) {
    if (n > max_size()) throw std::length_error("vector::reserve");
    if (n <= capacity()) return;
    T* block = m_allocator.template allocate_n<T>(n);
    const size_type count = size();
    relocate_into(block, static_cast<size_type>(n));
    m_end = block + count;
  }

  void resize(size_type n) {
    if (n < size()) {
      erase(m_begin + n, m_end);
      return;
    }
    // Growing by what is asked each time would copy everything on every
    // step of a body read piece by piece.
    if (n > capacity()) reserve(std::max<uint64_t>(n, std::min<uint64_t>(2 * uint64_t{size()}, max_size())));
    while (size() < n) emplace_back();
  }

  iterator erase(const_iterator first, const_iterator last) {
    T* f = m_begin + (first - m_begin);
    T* l = m_begin + (last - m_begin);
    if (f == l) return f;
    T* new_end = std::move(l, m_end, f);
    destroy_range(new_end, m_end);
    m_end = new_end;
    return f;
  }
  iterator erase(const_iterator where) { return erase(where, where + 1); }

  void pop_back() noexcept {
    --m_end;
    m_end->~T();
  }

  void clear() noexcept {
    destroy_range(m_begin, m_end);
    m_end = m_begin;
  }

 private:
  static void destroy_range(T* first, T* last) noexcept {
    for (T* p = last; p != first;) (--p)->~T();
  }

  void check_append(uint64_t n) const {
    if constexpr (sizeof(T) == 1) {
      if (static_cast<uint64_t>(size()) + n > 0xFFFFFFFFull) throw std::length_error("vector::append");
    } else {
      if (static_cast<uint64_t>(size()) + n > max_size()) throw std::length_error("vector::append");
    }
  }

  size_type grown_capacity(size_type n) const noexcept {
    const uint64_t count = size();
    uint64_t capacity;
    if (count >= n) {
      capacity = 2 * count;
      if constexpr (sizeof(T) != 1) {
        if (capacity > max_size()) capacity = max_size();
      } else {
        if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
      }
    } else {
      capacity = count + n;
    }
    if (capacity < 4) capacity = 4;
    return static_cast<size_type>(capacity);
  }

  // Moves the elements into `block` (already allocated with `capacity` slots)
  // and frees the old storage. m_end is left at block + old size.
  void relocate_into(T* block, size_type capacity) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>, "vector_t elements must move without throwing");
    const size_type count = size();
    for (size_type i = 0; i < count; ++i) {
      ::new (static_cast<void*>(block + i)) T(std::move(m_begin[i]));
    }
    destroy_range(m_begin, m_end);
    m_allocator.deallocate(m_begin);
    m_begin = block;
    m_end = block + count;
    m_end_of_storage = block + capacity;
  }

  void release_storage() noexcept {
    destroy_range(m_begin, m_end);
    m_allocator.deallocate(m_begin);
    m_begin = m_end = m_end_of_storage = nullptr;
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_end_of_storage = nullptr;
  Alloc m_allocator;
};

}  // namespace oru::types

namespace oru {
using types::vector_t;
}  // namespace oru
