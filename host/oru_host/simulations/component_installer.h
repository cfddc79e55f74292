// The host's component installer (0xF0B820EC): for each component an update
// installs, every subscriber hears the start, is asked to check the
// component, and hears the end. A host object, not counted in the module
// object count.
//
// Threading: any thread; sinks are called from a snapshot, outside the lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/component_install_events.h"

namespace oru_host {

class ComponentInstaller final : public oru::UncountedObjectImpl<IComponentInstallEventsSource> {
 public:
  oru::result_t Subscribe(IComponentInstallEvents* sink) override;
  // Later subscriptions answer `code` while it is a failure (0 ends it).
  void RefuseSubscriptions(oru::result_t code);
  // 0x8000004C for a sink that is not subscribed.
  oru::result_t Unsubscribe(IComponentInstallEvents* sink) override;

  // Reports the installation of `component`: installing, check, installed,
  // each to every subscriber. 0, or the first failure a sink answered (the
  // others are still told).
  oru::result_t Install(const std::u16string& component);

 private:
  std::mutex m_mutex;
  oru::result_t m_refusal = 0;
  std::vector<oru::objptr_t<IComponentInstallEvents>> m_sinks;
};

oru::objptr_t<ComponentInstaller> CreateComponentInstaller();

oru::result_t RegisterComponentInstaller(ServiceLocator& locator, ComponentInstaller& installer);

}  // namespace oru_host
