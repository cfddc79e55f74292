#include "diagnostics/debug_info_watcher.h"

#include <cstdio>

#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace halcor_common {
namespace {

constexpr const char* kSource = "halcor_common/components/pdk_iface_impls/plugins_ifaces/debug_info_watcher";

}  // namespace

DebugInfoWatcherImpl::DebugInfoWatcherImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_subscription(oru::GetInterfaceChecked<product_platform::ITraceSettingsSubscription>(locator)),
      m_sinks(std::make_shared<DebugInfoSinks>()),
      m_proxy(new TraceSettingsEventsProxy(tracer(), m_sinks)) {
  const oru::result_t rc = m_subscription->Subscribe(m_proxy.get());
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
}

DebugInfoWatcherImpl::~DebugInfoWatcherImpl() {
  const oru::result_t rc = m_subscription->Unsubscribe(m_proxy.get());
  if (oru::Failed(rc)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<uint32_t>(rc));
    ORU_TRACE(tracer(), 500,
              << "halcor_common::DebugInfoWatcherImpl::~DebugInfoWatcherImpl\tFailed to unsibsribe from trace "
                 "settings events: "
              << code);
  }
  m_subscription.reset();
  m_proxy.reset();
  m_sinks.reset();
}

oru::result_t DebugInfoWatcherImpl::Subscribe(product_info::IDebugInfoWatcherEvents* sink) {
  return m_sinks->Subscribe(sink);
}

oru::result_t DebugInfoWatcherImpl::Unsubscribe(product_info::IDebugInfoWatcherEvents* sink) {
  return m_sinks->Unsubscribe(sink);
}

}  // namespace halcor_common
