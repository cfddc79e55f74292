// The framework string: the type of every message, path and settings value.
// Short texts (15 bytes, 7 UTF-16 units) live inline and allocate nothing;
// longer ones live in a block from the string's own allocator, so memory
// always goes back where it came from. The text is always zero-terminated.
//
// Growing operations throw std::bad_alloc when the allocator refuses, keeping
// the old text; length limits throw std::length_error, bad positions
// std::out_of_range, with fixed texts that callers and traces rely on.
// Not synchronised: one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/allocator.h"
#include "runtime/iobject.h"

namespace oru {

template <class CharT>
struct char_traits {
  using char_type = CharT;

  // Code units up to the zero; a null text counts 0.
  static uint32_t length(const CharT* text) noexcept {
    if (text == nullptr) return 0;
    // strlen lets the compiler see a literal's length, and so which branch
    // of a copy it takes.
    if constexpr (sizeof(CharT) == 1) return static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(text)));
    uint32_t n = 0;
    while (text[n] != CharT()) ++n;
    return n;
  }
  static void copy(CharT* to, const CharT* from, uint32_t n) noexcept {
    if (n != 0) std::memmove(to, from, n * sizeof(CharT));
  }
  static void fill(CharT* to, CharT c, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i) to[i] = c;
  }
  // Lexicographic over unsigned code units: -1, 0 or 1.
  static int compare(const CharT* a, uint32_t na, const CharT* b, uint32_t nb) noexcept {
    using U = std::make_unsigned_t<CharT>;
    const uint32_t n = na < nb ? na : nb;
    for (uint32_t i = 0; i < n; ++i) {
      const U ua = static_cast<U>(a[i]);
      const U ub = static_cast<U>(b[i]);
      if (ua != ub) return ua < ub ? -1 : 1;
    }
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
  }
  // The first n units of both, as unsigned values: -1, 0 or 1 (0 for n = 0).
  static int compare(const CharT* a, const CharT* b, uint32_t n) noexcept { return compare(a, n, b, n); }
};

namespace types {

namespace detail {
template <class CharT>
struct string_limits;
template <>
struct string_limits<char> {
  static constexpr uint32_t kInlineCapacity = 15;
  static constexpr uint32_t kGrowthLimit = 0xFFFFFFFE;  // reserve_extra refuses n >= limit - size
  static constexpr uint32_t kMaxLength = 0xFFFFFFFE;
};
template <>
struct string_limits<char16_t> {
  static constexpr uint32_t kInlineCapacity = 7;
  static constexpr uint32_t kGrowthLimit = 0x7FFFFFFF;
  static constexpr uint32_t kMaxLength = 0x7FFFFFFF;
};
}  // namespace detail

template <class CharT, class Traits = char_traits<CharT>, class Alloc = abi_v1_allocator>
class basic_string_t {
  using limits = detail::string_limits<CharT>;

 public:
  using value_type = CharT;
  using traits_type = Traits;
  using size_type = uint32_t;
  using iterator = CharT*;
  using const_iterator = const CharT*;
  static constexpr size_type npos = 0xFFFFFFFF;
  static constexpr size_type kInlineCapacity = limits::kInlineCapacity;

  basic_string_t() noexcept { reset_inline(); }

  basic_string_t(const CharT* text, const Alloc& allocator = Alloc()) : m_allocator(allocator) {
    reset_inline();
    assign(text, Traits::length(text));
  }
  basic_string_t(const CharT* text, size_type length, const Alloc& allocator = Alloc())
      : m_allocator(allocator) {
    reset_inline();
    if (length > limits::kMaxLength) throw std::length_error("oru::basic_string_t constructor");
    assign(text, length);
  }
  basic_string_t(const CharT* first, const CharT* last, const Alloc& allocator = Alloc())
      : basic_string_t(first, static_cast<size_type>(last - first), allocator) {}
  basic_string_t(size_type count, CharT c, const Alloc& allocator = Alloc()) : m_allocator(allocator) {
    reset_inline();
    if (count > limits::kMaxLength) throw std::length_error("oru::basic_string_t fill constructor");
    resize(count, c);
  }
  explicit basic_string_t(const Alloc& allocator) noexcept : m_allocator(allocator) { reset_inline(); }
  explicit basic_string_t(std::basic_string_view<CharT> text, const Alloc& allocator = Alloc())
      : basic_string_t(text.data(), static_cast<size_type>(text.size()), allocator) {}

