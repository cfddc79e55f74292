/*
 * Builds a registry wrapper, then a monitor on top of it, and hands the finished monitor to the
 * caller; on failure *out is left untouched.
 */
#include "diagnostics/registry_monitor_factory.h"

#include "diagnostics/registry_monitor.h"
#include "diagnostics/win_registry_wrapper.h"
#include "runtime/boundary.h"

namespace registry_monitor {

oru::result_t RegistryMonitorFactoryImpl::CreateRegistryMonitor(IRegistryMonitor** out) {
  if (out == nullptr) return static_cast<oru::result_t>(0x80000046);
  try {
    detail::WinRegistryWrapperImpl* wrapper = nullptr;
    oru::result_t rc = oru::CreateLocatorObject(services().locator(), &wrapper);
    if (oru::Failed(rc)) return rc;
    // Gives up this method's own reference on every return path; the monitor's constructor takes
    // its own share of the wrapper.
    oru::objptr_t<detail::WinRegistryWrapperImpl> hold(wrapper);
    RegistryMonitor* monitor = nullptr;
    rc = oru::CreateLocatorObject(services().locator(), &monitor, static_cast<detail::IWinRegistryWrapper*>(wrapper));
    if (oru::Failed(rc)) return rc;
    *out = monitor;
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), "");
  }
}

}  // namespace registry_monitor
