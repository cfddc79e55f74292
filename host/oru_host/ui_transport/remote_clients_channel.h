// The remote-object channel of user-interface processes, the command-line
// tool and the shell extension: the service side serves the remote client
// factory's four factory interfaces as the roots of every connection, and
// the facades and receivers they make as objects of that connection; a
// client's message handlers are called back over the same connection. A
// connection that closes releases every object it held, so a client that
// dies without unregistering looks to the factory like a facade that went.
//
// What a slot carries crosses as bytes; framework object pointers never do
// (the object-handler and object-property slots answer 0x80000045), nor the
// shutdown of the factory or any other interface of the root, and the shell
// service (0x099D32E9), which serves callers inside the module only, answers
// 0x80000045.
//
// The secure-desktop host programs reach the sessions registry (0x8E9FEBA8)
// as a further root: the session object a host registers is called back
// over the host's connection. User interfaces reach the registration of
// their sessions' service locators (0x8DC3EBD7) the same way: what the
// business logic asks of a registered locator goes back over the user
// interface's connection, and of its interfaces only IUiShutdownBlock
// crosses (any other is not found). A connection that closes unregisters
// the locators it registered that are still the registry's. Who may
// register is the registry's to judge, from the call context the transport
// serves each call in.
//
// Threading: calls come on the transport's threads, several at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "core/public/belvok_tm_facade.h"
#include "core/public/remote_client_factory.h"
#include "core/public/ui_sessions.h"
#include "device_modes/public/shutdown_blocker.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "security/public/secure_desktop.h"
#include "win32/network/socket_transport.h"

namespace oru_host {

inline constexpr uint32_t kRemoteReleaseSlot = 1;
inline constexpr oru::iid_t kShellServiceIid = 0x099D32E9;
inline constexpr oru::result_t kRemoteAccessDenied = static_cast<oru::result_t>(0x80000045);

// The interfaces the channel serves and, for each slot, well-formed
// arguments: `client_serves` when the client answers it (the objects it
// registered), else the service (its roots and the objects it made).
struct RemoteSlotSample {
  uint32_t slot;
  std::vector<uint8_t> arguments;
};
struct RemoteInterfaceSlots {
  oru::iid_t iid;
  bool client_serves;
  std::vector<RemoteSlotSample> slots;
};
std::vector<RemoteInterfaceSlots> RemoteCallTables();

struct RemoteChannelTables;

class RemoteClientsServer {
 public:
  // `factory` answers the four factory interfaces; a reference is kept.
  // Until there is one, root calls answer 0x80000043. What the transport
  // refuses goes to `trace` (standard error when null).
  explicit RemoteClientsServer(oru::IObject* factory = nullptr, win32::TransportTrace trace = nullptr,
                               win32::TransportLimits limits = {});
  ~RemoteClientsServer();
  RemoteClientsServer(const RemoteClientsServer&) = delete;
  RemoteClientsServer& operator=(const RemoteClientsServer&) = delete;

  // The first factory given stays (the one the life cycle made); later ones
  // are ignored. Null drops it (before the module goes).
  void SetFactory(oru::IObject* factory);

  // Root calls of the secure-desktop registry and of the user-interface
  // locator registration go to `locator`'s (0x80000043 while it has none);
  // a password answer a host gives is allocated with its allocator. Not
  // held: it outlives the server.
  void SetServiceLocator(oru::IServiceLocator* locator);

  // False with the Win32 error in GetLastError.
  bool Listen(const std::string& path);
  // Closes every connection (their objects released) and the socket.
  void Stop();
  // Objects the connections hold.
  size_t ObjectCount() const;
  size_t ConnectionCount() const { return m_transport.ConnectionCount(); }

 private:
  friend struct RemoteChannelTables;
  struct Session;

