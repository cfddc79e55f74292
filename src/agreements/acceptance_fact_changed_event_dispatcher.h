// Tells subscribers of every acceptance fact the agreements manager
// registers (class id 0xF65AF14B). One thread at a time delivers, in push
// order; a thread that dispatches while another delivers returns at once and
// the delivering thread takes the new facts before it stops.
//
// Subscribers are called with no lock held, so they may call back into the
// manager, subscribe, or unsubscribe themselves. A delivery takes no
// reference of its own on a subscriber: the slot's in-call count keeps it
// alive, and an unsubscription during the call hands the subscriber to the
// slot's pending release, dropped when the call ends. The subscription lock
// and the dispatch lock are never held together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "runtime/interface_helpers.h"

namespace licensing::agreements {

class AcceptanceFactChangedEventDispatcher final
    : public oru::LocatorObjectImpl<IAgreementChangedEventsSubscription, IAcceptanceFactChangedEventDispatcher> {
 public:
  explicit AcceptanceFactChangedEventDispatcher(oru::IServiceLocator* locator);
  ~AcceptanceFactChangedEventDispatcher() override;

  oru::result_t Subscribe(IAcceptanceFactChangedEvent* sink) override;
  oru::result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override;
  oru::result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override;

  oru::result_t Push(const AcceptanceFact* first, const AcceptanceFact* last) override;
  oru::result_t Dispatch() override;

  // Blocks until `count` callers wait inside UnsubscribeAndWait (a test's
  // way to know a waiter waits).
  void AwaitUnsubscribeWaiters(size_t count) const;

 private:
  struct WakeUp {
    std::mutex mutex;
    std::condition_variable signalled_cv;
    bool signalled = false;
  };

  struct SubscriberSlot {
    IAcceptanceFactChangedEvent* subscriber = nullptr;       // held
    IAcceptanceFactChangedEvent* pending_release = nullptr;  // held
    uint32_t in_call = 0;
    std::shared_ptr<WakeUp> wake_up;

    bool free() const noexcept {
      return subscriber == nullptr && pending_release == nullptr && in_call == 0 && wake_up == nullptr;
    }
  };

  // Under the subscription lock: the slot of that very subscriber, or -1.
  ptrdiff_t FindLocked(IAcceptanceFactChangedEvent* sink) const noexcept;
  // Under the subscription lock: ends the call on `index`, handing out the
  // subscriber to release outside the lock.
  void EndCallLocked(size_t index, IAcceptanceFactChangedEvent** release) noexcept;
  void DeliverToAll(const AcceptanceFact& fact);

  mutable std::mutex m_subscription_lock;
  mutable std::condition_variable m_waiters_changed;
  std::vector<SubscriberSlot> m_slots;
  size_t m_waiters = 0;

  std::mutex m_dispatch_lock;
  std::vector<AcceptanceFact> m_pending;
  bool m_delivering = false;
  // The thread that delivers, while one does.
  std::atomic<std::thread::id> m_delivering_thread{};
};

}  // namespace licensing::agreements