  basic_string_t(const basic_string_t& other) : m_allocator(other.m_allocator) {
    reset_inline();
    assign(other.m_data, other.m_size);
  }

  // The source keeps its allocator and returns to the empty inline state.
  basic_string_t(basic_string_t&& other) noexcept : m_allocator(other.m_allocator) {
    reset_inline();
    take_contents(other);
  }

  ~basic_string_t() { free_block(); }

  basic_string_t& operator=(const basic_string_t& other) {
    if (this == &other) return *this;
    if (m_allocator == other.m_allocator) {
      assign(other.m_data, other.m_size);
    } else {
      basic_string_t copy(other);
      swap(copy);
    }
    return *this;
  }

  basic_string_t& operator=(basic_string_t&& other) noexcept {
    if (this == &other) return *this;
    free_block();
    reset_inline();
    m_allocator = other.m_allocator;
    take_contents(other);
    return *this;
  }

  basic_string_t& operator=(const CharT* text) { return assign(text); }

  // --- access ---
  const CharT* data() const noexcept { return m_data; }
  CharT* data() noexcept { return m_data; }
  const CharT* c_str() const noexcept { return m_data; }
  size_type size() const noexcept { return m_size; }
  size_type length() const noexcept { return m_size; }
  size_type capacity() const noexcept { return m_capacity; }
  bool empty() const noexcept { return m_size == 0; }
  const Alloc& get_allocator() const noexcept { return m_allocator; }
  CharT& operator[](size_type i) noexcept { return m_data[i]; }
  const CharT& operator[](size_type i) const noexcept { return m_data[i]; }
  iterator begin() noexcept { return m_data; }
  iterator end() noexcept { return m_data + m_size; }
  const_iterator begin() const noexcept { return m_data; }
  const_iterator end() const noexcept { return m_data + m_size; }
  CharT& back() noexcept { return m_data[m_size - 1]; }
  std::basic_string_view<CharT> view() const noexcept { return {m_data, m_size}; }
  bool is_inline() const noexcept { return m_data == m_inline; }

  // --- assign ---
  basic_string_t& assign(const CharT* text, size_type n) {
    if (n > m_capacity) {
      // The source may lie in our own block: keep it until the copy is done.
      Deferred old;
      reserve_extra(n - m_size, &old);
      Traits::copy(m_data, text, n);
      release_deferred(old);
    } else {
      Traits::copy(m_data, text, n);
    }
    set_size(n);
    return *this;
  }
  basic_string_t& assign(const CharT* text) { return assign(text, Traits::length(text)); }
  basic_string_t& assign(const CharT* first, const CharT* last) {
    return assign(first, static_cast<size_type>(last - first));
  }
  basic_string_t& assign(const basic_string_t& other) { return *this = other; }

  // --- append ---
  basic_string_t& append(const CharT* text, size_type n) {
    if (n == 0) return *this;
    if (n <= m_capacity - m_size) {
      Traits::copy(m_data + m_size, text, n);
    } else {
      // Defer freeing the old block: `text` may be part of this string.
      Deferred old;
      reserve_extra(n, &old);
      Traits::copy(m_data + m_size, text, n);
      release_deferred(old);
    }
    set_size(m_size + n);
    return *this;
  }
  basic_string_t& append(const CharT* text) { return append(text, Traits::length(text)); }
  basic_string_t& append(const CharT* first, const CharT* last) {
    return append(first, static_cast<size_type>(last - first));
  }
  basic_string_t& append(const basic_string_t& other) { return append(other.m_data, other.m_size); }
  basic_string_t& append(size_type count, CharT c) {
    if (count == 0) return *this;
    if (count > m_capacity - m_size) reserve_extra(count, nullptr);
    Traits::fill(m_data + m_size, c, count);
    set_size(m_size + count);
    return *this;
  }
  void push_back(CharT c) { append(&c, 1); }
  basic_string_t& operator+=(const basic_string_t& other) { return append(other); }
  basic_string_t& operator+=(const CharT* text) { return append(text); }
  basic_string_t& operator+=(CharT c) {
    push_back(c);
    return *this;
  }

