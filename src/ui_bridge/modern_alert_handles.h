// The three small objects that carry one alert's life between the requester,
// the modern alerts sink, the should-show decision and the user interface:
// - SimpleAlertPostponeObserver: an event with a cancelled flag, on which the
//   should-show decision waits while the alert is postponed;
// - ModernCancelWrapper: the requester's cancel handle; cancelling withdraws
//   the alert wherever it is (saved in the sink, waiting in the decision, or
//   shown by a user interface);
// - ModernAlertCallback: the user interface's answer adapter; it writes the
//   answer into the requester's request structure and forwards results and
//   pends. The requester hears exactly one result: the first; dropped
//   unanswered, the adapter delivers its default result (0x8000004B when
//   none was set). An answer of another structure type than the request's is
//   not written; the requester then hears 0x80000046.
//
// All three count in the module object count. Threading: any thread; the
// wrapper's lock orders Cancel and SetUiCancel, the cancelled signal is fired
// outside it, the observer's flag and the adapter's answered flag are atomic.
#pragma once

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <mutex>

#include "contracts/ui/alerts.h"
#include "runtime/event.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

inline constexpr const char* kModernAlertHandlesSource = "platform/include/platform/bl/logic/alert_postpone_observer";

// "0x" and the hexadecimal digits of an object's address, as traces name
// cancel wrappers.
struct TracedAddress {
  const void* address;
};
inline oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, TracedAddress a) noexcept {
  s.WriteHex(reinterpret_cast<uintptr_t>(a.address));
  return s;
}

class SimpleAlertPostponeObserver final : public oru::ObjectImpl<IAlertPostponeObserver> {
 public:
  // Creates the manual-reset event, not set; a failure throws
  // oru::CheckResultFailedException with the converted error.
  SimpleAlertPostponeObserver();

  void Signal() override;
  oru::result_t Wait() override;
  bool IsCancelled() override { return m_cancelled.load(std::memory_order_acquire) != 0; }
  void Cancel() override;
  void Reset() override;

 private:
  ~SimpleAlertPostponeObserver() override = default;

  std::atomic<uint32_t> m_cancelled{0};
  oru::win32::Event m_event;
};

class ModernCancelWrapper final : public oru::ObjectImpl<ICancellable> {
 public:
  // Slots run on the cancelling thread and take the wrapper; they hold no
  // reference to it.
  using CancelledSignal = boost::signals2::signal<void(ModernCancelWrapper*)>;

  explicit ModernCancelWrapper(oru::ITracer* tracer);

  void Cancel() override;

  // The user interface accepted the alert: its handle is kept for a later
  // Cancel, or cancelled at once when the alert was cancelled already.
  void SetUiCancel(ICancellable* handle);

  IAlertPostponeObserver* postpone_observer() const noexcept { return m_observer.get(); }
  CancelledSignal& cancelled_signal() noexcept { return m_cancelled; }

 private:
  ~ModernCancelWrapper() override;

  oru::objptr_t<oru::ITracer> m_tracer;
  std::mutex m_mutex;
  oru::objptr_t<SimpleAlertPostponeObserver> m_observer;
  CancelledSignal m_cancelled;
  oru::objptr_t<ICancellable> m_ui_cancel;  // under m_mutex
};

class ModernAlertCallback final : public oru::ObjectImpl<IAlertAskActionCallback, IAlertRequestCallback> {
 public:
  // Writes answers into `request`'s value, which the requester keeps alive
  // until it is answered.
  ModernAlertCallback(IAlertRequestCallback* requester, const AlertRequestRef& request);

  // IAlertAskActionCallback
  void OnAnswer(oru::result_t result, const void* answer, const oru::SerObjDescriptor* descriptor) override;
  // Both interfaces: forwarded, the adapter stays unanswered.
  void OnPend(uint32_t duration_ms) override;

  // IAlertRequestCallback
  void OnResolved(oru::result_t result) override;

  // What the requester hears when the adapter goes unanswered.
  void SetDefaultResult(oru::result_t code) noexcept;

 private:
  ~ModernAlertCallback() override;

  oru::objptr_t<IAlertRequestCallback> m_requester;
  void* m_value;
  oru::types::serid_t m_serid;
  oru::objptr_t<oru::IAllocator> m_allocator;
  std::atomic<bool> m_answered{false};
  std::atomic<oru::result_t> m_default_result{0};
  std::atomic<bool> m_has_default{false};
};

}  // namespace ui_bridge
