/*
 * Passes alert requests to a resolver and keeps a table of those still unanswered, keyed by a
 * running id. SendRequest enters the requester and hands the resolver a callback that knows the
 * id; the callback reports back through RequestResolved or RequestPend. An entry leaves the table
 * by being resolved, by expiring or by the queue's end, and whichever path removes it notifies the
 * requester. The table and the revoke timer are shared under the state lock, while waiting for the
 * timer has to happen outside it.
 */
#include "ui_bridge/alert_request_queue.h"

#include <utility>
#include <vector>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kOperationTimeout = static_cast<oru::result_t>(0x80000221);
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
// A file time counts units of 100 nanoseconds, so one millisecond is 10000 of them.
constexpr uint64_t kFileTimeUnitsPerMs = 10000;

constexpr int32_t kLineCallbackQuery = 84;
constexpr int32_t kLineResolver = 88;
constexpr int32_t kLineTimer = 151;
constexpr int32_t kLineSetRepeated = 153;

uint64_t Now() { return win32::GetClock().SystemTimeAsFileTime(); }

// What the revoke timer runs; it reaches the logic only while the logic lives.
class RevokeRunnable final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit RevokeRunnable(product_platform::SelfPtr logic) : m_logic(std::move(logic)) {}

  oru::result_t Run() override {
    // The locked pointer keeps the queue alive for the whole pass; if the queue is already gone,
    // the run does nothing.
    if (const auto logic = m_logic.lock()) static_cast<AlertRQ*>(logic.get())->RevokeExpired();
    return oru::sOk;
  }

 private:
  ~RevokeRunnable() override = default;

  product_platform::SelfPtr m_logic;
};

}  // namespace

constinit const product_platform::LogicRegistration kAlertRequestQueueRegistration =
    product_platform::DeclareLogic<AlertRQ,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kAlertRequestQueueClassId});

// Requesters still waiting are told of the cancellation before the table disappears.
AlertRQ::~AlertRQ() { RevokeAll(); }

// ---- AlertRequestCallback ----------------------------------------------------

AlertRequestCallback::AlertRequestCallback(oru::ITracer* tracer, uint32_t id, IAlertRequestQueueCallback* queue,
                                           const oru::anydescrptr_holder_t<>& request, oru::IAllocator* allocator)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_id(id),
      m_queue(oru::objptr_t<IAlertRequestQueueCallback>::share(queue)) {
  // The request is held in the callback because OnResolved has to hand it back, possibly long
  // after SendRequest has returned.
  m_request.assign(request, allocator);
}

AlertRequestCallback::~AlertRequestCallback() { ORU_TRACE(m_tracer.get(), 700, << "Request destroyed, id: " << m_id); }

void AlertRequestCallback::OnResolved(oru::result_t result) { m_queue->RequestResolved(m_id, result, m_request); }

void AlertRequestCallback::OnPend(uint32_t duration_ms) { m_queue->RequestPend(m_id, duration_ms); }

// ---- IAlertRequestQueue --------------------------------------------------------

oru::result_t AlertRQ::SendRequest(const TaskDescriptor& task, const oru::anydescrptr_holder_t<>& request,
                                   IAlertRequester* requester, ICancellable** cancel) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    const uint32_t id = ++m_counter;
    ORU_TRACE(tracer(), 700, << "SendRequest, id: " << id << ", task: " << task.first);

    oru::objptr_t<AlertRequestCallback> callback(
        new AlertRequestCallback(tracer(), id, static_cast<IAlertRequestQueueCallback*>(this), request, allocator()));
    oru::objptr_t<IAlertRequestCallback> internal;
    oru::result_t rc = callback->QueryInterface(IAlertRequestCallback::iid, internal.put_void());
    if (rc < 0) {
      return oru::TraceIfFailed(tracer(), rc,
                                {kAlertRequestQueueSource, kLineCallbackQuery,
                                 "requestCallback.QueryInterface(internalCallback.Ref())", "ORU_SUCCEEDED(_result)"});
    }
    oru::objptr_t<IAlertRequestResolver> resolver;
    // The resolver is fetched before the table is touched, so a failure up to this point leaves no
    // entry behind and the requester learns of it from the return code alone.
    rc = locator()->GetInterface(IAlertRequestResolver::iid, 0, resolver.put_void());
    if (rc >= 0 && !resolver) rc = oru::eUnexpected;
    if (rc < 0) {
      return oru::TraceIfFailed(tracer(), rc,
                                {kAlertRequestQueueSource, kLineResolver,
                                 "oru::GetInterface(GetServiceLocator(), resolver.Ref())", "ORU_SUCCEEDED(_result)"});
    }
    {
      std::lock_guard lock(state_lock());
      // The entry must be in place before ResolveAsync: a resolver that answers at once would
      // otherwise meet eNotFound and the requester would hear nothing. The lock ends with this
      // block because that answer needs it too.
      m_requests[id] = AlertRequest{oru::objptr_t<IAlertRequester>::share(requester), Now(), kFirstPendDurationMs};
    }
    const oru::anydescrptr_holder_t<>& copy = callback->request();
    const AlertRequestRef reference{copy.value(), copy.descriptor() != nullptr ? copy.descriptor()->serid : 0,
                                    copy.allocator()};
    rc = resolver->ResolveAsync(task, reference, internal.get(), cancel);
    if (rc < 0) {
      ORU_TRACE(tracer(), 300, << "ResolveAsync failed, rc = " << oru::detail::HexValue32(rc));
      // A refused start takes the same path as an answer, which removes the entry and informs the
      // requester. The caller then receives what RequestResolved returns, not necessarily rc.
      return RequestResolved(id, rc, copy);
    }
    return oru::sOk;
  });
}

