#include "ui_bridge/modern_alert_handles.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "win32/processes/events.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kLineEventCreation = 31;

}  // namespace

// ---- SimpleAlertPostponeObserver ---------------------------------------------

SimpleAlertPostponeObserver::SimpleAlertPostponeObserver() {
  const oru::result_t rc = m_event.Create(false);
  if (rc < 0) throw oru::CheckResultFailedException(kModernAlertHandlesSource, kLineEventCreation, rc);
}

void SimpleAlertPostponeObserver::Signal() { win32::SetEvent(m_event.get()); }

oru::result_t SimpleAlertPostponeObserver::Wait() {
  const uint32_t cancelled = m_cancelled.load(std::memory_order_acquire);
  if (cancelled != 0) return static_cast<oru::result_t>(cancelled);
  return m_event.Wait();
}

void SimpleAlertPostponeObserver::Cancel() {
  m_cancelled.exchange(1, std::memory_order_acq_rel);
  Signal();
}

void SimpleAlertPostponeObserver::Reset() { win32::ResetEvent(m_event.get()); }

// ---- ModernCancelWrapper -------------------------------------------------------

ModernCancelWrapper::ModernCancelWrapper(oru::ITracer* tracer)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_observer(oru::objptr_t<SimpleAlertPostponeObserver>(new SimpleAlertPostponeObserver())) {}

ModernCancelWrapper::~ModernCancelWrapper() {
  ORU_TRACE(m_tracer.get(), 700, << "Modern cancel wrapper " << TracedAddress{this} << " is destroyed");
}

void ModernCancelWrapper::Cancel() {
  ORU_TRACE(m_tracer.get(), 700, << "Modern cancel wrapper " << TracedAddress{this} << " is cancelled");
  m_cancelled(this);
  oru::objptr_t<ICancellable> handle;
  {
    std::lock_guard lock(m_mutex);
    m_observer->Cancel();
    handle = std::move(m_ui_cancel);
  }
  if (handle) handle->Cancel();
}

void ModernCancelWrapper::SetUiCancel(ICancellable* handle) {
  auto incoming = oru::objptr_t<ICancellable>::share(handle);
  oru::objptr_t<ICancellable> previous;
  bool cancel_now = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_observer->IsCancelled()) {
      cancel_now = true;
    } else {
      previous = std::move(m_ui_cancel);
      m_ui_cancel = std::move(incoming);
    }
  }
  // Cancelled while it was being handed to the user interface: withdrawn
  // there too.
  if (cancel_now && incoming) incoming->Cancel();
}

// ---- ModernAlertCallback -------------------------------------------------------

ModernAlertCallback::ModernAlertCallback(IAlertRequestCallback* requester, const AlertRequestRef& request)
    : m_requester(oru::objptr_t<IAlertRequestCallback>::share(requester)),
      m_value(request.value),
      m_serid(request.serid),
      m_allocator(oru::objptr_t<oru::IAllocator>::share(request.allocator)) {}

ModernAlertCallback::~ModernAlertCallback() {
  if (!m_answered.load(std::memory_order_acquire) && m_requester) {
    m_requester->OnResolved(m_has_default.load(std::memory_order_acquire) ? m_default_result.load()
                                                                          : oru::eUnspecified);
  }
}

void ModernAlertCallback::OnAnswer(oru::result_t result, const void* answer, const oru::SerObjDescriptor* descriptor) {
  if (m_answered.load(std::memory_order_acquire)) return;
  // Only an answer of the request's own type may be written over it.
  if (answer == nullptr || descriptor == nullptr || descriptor->helper == nullptr || m_value == nullptr ||
      descriptor->serid != m_serid) {
    OnResolved(oru::eInvalidArgument);
    return;
  }
  const oru::result_t written = oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    descriptor->helper->assign(answer, m_value);
    return oru::sOk;
  });
  OnResolved(written < 0 ? written : result);
}

void ModernAlertCallback::OnResolved(oru::result_t result) {
  // The first result is the requester's; any later one is dropped.
  if (m_answered.exchange(true, std::memory_order_acq_rel)) return;
  if (m_requester) m_requester->OnResolved(result);
}

void ModernAlertCallback::OnPend(uint32_t duration_ms) {
  if (m_requester) m_requester->OnPend(duration_ms);
}

void ModernAlertCallback::SetDefaultResult(oru::result_t code) noexcept {
  m_default_result.store(code, std::memory_order_release);
  m_has_default.store(true, std::memory_order_release);
}

}  // namespace ui_bridge
