#include "oru_host/simulations/bases_type_source.h"

#include "runtime/result.h"

namespace oru_host {

oru::result_t BasesTypeSource::Subscribe(oru::IObject* sink) {
  if (sink == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_refusal < 0) return m_refusal;
  m_sinks.push_back(oru::objptr_t<oru::IObject>::share(sink));
  return oru::sOk;
}

void BasesTypeSource::RefuseSubscriptions(oru::result_t code) {
  std::lock_guard lock(m_mutex);
  m_refusal = code;
}

oru::result_t BasesTypeSource::Unsubscribe(oru::IObject* sink) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    if (it->get() == sink) {
      m_sinks.erase(it);
      return oru::sOk;
    }
  }
  return oru::eNotFound;
}

oru::result_t BasesTypeSource::Fire(const BasesTypeRecord& record, uint32_t kind) {
  std::vector<oru::objptr_t<oru::IObject>> sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_sinks;
  }
  oru::result_t first_failure = oru::sOk;
  for (const auto& sink : sinks) {
    oru::objptr_t<IBasesTypeEvents> events;
    oru::result_t rc = sink->QueryInterface(IBasesTypeEvents::iid, reinterpret_cast<void**>(events.put()));
    if (rc >= 0 && events) rc = events->OnBasesTypeChanged(&record, kind);
    if (rc < 0 && first_failure >= 0) first_failure = rc;
  }
  return first_failure;
}

oru::objptr_t<BasesTypeSource> CreateBasesTypeSource() {
  return oru::objptr_t<BasesTypeSource>(new BasesTypeSource());
}

oru::result_t RegisterBasesTypeSource(ServiceLocator& locator, BasesTypeSource& source) {
  return locator.Register(IBasesTypeSource::iid, &source);
}

}  // namespace oru_host