  // --- insert, replace, erase ---
  basic_string_t& insert(size_type pos, const CharT* text, size_type n) {
    if (pos > m_size) throw std::out_of_range("oru::basic_string_t::insert");
    check_insert_length(n);
    if (overlaps(text, n)) {
      basic_string_t copy(text, n);
      return insert(pos, copy.m_data, n);
    }
    resize_extra_at(n, pos, 0);
    Traits::copy(m_data + pos, text, n);
    return *this;
  }
  basic_string_t& insert(size_type pos, const CharT* text) { return insert(pos, text, Traits::length(text)); }
  basic_string_t& insert(size_type pos, const basic_string_t& other) {
    return insert(pos, other.m_data, other.m_size);
  }
  // Inserts a range of any character type, each widened to CharT as an
  // unsigned code unit (8-bit characters into a 16-bit string).
  template <class It>
  iterator insert(const_iterator where, It first, It last) {
    const size_type pos = static_cast<size_type>(where - m_data);
    const size_type n = static_cast<size_type>(last - first);
    check_insert_length(n);
    basic_string_t widened;
    widened.reserve(n);
    for (It it = first; it != last; ++it) {
      using Src = std::remove_cv_t<std::remove_reference_t<decltype(*it)>>;
      widened.push_back(static_cast<CharT>(static_cast<std::make_unsigned_t<Src>>(*it)));
    }
    insert(pos, widened.m_data, n);
    return m_data + pos;
  }

  basic_string_t& replace(size_type pos, size_type count, const CharT* text, size_type n) {
    if (pos > m_size) throw std::out_of_range("oru::basic_string_t::replace");
    if (count > m_size - pos) count = m_size - pos;
    if (overlaps(text, n)) {
      basic_string_t copy(text, n);
      return replace(pos, count, copy.m_data, n);
    }
    if (n > count) {
      resize_extra_at(n - count, pos, count);
    } else if (n < count) {
      Traits::copy(m_data + pos + n, m_data + pos + count, m_size - pos - count);
      set_size(m_size - (count - n));
    }
    Traits::copy(m_data + pos, text, n);
    return *this;
  }
  basic_string_t& replace(size_type pos, size_type count, const basic_string_t& other) {
    return replace(pos, count, other.m_data, other.m_size);
  }

  // The caller guarantees pos <= size.
  basic_string_t& erase(size_type pos = 0, size_type count = npos) {
    if (count == 0) return *this;
    if (count >= m_size - pos) {
      set_size(pos);
    } else {
      Traits::copy(m_data + pos, m_data + pos + count, m_size - pos - count);
      set_size(m_size - count);
    }
    return *this;
  }
  void clear() noexcept { set_size(0); }

  // The new string carries no allocator (process heap).
  basic_string_t substr(size_type pos = 0, size_type count = npos) const {
    if (pos > m_size) throw std::out_of_range("oru::basic_string_t::append()");
    if (count > m_size - pos) count = m_size - pos;
    return basic_string_t(m_data + pos, count);
  }

  // --- search and compare ---
  size_type find(CharT c, size_type pos = 0) const noexcept {
    for (size_type i = pos; i < m_size; ++i)
      if (m_data[i] == c) return i;
    return npos;
  }
  size_type find(const CharT* text, size_type pos, size_type n) const noexcept {
    if (pos >= m_size || n > m_size) return npos;
    for (size_type i = pos; i + n <= m_size; ++i)
      if (n == 0 || std::memcmp(m_data + i, text, n * sizeof(CharT)) == 0) return i;
    return npos;
  }
  size_type find(const CharT* text, size_type pos = 0) const noexcept {
    return find(text, pos, Traits::length(text));
  }
  size_type find(const basic_string_t& other, size_type pos = 0) const noexcept {
    return find(other.m_data, pos, other.m_size);
  }

