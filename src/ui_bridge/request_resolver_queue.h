// RequestResolverQueue: one class registered twice, "CommonRequestResolverQueue"
// (0x2CE82107) and "AlertActionRequestResolverQueue" (0x2532A4DA). A request
// is kept once, shared by the queues of every session it is for; the first
// user interface of such a session that asks takes it, and the first answer
// through the item's relay goes to the producer and removes the request from
// every queue. Untaken requests are pended every 30 s; a request dropped
// unanswered gives its producer "Operation cancelled" once.
//
// Threading: every operation on any thread. The state lock (re-entrant)
// guards the queues, the change callbacks and the timer flag; the resolver
// and the pending handles' Cancel are called under it, change callbacks,
// pends and the release of removed items outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/ui_sessions.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/threading_interfaces.h"
#include "runtime/weak_object_impl.h"
#include "ui_bridge/public/request_resolver_queue.h"

namespace ui_bridge {

inline constexpr const char* kRequestResolverQueueSource = "platform/source/platform/source/logic/request_queue";
inline constexpr uint32_t kPendDurationMs = 60000;
inline constexpr uint32_t kPendPeriodMs = 30000;

extern const product_platform::LogicRegistration kCommonRequestResolverQueueRegistration;
extern const product_platform::LogicRegistration kAlertActionRequestResolverQueueRegistration;

// Stands between the user interfaces and the producer's callback; the
// first answer goes through, once. Its end without an answer cancels.
class RequestCallbackRelay final : public oru::WeakReferenceableImpl<RequestCallbackRelay, IRequestResolverCallback> {
 public:
  RequestCallbackRelay(uint32_t number, IRequestResolverCallback* producer, product_platform::SelfPtr queue);

  oru::result_t Resolve(oru::result_t result, const AlertRequestRef* answer) override;
  oru::result_t Pend(uint32_t duration_ms) override;

  // The item was never queued: the producer is let go without a call.
  void ClearProducer() noexcept;

 private:
  ~RequestCallbackRelay() override = default;
  void OnLastStrongRelease() override;

  oru::objptr_t<IRequestResolverCallback> Producer() const;

  const uint32_t m_number;
  mutable std::mutex m_mutex;
  oru::objptr_t<IRequestResolverCallback> m_producer;  // under m_mutex
  std::atomic<uint32_t> m_resolved{0};
  product_platform::SelfPtr m_queue;
};

class RequestResolverQueue
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IRequestResolverQueue>,
          product_platform::Served<IRequestResolverQueueProvider>,
          product_platform::Served<IRequestResolverQueueReader, product_platform::listing::kExclusive>,
          product_platform::Sink<IUiSessionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::GetInterfaceException without a timer and
  // oru::CheckResultFailedException when the UI session events cannot be
  // subscribed.
  RequestResolverQueue(product_platform::LogicContext* context, const char* name);

  void AcquireDependencies() override {}

  // IRequestResolverQueue
  oru::result_t Enqueue(uint32_t session, uint32_t flags, uint32_t action, const AlertRequestRef* request,
                        IRequestResolverCallback* callback, ICancellable** cancel) override;
  // IRequestResolverQueueProvider
  oru::result_t GetQueue(IRequestQueueChangeCallback* callback, IRequestResolverQueueReader** queue) override;
  // IRequestResolverQueueReader
  oru::result_t ResolveNextAction(IQueuedRequestResolver* resolver) override;
  oru::result_t IsQueueEmpty() override;
  // IUiSessionEvents
  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;
  // bl_lib::IProductGoingToStopEvents
  void OnProductGoingToStop() override;

  // The relay of item `number` had its first answer.
  void OnItemResolved(uint32_t number, oru::result_t result);
  // The producer's cancel handle of item `number`.
  void CancelItem(uint32_t number);
  // A round of the pend timer.
  void PendRound();

 protected:
  ~RequestResolverQueue() override;

 private:
  struct Item {
    uint32_t number = 0;
    uint32_t action = 0;
    oru::anydescrptr_holder_t<> request;
    oru::objptr_t<IRequestResolverCallback> relay;  // dropped once a user interface took it
    oru::objptr_t<oru::IWeakReference> weakRelay;
  };
  using ItemPtr = std::shared_ptr<Item>;
  struct Entry {
    ItemPtr item;
    oru::objptr_t<ICancellable> pendingHandle;
  };
  using EntryList = std::list<Entry>;

  bool AddItemLocked(uint32_t session, uint32_t flags, const ItemPtr& item);
  void AddSessionLocked(uint32_t session);
  // Hands out what to release after the lock: the broadcast items when no
  // session is left, and the session's change callbacks.
  void RemoveSessionLocked(uint32_t session, std::list<ItemPtr>& broadcast,
                           std::vector<oru::objptr_t<IRequestQueueChangeCallback>>& callbacks);
  // The removed item (null when none), and whether a cancel was sent.
  ItemPtr RemoveItemLocked(uint32_t number, bool* cancel_sent);

  std::atomic<uint32_t> m_itemCounter{0};
  // Under state_lock():
  bool m_stopped = false;
  std::map<uint32_t, EntryList> m_sessions;
  std::list<ItemPtr> m_broadcast;
  std::list<ItemPtr> m_waiting;
  std::multimap<uint32_t, oru::objptr_t<IRequestQueueChangeCallback>> m_changeCallbacks;
  bool m_pendTimerNeeded = true;

  oru::objptr_t<oru::IRunnable> m_pendTask;
  oru::objptr_t<ITimer> m_timer;
};

}  // namespace ui_bridge
