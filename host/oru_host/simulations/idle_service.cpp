/*
 * Answers idle queries from two independent atomics, a failure code that takes precedence and an
 * idle flag, and registers the service with a locator.
 */
#include "oru_host/simulations/idle_service.h"

#include "runtime/result.h"

namespace oru_host {

oru::result_t IdleService::IsIdle(bool* idle) {
  if (idle == nullptr) return oru::eInvalidArgument;
  const oru::result_t failure = m_failure.load();
  // Only negative codes count as failures; `*idle` is then left unwritten.
  if (failure < 0) return failure;
  *idle = m_idle.load();
  return oru::sOk;
}

oru::objptr_t<IdleService> CreateIdleService() { return oru::objptr_t<IdleService>(new IdleService()); }

oru::result_t RegisterIdleService(ServiceLocator& locator, IdleService& service) {
  return locator.Register(IIdleService::iid, &service);
}

}  // namespace oru_host
