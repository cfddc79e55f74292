// TraceWarningNotification (class id 0xE1C2385B): while one of the watched
// trace channels (1, 4, 3) is on, a warning balloon (or, in report mode, a
// user notification record) when a user interface connects and every four
// hours; the balloon is withdrawn when tracing goes off.
//
// Threading: events on host threads, the repetition on the timer's thread.
// The connected count and the report-mode flag are atomic; nothing else is
// shared. The timer is never waited for from its own callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/ui_sessions.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "ui_bridge/public/trace_channels.h"

struct ITraceWarningNotification : oru::IObject {
  static constexpr oru::iid_t iid = 0x23A148D8;

  // The previous mode.
  virtual bool SetReportMode(bool enabled) = 0;  // slot 3

 protected:
  ~ITraceWarningNotification() = default;
};

namespace ui_bridge {

inline constexpr oru::clsid_t kTraceWarningNotificationClassId = 0xE1C2385B;
inline constexpr const char* kTraceWarningNotificationSource = "trace_warning_notification";
inline constexpr uint32_t kTraceWarningKind = 0x00030964;
inline constexpr uint32_t kTraceWarningPeriodMs = 14400000;

extern const product_platform::LogicRegistration kTraceWarningNotificationRegistration;

class TraceWarningNotification final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<ITraceWarningNotification, product_platform::listing::kExclusive>,
          product_platform::Sink<ITraceChannelEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IUiSessionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::GetInterfaceException without the host's timer.
  explicit TraceWarningNotification(product_platform::LogicContext* context);

  void AcquireDependencies() override { GetInterfaceLazy(m_balloons); }

  bool SetReportMode(bool enabled) override { return m_reportMode.exchange(enabled); }

  oru::result_t OnChannelEnabled(uint32_t channel) override;
  oru::result_t OnChannelDisabled(uint32_t channel) override;
  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override { CancelRepeated(true); }

  // The timer's work: publishes the warning.
  void Publish();

 private:
  ~TraceWarningNotification() override;

  bool TracingOn();
  void SetupRepeated();
  void CancelRepeated(bool wait);

  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_callback;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  std::atomic<int32_t> m_connected{0};
  std::atomic<bool> m_reportMode{false};
};

}  // namespace ui_bridge
