// A logic's cache of one interface it depends on, fetched on first use and
// kept for the logic's life. The slot is one pointer-sized word: all ones
// until fetched, then the interface (holding one reference) or null when none
// was to be had. A null answer is kept too: the slot is never fetched again.
//
// Threading: any number of threads may ask at once. Each asks on its own and
// publishes by one compare-exchange from all ones; a thread that loses the
// race releases its own copy and returns the winner's. A fetch that throws
// leaves the slot unfetched. The slot releases what it holds when destroyed.
#pragma once

#include <atomic>
#include <cstdint>

namespace product_platform {

inline constexpr uintptr_t kInterfaceNotFetched = ~uintptr_t{0};

namespace detail {

// The interface in `word`, fetched once: `fetch()` answers an interface with
// one reference for the slot, or null.
template <class I, class Fetch>
I* FetchInterfaceOnce(std::atomic<uintptr_t>& word, Fetch&& fetch) {
  const uintptr_t current = word.load(std::memory_order_acquire);
  if (current != kInterfaceNotFetched) return reinterpret_cast<I*>(current);
  I* const fetched = fetch();
  uintptr_t expected = kInterfaceNotFetched;
  if (word.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fetched), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return fetched;
  }
  if (fetched != nullptr) fetched->Release();
  return reinterpret_cast<I*>(expected);
}

}  // namespace detail

template <class I>
class InterfaceSlot {
 public:
  InterfaceSlot() noexcept = default;
  ~InterfaceSlot() {
    I* const held = Peek();
    if (held != nullptr) held->Release();
  }
  InterfaceSlot(const InterfaceSlot&) = delete;
  InterfaceSlot& operator=(const InterfaceSlot&) = delete;

  // The slot's interface, fetched with `fetch` when the slot is unfetched.
  // The caller borrows it: the slot keeps the reference.
  template <class Fetch>
  I* GetOrFetch(Fetch&& fetch) {
    return detail::FetchInterfaceOnce<I>(m_word, static_cast<Fetch&&>(fetch));
  }

  bool fetched() const noexcept { return m_word.load(std::memory_order_acquire) != kInterfaceNotFetched; }
  // The word itself, for getters that publish into it.
  std::atomic<uintptr_t>& word() noexcept { return m_word; }
  // What the slot holds, null while unfetched.
  I* Peek() const noexcept {
    const uintptr_t current = m_word.load(std::memory_order_acquire);
    return current == kInterfaceNotFetched ? nullptr : reinterpret_cast<I*>(current);
  }

 private:
  std::atomic<uintptr_t> m_word{kInterfaceNotFetched};
};

}  // namespace product_platform
