// Readers that follow published pointers without a lock, and writers that
// wait, before they free or release what they unpublished, until no reader
// that may still see it is left.
//
// A reader opens a Section around its loads and the reference it takes;
// a writer first replaces or clears the published pointer, then calls
// Synchronize, which returns once every section that began before it has
// ended, and only then lets the old object go. A section costs one atomic
// increment and one decrement; it never blocks. It must hold no lock, call
// nothing that may wait (taking a reference through QueryInterface is all
// the lookups do), and never contain Synchronize (which would wait for
// itself).
//
// Two counters take turns: Synchronize turns new sections to the other one
// and waits for the old to drain, twice, so that a steady stream of readers
// cannot keep a writer waiting and a reader that read the turn just before
// it changed is still waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace product_platform {

class ReadDomain {
 public:
  class Section {
   public:
    explicit Section(ReadDomain& domain) noexcept : m_domain(domain), m_turn(domain.Enter()) {}
    ~Section() { m_domain.Leave(m_turn); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    ReadDomain& m_domain;
    uint32_t m_turn;
  };

  // Waits until every section open at the call has ended. Never inside a
  // section.
  void Synchronize() noexcept {
    std::lock_guard lock(m_writers);
    for (int pass = 0; pass < 2; ++pass) {
      const uint32_t old = m_turn.fetch_add(1, std::memory_order_seq_cst) & 1;
      while (m_readers[old].count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
  }

 private:
  // The increment is ordered before the section's loads: a writer that
  // found the counter at 0 after clearing a pointer knows that a later
  // section reads the cleared pointer.
  uint32_t Enter() noexcept {
    const uint32_t turn = m_turn.load(std::memory_order_relaxed) & 1;
    m_readers[turn].count.fetch_add(1, std::memory_order_seq_cst);
    return turn;
  }
  void Leave(uint32_t turn) noexcept { m_readers[turn].count.fetch_sub(1, std::memory_order_release); }

  struct alignas(64) Counter {
    std::atomic<uint32_t> count{0};
  };

  Counter m_readers[2];
  alignas(64) std::atomic<uint32_t> m_turn{0};
  std::mutex m_writers;
};

}  // namespace product_platform
