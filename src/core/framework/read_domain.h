// Readers that follow published pointers without a lock, and writers that
// wait, before they free or release what they unpublished, until no reader
// that may still see it is left.
//
// A reader opens a Section around its loads and the reference it takes;
// a writer first replaces or clears the published pointer, then calls
// Synchronize, which returns once every section that began before it has
// ended, and only then lets the old object go. A section must hold no lock,
// call nothing that may wait (taking a reference through QueryInterface is
// all the lookups do), and never contain Synchronize (which would wait for
// itself). Sections nest.
//
// The lookups run far more often than anything is unpublished, so the cost
// sits with the writer: each reading thread has a slot of its own, and a
// section only stores the domain's epoch into it and clears it again, with
// no read-modify-write and no fence. The writer moves the epoch on, makes
// every thread of the process pass a full barrier (membarrier), which makes
// each slot's store visible before the thread's later loads, and waits for
// the slots that show an earlier epoch. Sections that begin after the new
// epoch see the cleared pointers and are not waited for, so a steady stream
// of readers cannot keep a writer waiting. Where the kernel has no such
// barrier, a section's store is followed by a fence instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define ZTR_READ_DOMAIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZTR_READ_DOMAIN_TSAN 1
#endif
#endif

namespace product_platform {

class ReadDomain {
  struct Slot;

 public:
  ReadDomain() noexcept;
  ~ReadDomain();
  ReadDomain(const ReadDomain&) = delete;
  ReadDomain& operator=(const ReadDomain&) = delete;

  class Section {
   public:
    explicit Section(ReadDomain& domain) noexcept : m_domain(domain), m_slot(domain.Enter()) {}
    ~Section() { m_domain.Leave(m_slot); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    ReadDomain& m_domain;
    Slot* m_slot;
  };

  // Waits until every section open at the call has ended. Never inside a
  // section.
  void Synchronize() noexcept;

  // The slots made so far: one per thread that read at the same time, for
  // a thread gives its slot back when it ends.
  size_t SlotCount() const noexcept;

 private:
  struct alignas(64) Slot {
    // 0 outside a section; else the domain's epoch when the thread's
    // outermost section began.
    std::atomic<uint64_t> epoch{0};
    uint32_t depth = 0;  // the owning thread's alone
    std::atomic<bool> owned{false};
    Slot* next = nullptr;
  };

  // The calling thread's slot in the domain it used last.
  struct ThreadCache {
    const ReadDomain* domain;
    uint64_t generation;
    Slot* slot;
  };
  static thread_local constinit ThreadCache t_cache __attribute__((tls_model("initial-exec")));

  Slot* Enter() noexcept {
    const ThreadCache& cache = t_cache;
    Slot* slot = cache.domain == this && cache.generation == m_generation ? cache.slot : ThisThreadsSlot();
    if (slot == nullptr) return EnterShared();
    if (slot->depth++ == 0) {
      const uint64_t epoch = m_epoch.load(std::memory_order_acquire);
#if defined(ZTR_READ_DOMAIN_TSAN)
      // The race checker knows no process-wide barrier: an exchange orders
      // the store before the loads in a way it understands.
      slot->epoch.exchange(epoch, std::memory_order_seq_cst);
#else
      slot->epoch.store(epoch, std::memory_order_relaxed);
      if (!m_asymmetric) std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return slot;
  }

  void Leave(Slot* slot) noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (slot == nullptr) return LeaveShared();
    if (--slot->depth == 0) slot->epoch.store(0, std::memory_order_release);
  }

  // The calling thread's slot, claimed or made on its first section here;
  // null when none could be made (the shared counter then stands in).
  Slot* ThisThreadsSlot() noexcept;
  Slot* EnterShared() noexcept;
  void LeaveShared() noexcept;
  static void ReleaseSlot(void* slot) noexcept;

  const uint64_t m_generation;
  bool m_asymmetric = false;  // the kernel makes the writer's barrier
  bool m_keyed = false;
  unsigned m_key = 0;  // frees a thread's slot when the thread ends
  alignas(64) std::atomic<uint64_t> m_epoch{1};
  std::atomic<Slot*> m_slots{nullptr};  // pushed at the front, never removed while the domain lasts
  alignas(64) std::atomic<uint32_t> m_shared{0};
  std::mutex m_writers;
};

}  // namespace product_platform
