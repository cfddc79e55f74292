#include "core/framework/read_domain.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <thread>
#include <type_traits>

namespace product_platform {

namespace {

static_assert(std::is_same_v<pthread_key_t, unsigned>);

std::atomic<uint64_t> g_generations{0};

long Membarrier(int command) noexcept { return syscall(__NR_membarrier, command, 0, 0); }

bool RegisterForBarriers() noexcept {
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

thread_local constinit ReadDomain::ThreadCache ReadDomain::t_cache{nullptr, 0, nullptr};

ReadDomain::ReadDomain() noexcept : m_generation(g_generations.fetch_add(1, std::memory_order_relaxed) + 1) {
  m_asymmetric = RegisterForBarriers();
  pthread_key_t key = 0;
  m_keyed = pthread_key_create(&key, &ReadDomain::ReleaseSlot) == 0;
  m_key = key;
}

ReadDomain::~ReadDomain() {
  // No thread reads any more; the key goes first, so that a thread ending
  // now does not touch a slot freed here.
  if (m_keyed) pthread_key_delete(m_key);
  for (Slot* slot = m_slots.exchange(nullptr, std::memory_order_acquire); slot != nullptr;) {
    Slot* next = slot->next;
    delete slot;
    slot = next;
  }
}

ReadDomain::Slot* ReadDomain::ThisThreadsSlot() noexcept {
  // Without the key a slot could not be given back when its thread ends.
  if (!m_keyed) return nullptr;
  auto* slot = static_cast<Slot*>(pthread_getspecific(m_key));
  if (slot == nullptr) {
    for (Slot* free = m_slots.load(std::memory_order_acquire); free != nullptr; free = free->next) {
      bool owned = false;
      if (!free->owned.load(std::memory_order_relaxed) &&
          free->owned.compare_exchange_strong(owned, true, std::memory_order_acquire)) {
        slot = free;
        break;
      }
    }
    if (slot == nullptr) {
      slot = new (std::nothrow) Slot;
      if (slot == nullptr) return nullptr;
      slot->owned.store(true, std::memory_order_relaxed);
      Slot* head = m_slots.load(std::memory_order_relaxed);
      do {
        slot->next = head;
      } while (!m_slots.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    }
    if (pthread_setspecific(m_key, slot) != 0) {
      slot->owned.store(false, std::memory_order_release);
      return nullptr;
    }
  }
  t_cache = ThreadCache{this, m_generation, slot};
  return slot;
}

void ReadDomain::ReleaseSlot(void* released) noexcept {
  auto* slot = static_cast<Slot*>(released);
  // A destructor of this thread's that runs after this one and looks
  // something up claims a slot again.
  if (t_cache.slot == slot) t_cache = ThreadCache{nullptr, 0, nullptr};
  slot->depth = 0;
  slot->epoch.store(0, std::memory_order_release);
  slot->owned.store(false, std::memory_order_release);
}

ReadDomain::Slot* ReadDomain::EnterShared() noexcept {
  m_shared.fetch_add(1, std::memory_order_seq_cst);
  return nullptr;
}

void ReadDomain::LeaveShared() noexcept { m_shared.fetch_sub(1, std::memory_order_release); }

size_t ReadDomain::SlotCount() const noexcept {
  size_t count = 0;
  for (const Slot* slot = m_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) ++count;
  return count;
}

void ReadDomain::Synchronize() noexcept {
  std::lock_guard lock(m_writers);
  // A section that reads the new epoch began after what the caller
  // unpublished became visible; only those that show an earlier one can
  // still hold it.
  const uint64_t old = m_epoch.fetch_add(1, std::memory_order_seq_cst);
  // Once registered, the barrier cannot be refused.
  if (m_asymmetric) {
    Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
  } else {
#if !defined(ZTR_READ_DOMAIN_TSAN)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
  }
  for (Slot* slot = m_slots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    for (;;) {
      const uint64_t epoch = slot->epoch.load(std::memory_order_seq_cst);
      if (epoch == 0 || epoch > old) break;
      std::this_thread::yield();
    }
  }
  // The few sections without a slot of their own share a counter.
  while (m_shared.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace product_platform
