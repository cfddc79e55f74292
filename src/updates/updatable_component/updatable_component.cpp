#include "updates/updatable_component/updatable_component.h"

#include <string_view>

#include "runtime/trace_stream.h"

namespace product_platform::updatable_component {

namespace {

void CheckResult(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kUpdatableComponentSource, line, rc);
}

}  // namespace

oru::result_t UpdatableComponentSink::UpdateComponent(updater::IComponentStorage* storage,
                                                      const updater::UpdateInformation* update) {
  oru::result_t rc = oru::sOk;
  m_proxy.Forward([&](updater::IUpdatableComponent& target) { rc = target.UpdateComponent(storage, update); });
  return rc;
}

oru::result_t UpdatableComponentSink::ApplyUpdatedData(updater::IComponentStorage* storage,
                                                       const updater::UpdateInformation* update) {
  oru::result_t rc = oru::sOk;
  m_proxy.Forward([&](updater::IUpdatableComponent& target) { rc = target.ApplyUpdatedData(storage, update); });
  return rc;
}

UpdatableComponentBase::UpdatableComponentBase(oru::IServiceLocator* locator, const oru::string16_t& file,
                                               const oru::string16_t& component)
    : m_services(locator), m_file(file), m_component(component) {
  {
    updater::IComponentLocation* raw = nullptr;
    const oru::result_t rc = oru::GetInterface<updater::IComponentLocation>(locator, &raw);
    const oru::objptr_t<updater::IComponentLocation> location(raw);
    CheckResult(rc, __LINE__);
    if (!location) CheckResult(oru::eNoInterface, __LINE__);
    CheckResult(location->GetLocation(m_component, &m_location), __LINE__);
  }
  updater::IUpdatableComponentRegistry* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<updater::IUpdatableComponentRegistry>(locator, &raw);
  oru::objptr_t<updater::IUpdatableComponentRegistry> registry(raw);
  CheckResult(rc, __LINE__);
  if (!registry) CheckResult(oru::eNoInterface, __LINE__);
  oru::objptr_t<UpdatableComponentSink> sink(new UpdatableComponentSink(this));
  if (const oru::result_t registered = registry->Register(m_location, sink.get()); registered < 0) {
    sink->Detach();
    CheckResult(registered, __LINE__);
  }
  m_registry.swap(registry);
  m_sink.swap(sink);
}

UpdatableComponentBase::~UpdatableComponentBase() { Disconnect(); }

void UpdatableComponentBase::Disconnect() {
  if (!m_sink) return;
  if (m_registry) static_cast<void>(m_registry->Unregister(m_location, m_sink.get()));
  m_sink->Detach();
  m_registry.reset();
  m_sink.reset();
}

bool UpdatableComponentBase::Concerns(const updater::UpdateInformation* update) const {
  if (update == nullptr) return false;
  const std::u16string_view file(m_file.c_str(), m_file.size());
  for (const updater::ChangedFile& changed : update->changed_files) {
    if (std::u16string_view(changed.path.c_str(), changed.path.size()).find(file) != std::u16string_view::npos) {
      return true;
    }
  }
  return false;
}

void UpdatableComponentBase::TraceNotModified(const updater::UpdateInformation* update) const {
  const oru::string16_t none;
  ORU_TRACE(tracer(), 700, << m_file << " was not modified in " << (update != nullptr ? update->text : none));
}

void UpdatableComponentBase::TraceLine(const char* text, bool with_file) const {
  if (with_file) {
    ORU_TRACE(tracer(), 700, << text << m_file);
  } else {
    ORU_TRACE(tracer(), 700, << text);
  }
}

oru::objptr_t<oru::IIO> UpdatableComponentBase::LoadFrom(updater::IComponentStorage* storage) const {
  BaseFileLoader loader(m_services.locator(), m_component);
  return loader.LoadFromStorage(storage, m_file);
}

oru::objptr_t<oru::IIO> UpdatableComponentBase::LoadInstalled() const {
  BaseFileLoader loader(m_services.locator(), m_component);
  return loader.Load(m_file);
}

}  // namespace product_platform::updatable_component
