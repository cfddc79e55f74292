// What every logic is created with: the core, the host's service locator,
// the older framework's message dispatcher and the host environment. One per
// start of the core; each holder (the core, the container, every logic) adds
// one to its count, and the last Release frees it, releasing the environment
// and then the locator. The count is atomic; the fields never change.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/core_interface.h"
#include "runtime/service_locator.h"

namespace product_platform {

class MessageDispatcher;

class LogicContext {
 public:
  // A new context with one count, owned by the caller. The locator and the
  // environment (either may be null) are held with a reference each; the
  // core and the dispatcher are not owned.
  static LogicContext* Create(BlCore::CoreInterface* core, oru::IServiceLocator* locator,
                              MessageDispatcher* dispatcher, IEnvironment* environment);
  // A copy holding `locator` in place of this context's locator, with one
  // count owned by the caller.
  LogicContext* CreateWithLocator(oru::IServiceLocator* locator) const;

  uint32_t AddRef() noexcept;
  uint32_t Release() noexcept;
  uint32_t Count() const noexcept { return m_count.load(std::memory_order_acquire); }

  BlCore::CoreInterface* core() const noexcept { return m_core; }
  oru::IServiceLocator* locator() const noexcept { return m_locator; }
  MessageDispatcher* dispatcher() const noexcept { return m_dispatcher; }
  IEnvironment* environment() const noexcept { return m_environment; }

  LogicContext(const LogicContext&) = delete;
  LogicContext& operator=(const LogicContext&) = delete;

 private:
  LogicContext(BlCore::CoreInterface* core, oru::IServiceLocator* locator, MessageDispatcher* dispatcher,
               IEnvironment* environment) noexcept;
  ~LogicContext();

  std::atomic<uint32_t> m_count{0};
  BlCore::CoreInterface* m_core;
  oru::IServiceLocator* m_locator;  // held
  MessageDispatcher* m_dispatcher;
  IEnvironment* m_environment;  // held
};

}  // namespace product_platform
