// A firing logic's cache of the dispatcher of one event: null until the
// first firing that finds one, then kept (with a reference) for the slot's
// life. The dispatcher is asked of the logic's service locator by the event's
// firing id; without one the slot stays null and the next firing asks again.
//
// Threading: any number of threads may fire at once. Each asks on its own and
// installs by one compare-exchange from null; a thread that loses the race
// releases its copy and uses the winner's.
#pragma once

#include <atomic>

#include "core/framework/events_dispatcher.h"
#include "runtime/service_locator.h"

namespace product_platform {

class EventDispatcherSlot {
 public:
  EventDispatcherSlot() noexcept = default;
  ~EventDispatcherSlot() {
    if (IEventsDispatcher* held = m_dispatcher.load(std::memory_order_acquire)) held->Release();
  }
  EventDispatcherSlot(const EventDispatcherSlot&) = delete;
  EventDispatcherSlot& operator=(const EventDispatcherSlot&) = delete;

  // The dispatcher of the events interface `events_iid`, borrowed from the
  // slot; null when the locator has none (or fails).
  IEventsDispatcher* Get(oru::IServiceLocator* locator, oru::iid_t events_iid) noexcept {
    IEventsDispatcher* current = m_dispatcher.load(std::memory_order_acquire);
    if (current != nullptr || locator == nullptr) return current;
    void* raw = nullptr;
    if (locator->GetInterface(FiringIdOf(events_iid), 0, &raw) < 0 || raw == nullptr) return nullptr;
    IEventsDispatcher* fetched = static_cast<IEventsDispatcher*>(raw);
    IEventsDispatcher* expected = nullptr;
    if (m_dispatcher.compare_exchange_strong(expected, fetched, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
      return fetched;
    }
    fetched->Release();
    return expected;
  }

  IEventsDispatcher* Peek() const noexcept { return m_dispatcher.load(std::memory_order_acquire); }

 private:
  std::atomic<IEventsDispatcher*> m_dispatcher{nullptr};
};

}  // namespace product_platform
