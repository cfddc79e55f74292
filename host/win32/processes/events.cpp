#include "win32/processes/events.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <thread>
#include <vector>

#include "win32/processes/events_internal.h"
#include "win32/processes/handles.h"
#include "win32/processes/signal_object.h"
#include "win32/processes/threads.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

void FutexWake(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

class EventObject final : public SignalObject {
 public:
  EventObject(bool manual_reset, bool signalled, std::shared_ptr<void> name_hold,
              std::shared_ptr<detail::SharedEventMapping> shared = nullptr)
      : m_manual_reset(manual_reset),
        m_signalled(signalled),
        m_name_hold(std::move(name_hold)),
        m_shared(std::move(shared)) {
    if (m_shared != nullptr) m_watcher = std::thread([this] { Watch(); });
  }

  ~EventObject() override {
    if (m_shared == nullptr) return;
    m_stopping.store(true);
    m_shared->cell->sequence.fetch_add(1);
    FutexWake(&m_shared->cell->sequence);
    m_watcher.join();
  }

  DWORD Wait(DWORD timeout_ms) override {
    auto lock = Lock();
    const uint64_t sets = SetCount();
    ++m_waiting;
    // Another process may take a shared signal between the look and the
    // take: then this wait goes on.
    for (;;) {
      if (!WaitReady(lock, timeout_ms, [this, sets] { return Ready(sets); })) {
        --m_waiting;
        return WAIT_TIMEOUT;
      }
      if (Take(sets)) {
        --m_waiting;
        return WAIT_OBJECT_0;
      }
    }
  }

  // A set releases the threads waiting at that moment even when the event is
  // reset at once: every one of a manual-reset event, one of an auto-reset
  // event of this process alone (which then stays unsignalled).
  void Set() {
    auto lock = Lock();
    if (m_shared != nullptr) {
      m_shared->cell->signalled.store(1);
      m_shared->cell->sets.fetch_add(1);
      m_shared->cell->sequence.fetch_add(1);
      FutexWake(&m_shared->cell->sequence);
    } else {
      ++m_sets;
      if (!m_manual_reset && m_waiting > m_released) {
        ++m_released;
      } else {
        m_signalled = true;
      }
    }
    WakeWaiters();
  }

  // The sets so far of a manual-reset event, for a wait on several objects
  // (false for an auto-reset one).
  bool ManualSetCount(uint64_t* count) {
    if (!m_manual_reset) return false;
    auto lock = Lock();
    *count = SetCount();
    return true;
  }

  void Reset() {
    auto lock = Lock();
    if (m_shared != nullptr) {
      m_shared->cell->signalled.store(0);
    } else {
      m_signalled = false;
    }
  }

 private:
  // With the lock held.
  uint64_t SetCount() const { return m_shared != nullptr ? m_shared->cell->sets.load() : m_sets; }

  // With the lock held: whether a wait that began when `sets` sets had been
  // made may go through.
  bool Ready(uint64_t sets) const {
    if (m_manual_reset && SetCount() != sets) return true;
    if (m_shared != nullptr) return m_shared->cell->signalled.load() != 0;
    return m_signalled || Released(sets);
  }

  // With the lock held: whether a set made since `sets` let this wait of an
  // auto-reset event through (a wait begun after the last set has no part
  // in its releases).
  bool Released(uint64_t sets) const { return m_released > 0 && m_sets != sets; }

  // With the lock held, once Ready: true when this wait may go through,
  // taking the signal of an auto-reset event (from every process at once
  // for a shared one).
  bool Take(uint64_t sets) {
    if (m_manual_reset) return true;
    if (m_shared != nullptr) {
      uint32_t one = 1;
      return m_shared->cell->signalled.compare_exchange_strong(one, 0);
    }
    if (Released(sets)) {
      --m_released;
    } else {
      m_signalled = false;
    }
    return true;
  }

  // Wakes this process's waiters whenever another process changed the
  // shared state. The waiters look again after every reading of the counter,
  // so no change between two readings is missed.
  void Watch() {
    std::atomic<uint32_t>& sequence = m_shared->cell->sequence;
    while (!m_stopping.load()) {
      const uint32_t seen = sequence.load();
      {
        auto lock = Lock();
        WakeWaiters();
      }
      if (m_stopping.load()) break;
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&sequence), FUTEX_WAIT, seen, nullptr, nullptr, 0);
    }
  }

  const bool m_manual_reset;
  bool m_signalled;
  uint64_t m_sets = 0;      // of an event of this process alone
  uint32_t m_waiting = 0;   // waits now inside Wait
  uint32_t m_released = 0;  // waits an auto-reset event's sets let through that have not left yet
  const std::shared_ptr<void> m_name_hold;  // a named event's place in the name table
  const std::shared_ptr<detail::SharedEventMapping> m_shared;
  std::atomic<bool> m_stopping{false};
  std::thread m_watcher;
};

class SemaphoreObject final : public SignalObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}

  DWORD Wait(DWORD timeout_ms) override {
    auto lock = Lock();
    if (!WaitReady(lock, timeout_ms, [this] { return m_count > 0; })) return WAIT_TIMEOUT;
    --m_count;
    return WAIT_OBJECT_0;
  }

  BOOL Release(LONG release_count, LONG* previous_count) {
    auto lock = Lock();
    if (release_count > m_maximum - m_count) {
      SetLastError(kErrorTooManyPosts);
      return kFalse;
    }
    if (previous_count != nullptr) *previous_count = m_count;
    m_count += release_count;
    WakeWaiters();
    return kTrue;
  }

 private:
  LONG m_count;
  const LONG m_maximum;
};

