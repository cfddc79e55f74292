/*
 * Fetches the host's periodic garbage collector and keeps it in m_collector. StartController and
 * OnStateChanged both lead to CreateCollector, which tests and fills the slot under the state
 * lock, so repeated or concurrent triggers end with one collector. HasCollector reads the slot
 * under the same lock.
 */
#include "core/logics/periodic_gc_controller.h"

#include <mutex>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

constexpr uint32_t kCollectorLine = 63;

}  // namespace

constinit const LogicRegistration kPeriodicGCControllerRegistration =
    product_platform::DeclareLogic<PeriodicGCController>({.clsid = kPeriodicGCControllerClassId});

PeriodicGCController::PeriodicGCController(product_platform::LogicContext* context)
    : LogicImpl(context, "PeriodicGCController") {
  SubscribeThrough<IPeriodicGcHostEventsSubscription>(IPeriodicGcHostEvents::iid,
                                                      IPeriodicGcHostEventsSubscription::iid,
                                                      static_cast<IPeriodicGcHostEvents*>(this));
}

oru::result_t PeriodicGCController::StartController() {
  ORU_TRACE(tracer(), 700, << "Start controller");
  return CreateCollector();
}

oru::result_t PeriodicGCController::OnStateChanged(const vpn::VpnConnectionState& previous,
                                                   const vpn::VpnConnectionInfo& info) {
  // A report of Connected to Connected does nothing; Connected to any other state creates the
  // collector. The result can be dropped because CreateCollector is noexcept and has already
  // handled its failure.
  if (previous == kPeriodicGcCreateRequest && info.state != previous) CreateCollector();
  return oru::sOk;
}

bool PeriodicGCController::HasCollector() const {
  std::lock_guard lock(state_lock());
  return static_cast<bool>(m_collector);
}

oru::result_t PeriodicGCController::CreateCollector() noexcept {
  try {
    // Held across the host call as well, so a second thread waits here and then finds the slot
    // filled instead of asking for another collector.
    std::lock_guard lock(state_lock());
    if (m_collector) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "Create periodic garbage collector");
    oru::objptr_t<IPeriodicGarbageCollector> collector;
    oru::result_t rc = locator()->GetInterface(IPeriodicGarbageCollector::iid, 0, collector.put_void());
    // A success without an object becomes a failure, so that CheckResult throws and the empty
    // pointer is not taken for a collector.
    if (oru::Succeeded(rc) && !collector) rc = oru::eUnexpected;
    oru::CheckResult(rc, kPeriodicGCControllerSource, kCollectorLine);
    // Stored only after the check; a failed attempt leaves the slot empty and the next trigger
    // tries again.
    m_collector = std::move(collector);
    return oru::sOk;
  } catch (...) {
    // Unwinding has already released the state lock by the time this runs.
    return ManageCurrentException();
  }
}

}  // namespace bl_lib
