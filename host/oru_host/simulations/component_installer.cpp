#include "oru_host/simulations/component_installer.h"

#include "runtime/result.h"

namespace oru_host {

oru::result_t ComponentInstaller::Subscribe(IComponentInstallEvents* sink) {
  if (sink == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_refusal < 0) return m_refusal;
  m_sinks.push_back(oru::objptr_t<IComponentInstallEvents>::share(sink));
  return oru::sOk;
}

void ComponentInstaller::RefuseSubscriptions(oru::result_t code) {
  std::lock_guard lock(m_mutex);
  m_refusal = code;
}

oru::result_t ComponentInstaller::Unsubscribe(IComponentInstallEvents* sink) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    if (it->get() == sink) {
      m_sinks.erase(it);
      return oru::sOk;
    }
  }
  return oru::eNotFound;
}

oru::result_t ComponentInstaller::Install(const std::u16string& component) {
  std::vector<oru::objptr_t<IComponentInstallEvents>> sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_sinks;
  }
  const ComponentNameRange name{component.data(), component.data() + component.size()};
  ComponentInstallRecord record{};
  record.name = name;
  oru::result_t first_failure = oru::sOk;
  const auto keep = [&first_failure](oru::result_t rc) {
    if (rc < 0 && first_failure >= 0) first_failure = rc;
  };
  for (const auto& sink : sinks) keep(sink->ComponentInstalling(name));
  for (const auto& sink : sinks) keep(sink->CheckComponentUpdate(&record));
  for (const auto& sink : sinks) keep(sink->ComponentInstalled(name));
  return first_failure;
}

oru::objptr_t<ComponentInstaller> CreateComponentInstaller() {
  return oru::objptr_t<ComponentInstaller>(new ComponentInstaller());
}

oru::result_t RegisterComponentInstaller(ServiceLocator& locator, ComponentInstaller& installer) {
  return locator.Register(IComponentInstallEventsSource::iid, &installer);
}

}  // namespace oru_host