  // The first position at which the n units of `range` stand; npos when the
  // string is shorter or none matches. An empty range is found at 0.
  size_type find_range(const CharT* range, size_type n) const noexcept {
    if (n > m_size) return npos;
    for (size_type p = 0; p <= m_size - n; ++p)
      if (Traits::compare(m_data + p, range, n) == 0) return p;
    return npos;
  }

  int compare(const CharT* text, size_type n) const noexcept { return Traits::compare(m_data, m_size, text, n); }
  int compare(const CharT* text) const noexcept { return compare(text, Traits::length(text)); }
  int compare(const basic_string_t& other) const noexcept { return compare(other.m_data, other.m_size); }

  // --- size management ---
  void reserve(size_type n) {
    if (n > m_capacity) reserve_extra(n - m_size, nullptr);
  }
  void resize(size_type n, CharT c) {
    if (n <= m_size) {
      set_size(n);
      return;
    }
    const size_type old = m_size;
    resize_extra_at(n - old, old, 0);
    Traits::fill(m_data + old, c, n - old);
  }
  void resize(size_type n) { resize(n, CharT()); }
  // Sets the size without writing the new characters; the caller writes them.
  void resize_no_fill(size_type n) {
    if (n > m_capacity) reserve_extra(n - m_size, nullptr);
    set_size(n);
  }
  // Reports failure as a result code instead of throwing.
  result_t resize_nothrow(size_type n) noexcept {
    try {
      resize(n);
      return 0;
    } catch (const std::bad_alloc&) {
      return static_cast<result_t>(0x80000041);
    } catch (...) {
      return static_cast<result_t>(0x8000004B);
    }
  }

  void swap(basic_string_t& other) noexcept {
    if (this == &other) return;
    const bool this_inline = is_inline();
    const bool other_inline = other.is_inline();
    for (size_type i = 0; i <= kInlineCapacity; ++i) {
      CharT t = m_inline[i];
      m_inline[i] = other.m_inline[i];
      other.m_inline[i] = t;
    }
    CharT* this_data = m_data;
    m_data = other_inline ? m_inline : other.m_data;
    other.m_data = this_inline ? other.m_inline : this_data;
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    m_allocator.swap(other.m_allocator);
  }

  friend bool operator==(const basic_string_t& a, const basic_string_t& b) noexcept { return a.compare(b) == 0; }
  friend bool operator==(const basic_string_t& a, const CharT* b) noexcept { return a.compare(b) == 0; }
  friend bool operator<(const basic_string_t& a, const basic_string_t& b) noexcept { return a.compare(b) < 0; }

 private:
  struct Deferred {
    CharT* block = nullptr;
  };

  void reset_inline() noexcept {
    m_data = m_inline;
    m_size = 0;
    m_capacity = kInlineCapacity;
    m_inline[0] = CharT();
  }
  void set_size(size_type n) noexcept {
    m_size = n;
    m_data[n] = CharT();
  }
  void free_block() noexcept {
    if (!is_inline() && m_capacity != 0) m_allocator.deallocate(m_data);
  }
  void release_deferred(Deferred& d) noexcept {
    if (d.block != nullptr) m_allocator.deallocate(d.block);
    d.block = nullptr;
  }
  bool overlaps(const CharT* text, size_type n) const noexcept {
    const auto p = reinterpret_cast<uintptr_t>(text);
    const auto lo = reinterpret_cast<uintptr_t>(m_data);
    return n != 0 && p < lo + (static_cast<uintptr_t>(m_capacity) + 1) * sizeof(CharT) &&
           p + static_cast<uintptr_t>(n) * sizeof(CharT) > lo;
  }
  void check_insert_length(size_type n) const {
    if constexpr (std::is_same_v<CharT, char16_t>) {
      if (static_cast<uint64_t>(m_size) + n >= limits::kMaxLength)
        throw std::length_error("oru::basic_string_t::insert");
    }
  }

