/*
 * Keeps a context, and the host objects it holds, alive by an atomic count.
 */
#include "core/framework/logic_context.h"

namespace product_platform {

LogicContext::LogicContext(BlCore::CoreInterface* core, oru::IServiceLocator* locator,
                           MessageDispatcher* dispatcher, IEnvironment* environment) noexcept
    : m_core(core), m_locator(locator), m_dispatcher(dispatcher), m_environment(environment) {
  // Each context takes its own references, so a copy from CreateWithLocator stays valid after its
  // original is freed.
  if (m_locator != nullptr) m_locator->AddRef();
  if (m_environment != nullptr) m_environment->AddRef();
}

LogicContext::~LogicContext() {
  if (m_environment != nullptr) m_environment->Release();
  if (m_locator != nullptr) m_locator->Release();
}

LogicContext* LogicContext::Create(BlCore::CoreInterface* core, oru::IServiceLocator* locator,
                                   MessageDispatcher* dispatcher, IEnvironment* environment) {
  auto* context = new LogicContext(core, locator, dispatcher, environment);
  // The constructor leaves the count at 0; this makes it the caller's 1.
  context->AddRef();
  return context;
}

LogicContext* LogicContext::CreateWithLocator(oru::IServiceLocator* locator) const {
  return Create(m_core, locator, m_dispatcher, m_environment);
}

uint32_t LogicContext::AddRef() noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t LogicContext::Release() noexcept {
  // fetch_sub answers the old count: 1 gives 0 left, and the context goes. `left` is a local
  // because no member may be read after the delete.
  const uint32_t left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

}  // namespace product_platform
