#include "oru_host/simulations/bases_info_provider.h"

#include "runtime/result.h"

namespace oru_host {

oru::result_t BasesInfoProvider::GetBasesStatus(BasesStatus* status) {
  if (status == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  *status = BasesStatus();
  status->lastUpdate = m_last_update;
  return oru::sOk;
}

oru::result_t BasesInfoProvider::GetBasesSetType(uint32_t* type) {
  if (type == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  *type = m_type;
  return oru::sOk;
}

void BasesInfoProvider::SetBasesSetType(uint32_t type) {
  std::lock_guard lock(m_mutex);
  m_type = type;
}

void BasesInfoProvider::SetLastUpdate(uint64_t utc) {
  std::lock_guard lock(m_mutex);
  m_last_update = utc;
}

void BasesInfoProvider::Fail(oru::result_t code) {
  std::lock_guard lock(m_mutex);
  m_failure = code;
}

oru::objptr_t<BasesInfoProvider> CreateBasesInfoProvider() {
  return oru::objptr_t<BasesInfoProvider>(new BasesInfoProvider());
}

oru::result_t RegisterBasesInfoProvider(ServiceLocator& locator, BasesInfoProvider& provider) {
  return locator.Register(IAVBasesInfoProvider2::iid, &provider);
}

}  // namespace oru_host