  // Moves `other`'s block or inline text here; `other` becomes empty inline.
  void take_contents(basic_string_t& other) noexcept {
    if (other.is_inline()) {
      Traits::copy(m_inline, other.m_inline, other.m_size + 1);
      m_size = other.m_size;
    } else {
      m_data = other.m_data;
      m_size = other.m_size;
      m_capacity = other.m_capacity;
    }
    other.reset_inline();
  }

  // The one way a string grows: room for n more characters. The size stays;
  // the caller writes the characters and the terminator. With `deferred`, the
  // old block is handed to the caller instead of being freed.
  void reserve_extra(size_type n, Deferred* deferred, const char* what = "oru::basic_string_t::reserve_extra()") {
    if (n <= m_capacity - m_size) return;
    if (n >= limits::kGrowthLimit - m_size) throw std::length_error(what);
    uint64_t wanted = static_cast<uint64_t>(m_capacity) * 2;
    if (wanted < static_cast<uint64_t>(m_size) + n) wanted = static_cast<uint64_t>(m_size) + n;
    if (wanted > limits::kGrowthLimit) wanted = limits::kGrowthLimit;
    const size_type capacity = static_cast<size_type>(wanted);
    CharT* block = m_allocator.template allocate_n<CharT>(static_cast<size_t>(capacity) + 1);
    Traits::copy(block, m_data, m_size);
    block[m_size] = CharT();
    CharT* old = is_inline() ? nullptr : m_data;
    if (deferred != nullptr) {
      release_deferred(*deferred);
      deferred->block = old;
    } else if (old != nullptr) {
      m_allocator.deallocate(old);
    }
    m_data = block;
    m_capacity = capacity;
  }

  // Makes the string n longer so the caller can write count + n characters at
  // pos; what stood behind pos + count moves up by n.
  void resize_extra_at(size_type n, size_type pos, size_type count) {
    const size_type tail = m_size - pos - count;
    if (n <= m_capacity - m_size) {
      Traits::copy(m_data + pos + count + n, m_data + pos + count, tail);
      set_size(m_size + n);
      return;
    }
    if (n >= limits::kGrowthLimit - m_size) throw std::length_error("oru::basic_string_t::resize_extra_at");
    uint64_t wanted = static_cast<uint64_t>(m_capacity) * 2;
    if (wanted < static_cast<uint64_t>(m_size) + n) wanted = static_cast<uint64_t>(m_size) + n;
    if (wanted > limits::kGrowthLimit) wanted = limits::kGrowthLimit;
    const size_type capacity = static_cast<size_type>(wanted);
    CharT* block = m_allocator.template allocate_n<CharT>(static_cast<size_t>(capacity) + 1);
    Traits::copy(block, m_data, pos);
    Traits::copy(block + pos + count + n, m_data + pos + count, tail);
    free_block();
    m_data = block;
    m_capacity = capacity;
    set_size(m_size + n);
  }

  CharT* m_data;
  size_type m_size;
  size_type m_capacity;
  Alloc m_allocator;
  CharT m_inline[16 / sizeof(CharT)];
};

// The string operand is taken by value and extended.
template <class CharT>
basic_string_t<CharT> operator+(basic_string_t<CharT> left, const CharT* right) {
  left.append(right);
  return left;
}
template <class CharT>
basic_string_t<CharT> operator+(const CharT* left, basic_string_t<CharT> right) {
  right.insert(0, left);
  return right;
}
template <class CharT>
basic_string_t<CharT> operator+(basic_string_t<CharT> left, const basic_string_t<CharT>& right) {
  left.append(right);
  return left;
}

}  // namespace types

// Other parts of the code base name the template without `types`.
using types::basic_string_t;
using string8_t = types::basic_string_t<char>;
using string16_t = types::basic_string_t<char16_t>;

}  // namespace oru
