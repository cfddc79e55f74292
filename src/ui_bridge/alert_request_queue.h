// AlertRQ (class id 0x9E1D4D85): the alert request queue. A requester's
// request is numbered, kept in a table with its requester, wrapped in a
// per-request callback and handed to the alert resolver; the resolver's
// answer (or failure) goes back to the requester and the request is
// forgotten. A request whose last pend is older than twice its duration is
// revoked ("Operation timeout") by one repeating host timer, armed at the
// first pend after an empty table and stopped when the table empties again;
// every request is revoked ("Operation cancelled") when the product goes to
// stop. Each requester hears exactly one result or revocation per request.
//
// Threading: SendRequest, RequestResolved and RequestPend on the callers'
// threads, the revoke pass on the timer's thread. The table and the timer
// fields are guarded by the logic's state lock; the resolver and
// OnRequestResolved are called outside it, OnRequestRevoked under it, and the
// timer is never waited for under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "contracts/ui/alerts.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/threading_interfaces.h"

namespace ui_bridge {

inline constexpr const char* kAlertRequestQueueSource = "platform/source/platform/source/logic/alert_rq";
// How long a request waits before its first pend.
inline constexpr uint32_t kFirstPendDurationMs = 60000;

extern const product_platform::LogicRegistration kAlertRequestQueueRegistration;

class AlertRQ final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IAlertRequestQueue>,
          product_platform::Served<IAlertRequestQueueCallback, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit AlertRQ(product_platform::LogicContext* context) : LogicImpl(context, "AlertRQ") {}

  void AcquireDependencies() override {}

  // IAlertRequestQueue
  oru::result_t SendRequest(const TaskDescriptor& task, const oru::anydescrptr_holder_t<>& request,
                            IAlertRequester* requester, ICancellable** cancel) override;

  // IAlertRequestQueueCallback
  oru::result_t RequestResolved(uint32_t id, oru::result_t result, const oru::anydescrptr_holder_t<>& request) override;
  void RequestPend(uint32_t id, uint32_t duration_ms) override;

  // bl_lib::IProductGoingToStopEvents: revokes every request.
  void OnProductGoingToStop() override { RevokeAll(); }

  // The revoke pass the timer runs.
  void RevokeExpired();

 private:
  ~AlertRQ() override;

  struct AlertRequest {
    oru::objptr_t<IAlertRequester> requester;
    uint64_t pendTime;  // UTC file time
    uint32_t pendDurationMs;
  };

  void StopRevokeTimer();
  void RevokeAll();

  std::atomic<uint32_t> m_counter{0};
  std::unordered_map<uint32_t, AlertRequest> m_requests;  // under state_lock()
  oru::objptr_t<ITimer> m_revokeTimer;                    // under state_lock()
  oru::objptr_t<oru::IRunnable> m_revokeTimerCallback;    // under state_lock()
};

// The callback AlertRQ hands the resolver for one request: it keeps a copy
// of the request (the answer is written into it) and maps the resolver's
// calls to the queue's by its id.
class AlertRequestCallback final : public oru::ObjectImpl<IAlertRequestCallback> {
 public:
  // Copies `request` through `allocator`; std::bad_alloc when it cannot.
  AlertRequestCallback(oru::ITracer* tracer, uint32_t id, IAlertRequestQueueCallback* queue,
                       const oru::anydescrptr_holder_t<>& request, oru::IAllocator* allocator);

  void OnResolved(oru::result_t result) override;
  void OnPend(uint32_t duration_ms) override;

  const oru::anydescrptr_holder_t<>& request() const noexcept { return m_request; }
  uint32_t id() const noexcept { return m_id; }

 private:
  ~AlertRequestCallback() override;

  oru::objptr_t<oru::ITracer> m_tracer;
  const uint32_t m_id;
  oru::objptr_t<IAlertRequestQueueCallback> m_queue;
  oru::anydescrptr_holder_t<> m_request;
};

}  // namespace ui_bridge
