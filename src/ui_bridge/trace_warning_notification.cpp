/*
 * Warns the user while watched trace channels are on. Channel events and product start arm or
 * cancel one repeating timer, whose runnable calls back into the logic, and a connecting user
 * interface triggers the same publishing step at once. That step does nothing while no interface
 * is connected; otherwise it withdraws the earlier balloon and then either queues a new one or
 * writes a report record, depending on the report mode. The timer and its runnable must exist
 * before the event subscriptions are made, because the handlers use both without checking them.
 */
#include "ui_bridge/trace_warning_notification.h"

#include "core/framework/logic_declaration.h"
#include "core/public/os_upgrade_interfaces.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/public/notification_records.h"
#include "win32/system/clock.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kLineTimer = 48;
constexpr uint32_t kLineReportSink = 121;
constexpr uint32_t kWatchedChannels[] = {1, 4, 3};
const char* const kTag = "TracesWarning";

bool Watched(uint32_t channel) {
  for (const uint32_t c : kWatchedChannels) {
    if (c == channel) return true;
  }
  return false;
}

// What the timer runs; it reaches the logic only while the logic lives.
class WarningRunnable final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit WarningRunnable(product_platform::SelfPtr logic) : m_logic(std::move(logic)) {}

  oru::result_t Run() override {
    try {
      // The locked pointer keeps the logic alive until Publish returns; once the logic is gone, a
      // tick does nothing.
      if (const auto logic = m_logic.lock()) static_cast<TraceWarningNotification*>(logic.get())->Publish();
    } catch (...) {
    }
    return oru::sOk;
  }

 private:
  ~WarningRunnable() override = default;

  product_platform::SelfPtr m_logic;
};

}  // namespace

// Being constinit, the registration is complete before any dynamic initialization, so adding it to
// a list does not depend on the order in which source files are initialized.
constinit const product_platform::LogicRegistration kTraceWarningNotificationRegistration =
    product_platform::DeclareLogic<TraceWarningNotification, product_platform::Requires<bl_lib::IBalloonQueue>>(
        {.clsid = kTraceWarningNotificationClassId});

TraceWarningNotification::TraceWarningNotification(product_platform::LogicContext* context)
    : LogicImpl(context, "TraceWarningNotification") {
  const oru::result_t rc = locator()->GetInterface(ITimer::iid, 0, m_timer.put_void());
  // A call that succeeds but yields a null pointer is treated as a failure too and reported as
  // eNoInterface.
  if (rc < 0 || !m_timer) {
    throw oru::GetInterfaceException(ITimer::iid, kTraceWarningNotificationSource, kLineTimer,
                                     rc < 0 ? rc : oru::eNoInterface);
  }
  // This one runnable is kept for the life of the logic, since its address is what SetRepeated,
  // Cancel and CancelAndWait are given to identify the repetition.
  m_callback = oru::objptr_t<oru::IRunnable>(new WarningRunnable(GetSelfPtr()));
  SubscribeThrough<ITraceChannelSource>(ITraceChannelEvents::iid, ITraceChannelSource::iid,
                                        static_cast<ITraceChannelEvents*>(this));
  SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
      IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid, static_cast<IUiSessionEvents*>(this));
}

TraceWarningNotification::~TraceWarningNotification() {
  if (m_timer && m_callback) m_timer->CancelAndWait(m_callback.get());
}

// Asks for the channel source on each call. A missing source or a failed query counts as off, and
// the first enabled channel ends the search.
bool TraceWarningNotification::TracingOn() {
  oru::objptr_t<ITraceChannels> channels;
  if (locator()->GetInterface(ITraceChannels::iid, 0, channels.put_void()) < 0 || !channels) return false;
  for (const uint32_t channel : kWatchedChannels) {
    uint32_t value = 0;
    bool enabled = false;
    if (channels->GetChannelState(channel, &value, &enabled) >= 0 && enabled) return true;
  }
  return false;
}

