#include "updates/updatable_component.h"

#include <string_view>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"
#include "updates/base_file_loader.h"

namespace vant::updatable_base {

namespace {

constexpr const char* kSource = "updatable_component";

oru::string16_t Text(ComponentNameRange name) {
  if (name.begin == nullptr || name.end < name.begin) return oru::string16_t();
  return oru::string16_t(name.begin, static_cast<uint32_t>(name.end - name.begin));
}

}  // namespace

oru::result_t ComponentEventsProxy::ComponentInstalling(ComponentNameRange name) {
  m_proxy.Forward([&](UpdatableComponent& target) { target.ComponentInstalling(name); });
  return oru::sOk;
}

oru::result_t ComponentEventsProxy::CheckComponentUpdate(const ComponentInstallRecord* record) {
  if (record == nullptr) return oru::eInvalidArgument;
  oru::result_t result = oru::sOk;
  m_proxy.Forward([&](UpdatableComponent& target) {
    result = oru::CallAtBoundary(target.tracer(), "UpdatableComponent::CheckComponentUpdate: ", [&] {
      target.CheckComponentUpdate(*record);
      return oru::sOk;
    });
  });
  return result;
}

oru::result_t ComponentEventsProxy::ComponentInstalled(ComponentNameRange name) {
  m_proxy.Forward([&](UpdatableComponent& target) { target.ComponentInstalled(name); });
  return oru::sOk;
}

UpdatableComponent::UpdatableComponent(oru::IServiceLocator* locator, const char16_t* base_path,
                                       UpdatableBaseCallbacks callbacks)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_callbacks(std::move(callbacks)),
      m_base_path(base_path == nullptr ? u"" : base_path) {
  static_cast<void>(oru::GetInterface<oru::ITracer>(locator, m_tracer.put()));
  oru::result_t rc = oru::GetInterface<IComponentInstallEventsSource>(locator, m_source.put());
  if (rc >= 0 && !m_source) rc = oru::eNoInterface;
  oru::CheckResult(rc, kSource, __LINE__);
  oru::objptr_t<ComponentEventsProxy> proxy(new ComponentEventsProxy(this));
  rc = m_source->Subscribe(proxy.get());
  if (rc < 0) {
    proxy->Detach();
    m_source.reset();
    oru::CheckResult(rc, kSource, __LINE__);
  }
  m_proxy.swap(proxy);
}

UpdatableComponent::~UpdatableComponent() {
  if (m_proxy) {
    if (m_source) static_cast<void>(m_source->Unsubscribe(m_proxy.get()));
    m_proxy->Detach();
  }
  m_proxy.reset();
  m_source.reset();
}

void UpdatableComponent::LoadCurrentState() {
  ORU_TRACE(m_tracer.get(), 700, << "Load current state of " << m_base_path);
  Reload(false);
}

void UpdatableComponent::Reload(bool notify) {
  BaseFileLoader loader(m_locator.get(), m_base_path.c_str());
  const UpdatableDataMap data = m_callbacks.read(loader.stream());
  m_callbacks.apply(data, notify);
}

void UpdatableComponent::ComponentInstalling(ComponentNameRange name) {
  ORU_TRACE(m_tracer.get(), 700, << "ComponentInstalling: component_name = " << Text(name));
}

void UpdatableComponent::CheckComponentUpdate(const ComponentInstallRecord& record) {
  const oru::string16_t name = Text(record.name);
  ORU_TRACE(m_tracer.get(), 700, << "Checking '" << name << "' component update...");
  if (std::u16string_view(name.c_str(), name.size()) != std::u16string_view(kComponentName)) return;
  ORU_TRACE(m_tracer.get(), 700, << "UpdateComponent event handler called");
  Reload(true);
}

void UpdatableComponent::ComponentInstalled(ComponentNameRange name) {
  ORU_TRACE(m_tracer.get(), 700, << "ComponentInstalled: component_name = " << Text(name));
}

}  // namespace vant::updatable_base
