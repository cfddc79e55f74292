// The registry monitor's component: makes monitors over the Windows registry.
#pragma once

#include "diagnostics/public/registry_monitor.h"
#include "runtime/interface_helpers.h"

namespace registry_monitor {

class RegistryMonitorFactoryImpl final : public oru::LocatorObjectImpl<IRegistryMonitorFactory> {
 public:
  explicit RegistryMonitorFactoryImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t CreateRegistryMonitor(IRegistryMonitor** out) override;
};

}  // namespace registry_monitor