void TraceWarningNotification::Publish() {
  if (m_connected.load() <= 0) {
    ORU_TRACE(tracer(), 800, << "No any active UI. Skip warning notification");
    return;
  }
  bl_lib::IBalloonQueue* balloons = GetInterfaceLazy(m_balloons);
  // Removing by tag first replaces an earlier balloon instead of stacking a second one. It happens
  // before the mode is read, so a balloon shown earlier also goes when report mode has since been
  // turned on.
  balloons->RemoveByToastTag(kTag);
  ORU_TRACE(tracer(), 700, << "Publishing Traces Warning Balloon");
  if (!m_reportMode.load()) {
    bl_lib::BalloonInfo balloon;
    balloon.notificationType = kTraceWarningKind;
    balloon.payload.clone_from(BoolValue{true}, allocator());
    balloon.displayType = 1;
    balloon.toast.tag = kTag;
    balloon.toast.displayMode = bl_lib::kToastForceShow;
    balloons->AddBalloon(balloon, nullptr);
    return;
  }
  UserNotificationReport record;
  // The kind is split into its low and high 16 bits: 0x00030964 gives number 0x0964 (2404) and
  // group 3.
  record.number = kTraceWarningKind & 0xFFFF;
  record.group = kTraceWarningKind >> 16;
  record.time = win32::GetClock().SystemTimeAsFileTime();
  ORU_TRACE(tracer(), 700, << "TraceWarning notification. WriteReport");
  oru::objptr_t<IReportWriter> sink;
  const oru::result_t rc = locator()->GetInterface(IReportWriter::iid, 0, sink.put_void());
  if (rc < 0 || !sink) {
    throw oru::GetInterfaceException(IReportWriter::iid, kTraceWarningNotificationSource, kLineReportSink,
                                     rc < 0 ? rc : oru::eNoInterface);
  }
  sink->WriteReport(
      oru::anydescrptr_holder_t<>(&record, oru::SerObjDescriptorImpl<UserNotificationReport>::GetDescriptor(), nullptr));
}

void TraceWarningNotification::SetupRepeated() {
  ORU_TRACE(tracer(), 700, << "Setup repeated warning notifications");
  m_timer->SetRepeated(m_callback.get(), kTraceWarningPeriodMs);
}

void TraceWarningNotification::CancelRepeated(bool wait) {
  ORU_TRACE(tracer(), 700, << "Cancel repeated warning notifications, wait = " << (wait ? "yes" : "no"));
  if (wait) {
    m_timer->CancelAndWait(m_callback.get());
  } else {
    m_timer->Cancel(m_callback.get());
  }
  ORU_TRACE(tracer(), 700, << "Cancel repeated warning completed");
}

oru::result_t TraceWarningNotification::OnChannelEnabled(uint32_t channel) {
  // Other channels leave the timer alone: channel 2 returns here, while channel 3 goes on to arm
  // it.
  if (!Watched(channel)) return oru::sOk;
  ORU_TRACE(tracer(), 700, << "Traces turned on");
  SetupRepeated();
  return oru::sOk;
}

oru::result_t TraceWarningNotification::OnChannelDisabled(uint32_t channel) {
  if (!Watched(channel)) return oru::sOk;
  ORU_TRACE(tracer(), 700, << "Traces turned off");
  // The repetition is cancelled before the balloon is removed, as a later tick would put the
  // balloon up again.
  CancelRepeated(false);
  GetInterfaceLazy(m_balloons)->RemoveByToastTag(kTag);
  return oru::sOk;
}

oru::result_t TraceWarningNotification::OnUiConnected(const UiSessionInfo*) {
  // The count is raised before publishing, because Publish returns early at zero and the first
  // interface to connect would get no warning.
  ++m_connected;
  if (TracingOn()) {
    ORU_TRACE(tracer(), 700, << "OnUiConnected. FileChannel enabled - notify UI");
    return oru::CallAtBoundary(tracer(), nullptr, [this] {
      Publish();
      return oru::sOk;
    });
  }
  return oru::sOk;
}

oru::result_t TraceWarningNotification::OnUiDisconnected(const UiSessionInfo*) {
  --m_connected;
  return oru::sOk;
}

void TraceWarningNotification::OnProductStarted(bool) {
  // Tracing may already be on when the product starts, so the state is queried here instead of
  // relying on a channel event to arm the timer.
  if (TracingOn()) SetupRepeated();
}

}  // namespace ui_bridge
