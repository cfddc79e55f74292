#include "agreements/acceptance_fact_changed_event_dispatcher.h"

#include <new>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/result.h"

namespace licensing::agreements {

namespace {
constexpr const char* kDispatchContext = "AcceptanceFactChangedEventDispatcher::Dispatch() ";
constexpr oru::result_t kInvalidState = oru::MakeResult(0x8000006A);

void ReleaseIfAny(IAcceptanceFactChangedEvent* sink) noexcept {
  if (sink != nullptr) sink->Release();
}
}  // namespace

AcceptanceFactChangedEventDispatcher::AcceptanceFactChangedEventDispatcher(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator) {}

AcceptanceFactChangedEventDispatcher::~AcceptanceFactChangedEventDispatcher() {
  for (SubscriberSlot& slot : m_slots) {
    ReleaseIfAny(slot.subscriber);
    ReleaseIfAny(slot.pending_release);
  }
}

ptrdiff_t AcceptanceFactChangedEventDispatcher::FindLocked(IAcceptanceFactChangedEvent* sink) const noexcept {
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i].subscriber == sink) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

oru::result_t AcceptanceFactChangedEventDispatcher::Subscribe(IAcceptanceFactChangedEvent* sink) {
  if (sink == nullptr) return oru::eInvalidArgument;
  try {
    std::lock_guard lock(m_subscription_lock);
    SubscriberSlot* target = nullptr;
    for (SubscriberSlot& slot : m_slots) {
      if (slot.free()) {
        target = &slot;
        break;
      }
    }
    if (target == nullptr) target = &m_slots.emplace_back();
    sink->AddRef();
    target->subscriber = sink;
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

oru::result_t AcceptanceFactChangedEventDispatcher::Unsubscribe(IAcceptanceFactChangedEvent* sink) {
  if (sink == nullptr) return oru::eNotFound;
  IAcceptanceFactChangedEvent* release = nullptr;
  oru::result_t result = oru::sOk;
  {
    std::lock_guard lock(m_subscription_lock);
    const ptrdiff_t index = FindLocked(sink);
    if (index < 0) return oru::eNotFound;
    SubscriberSlot& slot = m_slots[static_cast<size_t>(index)];
    slot.subscriber = nullptr;
    if (slot.in_call == 0) {
      release = sink;
    } else {
      release = std::exchange(slot.pending_release, sink);
      result = oru::sFalse;
    }
  }
  ReleaseIfAny(release);
  return result;
}

oru::result_t AcceptanceFactChangedEventDispatcher::UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) {
  if (sink == nullptr) return oru::eNotFound;
  // Made before anything changes, so that a failure leaves the subscription.
  std::shared_ptr<WakeUp> wake_up;
  try {
    wake_up = std::make_shared<WakeUp>();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  {
    std::unique_lock lock(m_subscription_lock);
    const ptrdiff_t index = FindLocked(sink);
    if (index < 0) return oru::eNotFound;
    SubscriberSlot& slot = m_slots[static_cast<size_t>(index)];
    // In the sink's own delivery the wait would never end.
    if (slot.in_call != 0 && m_delivering_thread.load() == std::this_thread::get_id()) return kInvalidState;
    slot.subscriber = nullptr;
    if (slot.in_call != 0) {
      slot.wake_up = wake_up;
      ++m_waiters;
      m_waiters_changed.notify_all();
    } else {
      wake_up.reset();
    }
  }
  if (wake_up) {
    {
      std::unique_lock wait_lock(wake_up->mutex);
      wake_up->signalled_cv.wait(wait_lock, [&] { return wake_up->signalled; });
    }
    std::lock_guard lock(m_subscription_lock);
    --m_waiters;
    m_waiters_changed.notify_all();
  }
  sink->Release();
  return oru::sOk;
}

void AcceptanceFactChangedEventDispatcher::AwaitUnsubscribeWaiters(size_t count) const {
  std::unique_lock lock(m_subscription_lock);
  m_waiters_changed.wait(lock, [&] { return m_waiters >= count; });
}

oru::result_t AcceptanceFactChangedEventDispatcher::Push(const AcceptanceFact* first, const AcceptanceFact* last) {
  if (first == last) return oru::sOk;
  if (first == nullptr || last == nullptr || last < first) return oru::eInvalidArgument;
  try {
    std::lock_guard lock(m_dispatch_lock);
    m_pending.insert(m_pending.end(), first, last);
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
}

void AcceptanceFactChangedEventDispatcher::EndCallLocked(size_t index, IAcceptanceFactChangedEvent** release) noexcept {
  SubscriberSlot& slot = m_slots[index];
  if (--slot.in_call != 0) return;
  if (slot.wake_up) {
    {
      std::lock_guard wake_lock(slot.wake_up->mutex);
      slot.wake_up->signalled = true;
    }
    slot.wake_up->signalled_cv.notify_all();
    slot.wake_up.reset();
  }
  *release = std::exchange(slot.pending_release, nullptr);
}

void AcceptanceFactChangedEventDispatcher::DeliverToAll(const AcceptanceFact& fact) {
  size_t count = 0;
  {
    std::lock_guard lock(m_subscription_lock);
    count = m_slots.size();
  }
  size_t next = 0;
  bool in_call = false;
  size_t current = 0;
  for (;;) {
    IAcceptanceFactChangedEvent* call = nullptr;
    IAcceptanceFactChangedEvent* release = nullptr;
    {
      std::lock_guard lock(m_subscription_lock);
      if (in_call) EndCallLocked(current, &release);
      in_call = false;
      for (; next < count; ++next) {
        SubscriberSlot& slot = m_slots[next];
        if (slot.subscriber != nullptr) {
          ++slot.in_call;
          call = slot.subscriber;
          current = next++;
          in_call = true;
          break;
        }
      }
    }
    ReleaseIfAny(release);
    if (call == nullptr) return;
    try {
      call->OnAcceptanceFactChanged(fact);
    } catch (...) {
      // A subscriber's failure is its own; the others still get the fact.
      oru::ManageException(tracer(), kDispatchContext);
    }
  }
}

oru::result_t AcceptanceFactChangedEventDispatcher::Dispatch() {
  {
    std::lock_guard lock(m_dispatch_lock);
    if (m_delivering) return oru::sOk;
    m_delivering = true;
  }
  m_delivering_thread.store(std::this_thread::get_id());
  std::vector<AcceptanceFact> batch;
  for (;;) {
    batch.clear();
    {
      std::lock_guard lock(m_dispatch_lock);
      if (m_pending.empty()) {
        m_delivering_thread.store(std::thread::id());
        m_delivering = false;
        return oru::sOk;
      }
      batch.swap(m_pending);
    }
    for (const AcceptanceFact& fact : batch) DeliverToAll(fact);
  }
}

}  // namespace licensing::agreements
