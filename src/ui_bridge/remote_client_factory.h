// The factory of the remote clients through which user-interface processes
// reach the older framework's task manager (class id 0xBDD5F0E1). The
// product's start-up makes one through the service locator and shuts it down
// when the product stops; once shut down it accepts no new client session.
// Making the per-process facades arrives with the remote-client component;
// until then the factory answers only its shut-down interface.
//
// Threading: Shutdown may be called from any thread; the session handle is
// changed under the factory's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/interface_helpers.h"
#include "ui_bridge/public/remote_client_factory.h"

namespace ui_bridge {

class RemoteClientFactory final : public oru::LocatorObjectImpl<IRemoteClientFactory> {
 public:
  static constexpr int32_t kInvalidSession = -1;

  explicit RemoteClientFactory(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  // Traces 700 "Shutdown remote belvok client factory", stops accepting and
  // invalidates the current session; 0.
  oru::result_t Shutdown() override;

  bool accepting() const noexcept { return m_accepting.load() != 0; }
  int32_t session() const;

 private:
  std::atomic<uint32_t> m_accepting{1};
  mutable std::mutex m_lock;
  int32_t m_session = 0;
};

// The dispatch's creator of row 0xBDD5F0E1: a factory of RemoteClientFactory
// objects, handed out as IObjectFactory.
oru::result_t CreateRemoteClientFactoryFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out);

}  // namespace ui_bridge
