/*
 * Turns the balloon silent mode into a yes or no for news toasts. Direct callers get a fresh query
 * each time, while the silent-mode event repeats that query and passes the result to subscribers
 * only if it differs from the last one announced.
 */
#include "ipm/news_notifications.h"

#include <mutex>

#include "core/framework/logic_declaration.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ipm {

constinit const product_platform::LogicRegistration kNewsNotificationsRegistration =
    product_platform::DeclareLogic<NewsNotifications, product_platform::Requires<bl_lib::IBalloonSilentMode>>(
        {.clsid = kNewsNotificationsClassId});

NewsNotifications::NewsNotifications(product_platform::LogicContext* context)
    : LogicImpl(context, "NewsNotifications"), m_sinks(allocator()) {}

void NewsNotifications::AcquireDependencies() { GetInterfaceLazy(m_silent_mode); }

bool NewsNotifications::IsSuppressed() {
  const bool silent = GetInterfaceLazy(m_silent_mode)->IsSilent();
  if (silent) {
    ORU_TRACE(tracer(), 700, << "No news notification because of balloons silent mode");
  } else {
    ORU_TRACE(tracer(), 700, << "We should show news notification");
  }
  return silent;
}

oru::result_t NewsNotifications::Subscribe(oru::IObject* sink) { return m_sinks.Subscribe(sink); }
oru::result_t NewsNotifications::Unsubscribe(oru::IObject* sink) { return m_sinks.Unsubscribe(sink); }

void NewsNotifications::OnSilentModeEnded() {
  // The mode is queried before the state lock is taken, so the lock is not held across a call into
  // another object.
  const bool should_show = !IsSuppressed();
  ORU_TRACE(tracer(), 700, << "updated should show news notifications: " << uint32_t{should_show});
  {
    std::lock_guard lock(state_lock());
    // The m_announced flag lets the first event through: m_should_show starts as false, so a first
    // answer of false would otherwise look unchanged and go unreported.
    if (m_announced && m_should_show == should_show) return;
    m_announced = true;
    m_should_show = should_show;
  }
  const auto snapshot = m_sinks.TakeSnapshot();
  for (oru::IObject* sink : snapshot) {
    // The result is dropped on purpose, so a sink that returns a failure does not keep the later
    // ones from being told.
    static_cast<void>(static_cast<INewsNotificationsEvents*>(sink)->OnShouldShowNewsNotificationsChanged(should_show));
  }
}

}  // namespace ipm