  template <class T>
  win32::TransportMessage CallFactory(const std::shared_ptr<Session>& session, const win32::TransportMessage& call);
  win32::TransportMessage Dispatch(const std::shared_ptr<Session>& session, const win32::TransportMessage& call);
  win32::TransportMessage CallRoot(const std::shared_ptr<Session>& session, const win32::TransportMessage& call);
  win32::TransportMessage CallRegistry(const std::shared_ptr<Session>& session, const win32::TransportMessage& call);
  win32::TransportMessage CallUiRegistration(const std::shared_ptr<Session>& session,
                                             const win32::TransportMessage& call);
  // The service's registration of user-interface locators; null while
  // there is none.
  oru::objptr_t<IUiServiceLocatorRegistration> UiRegistration(oru::result_t* rc);
  oru::IServiceLocator* Locator();
  void UnregisterLeftUiLocators(Session& session);

  oru::objptr_t<oru::IObject> m_factory;
  oru::IServiceLocator* m_locator = nullptr;
  mutable std::mutex m_mutex;
  std::map<win32::TransportConnection*, std::shared_ptr<Session>> m_sessions;
  win32::TransportServer m_transport;
};

// The client side: one connection, the factory's interfaces through it, and
// the facades as IBelvokTmFacade proxies (also answering
// IBelvokMessageReceiver). A proxy's last Release releases the service's
// object. Calls after the connection ended answer 0x800706BA.
class RemoteClientsConnection : public std::enable_shared_from_this<RemoteClientsConnection> {
 public:
  // Null when the service cannot be reached (error in GetLastError).
  static std::shared_ptr<RemoteClientsConnection> Connect(const std::string& path);
  ~RemoteClientsConnection();

  oru::result_t CreateUiFacade(uint32_t pid, IBelvokTmFacade** out);
  oru::result_t CreateCmdLineFacade(uint32_t pid, uint8_t flag, IBelvokTmFacade** out);
  oru::result_t CreateShellExFacade(IBelvokTmFacade** out);
  oru::result_t CreateMessageReceiver(IBelvokMessageReceiver** out);
  // Any root interface and slot without arguments (for what the channel
  // refuses).
  oru::result_t CallRoot(uint32_t interface, uint32_t slot);

  // One call: the result code and the answer's further bytes in *answer.
  oru::result_t Call(uint64_t object, uint32_t interface, uint32_t slot, std::vector<uint8_t> arguments,
                     std::vector<uint8_t>* answer);
  // The id a handler travels under; the same for the same handler.
  uint64_t HandlerId(IMessageHandler* handler);

  // A secure-desktop host's calls of the service's sessions registry. The
  // session registered is kept (and its requests served) until the
  // connection closes.
  oru::result_t RegisterSecureDesktopSession(halcor_common::ISecureDesktopSession* session);
  oru::result_t PingSecureDesktop();
  oru::result_t UnregisterSecureDesktopSession();

  // A user interface's locator for `session`, kept (and asked) until it is
  // unregistered or the connection closes.
  oru::result_t RegisterUiServiceLocator(GuiId session, oru::IServiceLocator* locator);
  oru::result_t UnregisterUiServiceLocator(GuiId session);
  void Close();

 private:
  friend struct RemoteChannelTables;
  RemoteClientsConnection() = default;
  // A facade's or receiver's proxy for the object `id` the service made.
  oru::result_t Proxy(oru::result_t rc, uint64_t id, oru::iid_t served, IBelvokTmFacade** out);
  win32::TransportMessage OnCall(const win32::TransportMessage& call);
  // From the table of T, on `target` (0x80000046 when null).
  template <class T, class Target>
  win32::TransportMessage Serve(Target* target, const win32::TransportMessage& call);
  // The service asks a registered locator for its shutdown block.
  oru::result_t ServeUiLocator(uint64_t object, oru::iid_t iid, oru::clsid_t clsid);

  std::shared_ptr<win32::TransportConnection> m_connection;
  std::mutex m_mutex;
  std::map<uint64_t, oru::objptr_t<IMessageHandler>> m_handlers;
  std::map<IMessageHandler*, uint64_t> m_handler_ids;
  uint64_t m_next_handler = 1;
  std::map<uint64_t, oru::objptr_t<halcor_common::ISecureDesktopSession>> m_secure_desktop_sessions;
  struct UiLocator {
    GuiId session;
    oru::objptr_t<oru::IServiceLocator> locator;
    oru::objptr_t<IUiShutdownBlock> shutdown_block;  // once the service asked for it
  };
  std::map<uint64_t, UiLocator> m_ui_locators;
};

}  // namespace oru_host