class MutexObject;

// The mutexes the current thread owns, abandoned when it ends (explicitly for
// the layer's own threads, by the destructor for any other thread). Weak: a
// mutex goes with its last handle, owned or not.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> mutexes;
  ~OwnedMutexes();
  void AbandonAll() noexcept;
};
thread_local OwnedMutexes t_owned;

class MutexObject final : public SignalObject, public std::enable_shared_from_this<MutexObject> {
 public:
  explicit MutexObject(std::shared_ptr<void> name_hold) : m_name_hold(std::move(name_hold)) {}

  DWORD Wait(DWORD timeout_ms) override {
    const DWORD me = GetCurrentThreadId();
    auto lock = Lock();
    if (!WaitReady(lock, timeout_ms, [&] { return m_owner == 0 || m_owner == me; })) return WAIT_TIMEOUT;
    const bool first = m_owner == 0;
    const bool abandoned = m_abandoned;
    m_owner = me;
    ++m_count;
    m_abandoned = false;
    lock.unlock();
    if (first) t_owned.mutexes.push_back(shared_from_this());
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  BOOL Release() {
    auto lock = Lock();
    if (m_owner != GetCurrentThreadId()) {
      SetLastError(kErrorNotOwner);
      return kFalse;
    }
    if (--m_count > 0) return kTrue;
    m_owner = 0;
    WakeWaiters();
    lock.unlock();
    const std::shared_ptr<MutexObject> self = shared_from_this();
    std::erase_if(t_owned.mutexes, [&](const std::weak_ptr<MutexObject>& owned) {
      return owned.expired() || (!owned.owner_before(self) && !self.owner_before(owned));
    });
    return kTrue;
  }

  void Abandon() {
    auto lock = Lock();
    m_owner = 0;
    m_count = 0;
    m_abandoned = true;
    WakeWaiters();
  }

 private:
  DWORD m_owner = 0;  // thread ids are never 0
  uint32_t m_count = 0;
  bool m_abandoned = false;
  const std::shared_ptr<void> m_name_hold;  // a named mutex's place in the name table and its lock
};

OwnedMutexes::~OwnedMutexes() { AbandonAll(); }

void OwnedMutexes::AbandonAll() noexcept {
  std::vector<std::weak_ptr<MutexObject>> owned;
  owned.swap(mutexes);
  for (const auto& weak : owned) {
    if (auto mutex = weak.lock()) mutex->Abandon();
  }
}

}  // namespace

void AbandonMutexesOfEndingThread() noexcept { t_owned.AbandonAll(); }

namespace detail {

SharedEventMapping::~SharedEventMapping() {
  ::munmap(cell, sizeof(SharedEventCell));
  ::close(fd);
}

std::shared_ptr<KernelObject> NewEventObject(bool manual_reset, bool signalled, std::shared_ptr<void> name_hold,
                                             std::shared_ptr<SharedEventMapping> shared) {
  return std::make_shared<EventObject>(manual_reset, signalled, std::move(name_hold), std::move(shared));
}

std::shared_ptr<KernelObject> NewMutexObject(bool owned, std::shared_ptr<void> name_hold) {
  auto mutex = std::make_shared<MutexObject>(std::move(name_hold));
  if (owned) mutex->Wait(0);
  return mutex;
}

bool IsEventObject(const KernelObject* object) noexcept { return dynamic_cast<const EventObject*>(object) != nullptr; }
bool IsMutexObject(const KernelObject* object) noexcept { return dynamic_cast<const MutexObject*>(object) != nullptr; }

bool ManualResetSetCount(KernelObject* object, uint64_t* count) noexcept {
  auto* event = dynamic_cast<EventObject*>(object);
  return event != nullptr && event->ManualSetCount(count);
}

}  // namespace detail

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state, const char* name) noexcept {
  if (name != nullptr) {
    SetLastError(kErrorNotSupported);
    return nullptr;
  }
  return InsertHandle(std::make_shared<EventObject>(manual_reset != kFalse, initial_state != kFalse, nullptr));
}

BOOL SetEvent(HANDLE event) noexcept {
  auto object = ReferenceHandleAs<EventObject>(event);
  if (object == nullptr) return kFalse;
  object->Set();
  return kTrue;
}

BOOL ResetEvent(HANDLE event) noexcept {
  auto object = ReferenceHandleAs<EventObject>(event);
  if (object == nullptr) return kFalse;
  object->Reset();
  return kTrue;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security_attributes, BOOL initial_owner, const char* name) noexcept {
  if (name != nullptr) return detail::CreateNamedMutex(security_attributes, initial_owner, name);
  try {
    return InsertHandle(detail::NewMutexObject(initial_owner != kFalse, nullptr));
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

BOOL ReleaseMutex(HANDLE mutex) noexcept {
  auto object = ReferenceHandleAs<MutexObject>(mutex);
  if (object == nullptr) return kFalse;
  return object->Release();
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES*, LONG initial_count, LONG maximum_count, const char16_t* name) noexcept {
  if (name != nullptr) {
    SetLastError(kErrorNotSupported);
    return nullptr;
  }
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return InsertHandle(std::make_shared<SemaphoreObject>(initial_count, maximum_count));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) noexcept {
  auto object = ReferenceHandleAs<SemaphoreObject>(semaphore);
  if (object == nullptr) return kFalse;
  if (release_count <= 0) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  return object->Release(release_count, previous_count);
}

}  // namespace win32
