// The factory of the remote clients through which user-interface processes,
// the command-line tool and the shell extension reach the older framework's
// task manager (class id 0xBDD5F0E1): one facade per connecting client, a
// standalone message receiver on request, and the crash manager of the user
// interface. Once shut down it makes no user-interface facade and restarts
// nothing; the other clients are still served.
//
// Threading: every call is thread-safe; the accepting flag is exchanged
// atomically, the crash manager locks itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/public/remote_client_factory.h"
#include "runtime/interface_helpers.h"
#include "ui_bridge/belvok_tm_facade.h"
#include "ui_bridge/clients_crash_manager.h"

namespace ui_bridge {

class RemoteClientFactory final
    : public oru::LocatorObjectImpl<services::belvok_facade::IBelvokTmUiFacadeFactory,
                                    services::belvok_facade::IBelvokTmCmdLineFacadeFactory,
                                    services::belvok_facade::IBelvokTmShellExFacadeFactory,
                                    services::belvok_facade::IBelvokMessageReceiverFactory, IRemoteClientFactory> {
 public:
  static constexpr int32_t kInvalidSession = -1;

  explicit RemoteClientFactory(oru::IServiceLocator* locator,
                               ClientsCrashManager::Restarter restarter = nullptr,
                               ClientsCrashManager::UiModuleCheck is_ui_module = nullptr);
  ~RemoteClientFactory() override;

  // The caller's pid comes from the transport, never from what it says.
  oru::result_t CreateUiFacade(uint32_t pid, IBelvokTmFacade** out) override;
  oru::result_t CreateCmdLineFacade(uint32_t pid, const services::belvok_facade::CmdLineFacadeRequest* request,
                                    IBelvokTmFacade** out) override;
  oru::result_t CreateShellExFacade(IBelvokTmFacade** out) override;
  oru::result_t CreateMessageReceiver(IBelvokMessageReceiver** out) override;
  // Traces 700 "Shutdown remote belvok client factory", stops accepting user
  // interfaces and restarting them; 0.
  oru::result_t Shutdown() override;

  // A facade of `type` for `pid`; the exception's code when it cannot be made.
  oru::result_t CreateTmFacade(uint32_t type, uint32_t pid, uint32_t session, IBelvokTmFacade** out);

  bool accepting() const noexcept { return m_accepting.load() != 0; }
  int32_t session() const;
  ClientsCrashManager& crash_manager() noexcept { return m_crash; }

 private:
  std::atomic<uint32_t> m_accepting{1};
  mutable std::mutex m_lock;
  int32_t m_session = 0;
  ClientsCrashManager m_crash;
};

// The dispatch's creator of row 0xBDD5F0E1: a factory of RemoteClientFactory
// objects, handed out as IObjectFactory.
oru::result_t CreateRemoteClientFactoryFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out);

}  // namespace ui_bridge
