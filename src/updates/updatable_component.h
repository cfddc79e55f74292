// Ties the edition's data base to the host's component installer: a check
// of the component "VANT" reloads the base file and hands the new values to
// the owner, which applies them and tells its subscribers. Made, it loads
// the current file once without telling anyone.
//
// Events come on host threads through a detachable proxy; releasing the
// watcher unsubscribes and detaches it, waiting for events in progress.
// Reloads of one watcher are not serialised: each holder swaps its data
// under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "core/support/proxy_base.h"
#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "updates/public/component_install_events.h"

namespace vant::updatable_base {

// Data objects of one load, by data id.
using UpdatableDataMap = std::map<uint32_t, oru::objptr_t<oru::IObject>>;

struct UpdatableBaseCallbacks {
  std::function<UpdatableDataMap(oru::IIO* unpacked)> read;
  std::function<void(const UpdatableDataMap& data, bool notify)> apply;
};

class UpdatableComponent;

// What the installer holds: forwards to the watcher while attached. A
// failure of the watcher is answered to the installer as a code (traced),
// never thrown into it.
class ComponentEventsProxy final : public oru::ObjectImpl<IComponentInstallEvents> {
 public:
  explicit ComponentEventsProxy(UpdatableComponent* target) : m_proxy(target) {}
  oru::result_t ComponentInstalling(ComponentNameRange name) override;
  oru::result_t CheckComponentUpdate(const ComponentInstallRecord* record) override;
  oru::result_t ComponentInstalled(ComponentNameRange name) override;
  void Detach() { m_proxy.Detach(); }

 private:
  product_platform::ProxyBase<UpdatableComponent> m_proxy;
};

class UpdatableComponent final : public oru::ObjectImpl<oru::IObject> {
 public:
  static constexpr const char16_t* kComponentName = u"VANT";

  // Subscribes at once; a missing or refusing installer throws
  // oru::CheckResultFailedException.
  UpdatableComponent(oru::IServiceLocator* locator, const char16_t* base_path, UpdatableBaseCallbacks callbacks);
  ~UpdatableComponent() override;

  // Loads the current file and applies it without notification; the
  // loader's exceptions leave.
  void LoadCurrentState();

  void ComponentInstalling(ComponentNameRange name);
  // Throws what the loader or the reader throws; the values applied before
  // stay.
  void CheckComponentUpdate(const ComponentInstallRecord& record);
  void ComponentInstalled(ComponentNameRange name);

  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }

 private:
  void Reload(bool notify);

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  UpdatableBaseCallbacks m_callbacks;
  oru::objptr_t<ComponentEventsProxy> m_proxy;
  oru::objptr_t<IComponentInstallEventsSource> m_source;
  oru::string16_t m_base_path;
};

}  // namespace vant::updatable_base