// ---- IAlertRequestQueueCallback ------------------------------------------------

oru::result_t AlertRQ::RequestResolved(uint32_t id, oru::result_t result, const oru::anydescrptr_holder_t<>& request) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "RequestResolved, id: " << id << ", result: " << oru::detail::HexValue32(result));
    oru::objptr_t<IAlertRequester> requester;
    bool emptied = false;
    {
      std::lock_guard lock(state_lock());
      const auto found = m_requests.find(id);
      // An id that was already resolved or revoked is no longer in the table, so a late or
      // repeated answer gets eNotFound and the requester is not called twice.
      if (found == m_requests.end()) return oru::eNotFound;
      // The requester is moved out so that it can be called after the lock is released.
      requester = std::move(found->second.requester);
      m_requests.erase(found);
      emptied = m_requests.empty();
    }
    if (emptied) StopRevokeTimer();
    return requester ? requester->OnRequestResolved(result, request) : oru::sOk;
  });
}

void AlertRQ::RequestPend(uint32_t id, uint32_t duration_ms) {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "Request pend, id: " << id << ", duration: " << duration_ms);
    std::lock_guard lock(state_lock());
    const auto found = m_requests.find(id);
    if (found == m_requests.end()) return oru::sOk;
    // Each pend restarts the waiting time of its own request and replaces the allowed duration.
    found->second.pendTime = Now();
    found->second.pendDurationMs = duration_ms;
    // One timer serves all requests. While it is in place, a further pend renews just its own
    // entry, and the period stays the one set by the pend that started the timer.
    if (m_revokeTimer || m_revokeTimerCallback) return oru::sOk;
    m_revokeTimerCallback = oru::objptr_t<oru::IRunnable>(new RevokeRunnable(GetSelfPtr()));
    const oru::result_t got = locator()->GetInterface(ITimer::iid, 0, m_revokeTimer.put_void());
    if (got < 0 || !m_revokeTimer) {
      m_revokeTimer.reset();
      oru::TraceIfFailed(tracer(), got < 0 ? got : oru::eUnexpected,
                         {kAlertRequestQueueSource, kLineTimer,
                          "oru::GetInterface(GetServiceLocator(), m_revokeTimer.Ref())", "ORU_SUCCEEDED(_result)"});
      return oru::sOk;
    }
    // The period is twice the pend duration, so a pend of 5000 ms gives a check every 10000 ms. A
    // refusal is traced and the request stays in the table.
    oru::TraceIfFailed(tracer(), m_revokeTimer->SetRepeated(m_revokeTimerCallback.get(), duration_ms * 2),
                       {kAlertRequestQueueSource, kLineSetRepeated,
                        "m_revokeTimer->SetRepeated(m_revokeTimerCallback, duration * 2)", "ORU_SUCCEEDED(_result)"});
    return oru::sOk;
  });
}

// ---- revocation ----------------------------------------------------------------

void AlertRQ::StopRevokeTimer() {
  oru::objptr_t<ITimer> timer;
  oru::objptr_t<oru::IRunnable> callback;
  {
    std::lock_guard lock(state_lock());
    // Moving both members out under the lock lets just one caller cancel the timer, and leaves
    // them empty so that a later pend can set up a new one.
    timer = std::move(m_revokeTimer);
    callback = std::move(m_revokeTimerCallback);
  }
  // This must run without the lock: it waits for a running pass, and RevokeExpired needs the lock
  // to finish.
  if (timer && callback) timer->CancelAndWait(callback.get());
}

void AlertRQ::RevokeExpired() {
  std::lock_guard lock(state_lock());
  const uint64_t now = Now();
  // The ids are collected first because erasing entries inside the loop over the table would
  // invalidate its iterator.
  std::vector<uint32_t> expired;
  for (const auto& [id, entry] : m_requests) {
    // An entry expires after more than twice its duration: 5000 ms allows 5000 * 2 * 10000 =
    // 100000000 units, which is 10 seconds. The first comparison guards the unsigned subtraction
    // when the system clock has been set back. Widening to 64 bits matters for long durations:
    // 300000 ms gives 6000000000 units, more than 32 bits hold.
    if (entry.pendTime < now && now - entry.pendTime > uint64_t{entry.pendDurationMs} * 2 * kFileTimeUnitsPerMs) {
      expired.push_back(id);
    }
  }
  // One at a time, so that a requester that comes back into the queue finds
  // the table as it is.
  for (const uint32_t id : expired) {
    const auto found = m_requests.find(id);
    // An earlier requester's reaction may have removed this entry in the meantime.
    if (found == m_requests.end()) continue;
    const oru::objptr_t<IAlertRequester> requester = std::move(found->second.requester);
    m_requests.erase(found);
    if (requester) requester->OnRequestRevoked(kOperationTimeout);
  }
}

void AlertRQ::RevokeAll() {
  // The timer goes first, while the lock is still free, so no expiry pass is running when the
  // table is emptied.
  StopRevokeTimer();
  std::lock_guard lock(state_lock());
  std::unordered_map<uint32_t, AlertRequest> revoked;
  // After the swap the loop walks a local map, so a requester that changes the table from its
  // callback cannot disturb the iteration.
  revoked.swap(m_requests);
  for (auto& item : revoked) {
    const auto& id = item.first;
    auto& entry = item.second;
    ORU_TRACE(tracer(), 700, << "Request revoked, id: " << id);
    // The code tells the requester why it was dropped: cancelled here, timed out in RevokeExpired.
    if (entry.requester) entry.requester->OnRequestRevoked(kOperationCancelled);
  }
}

}  // namespace ui_bridge
