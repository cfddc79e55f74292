#include "oru_host/ui_transport/remote_clients_channel.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "oru_host/ui_transport/remote_call_table.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"

namespace oru_host {
namespace {

using services::belvok_facade::CmdLineFacadeRequest;
using services::belvok_facade::IBelvokMessageReceiverFactory;
using services::belvok_facade::IBelvokTmCmdLineFacadeFactory;
using services::belvok_facade::IBelvokTmShellExFacadeFactory;
using services::belvok_facade::IBelvokTmUiFacadeFactory;
using win32::TransportMessage;
using win32::TransportReader;
using win32::TransportWriter;
using halcor_common::ISecureDesktopSession;
using halcor_common::ISecureDesktopSessionRegistry;
using remote::Answer;
using remote::Arg;
using remote::Argument;
using remote::Disconnected;
using remote::Invoke;
using remote::kBadArguments;
using remote::Out;
using remote::Refused;
using remote::Replies;
using remote::Slot;
using remote::Table;
using remote::Zero;

// How a password request's answer crosses: none, or the login record.
constexpr uint8_t kNoAnswer = 0;
constexpr uint8_t kLoginAnswer = 1;

std::u16string Text(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }
oru::string16_t Text(const std::u16string& text) { return oru::string16_t(text.data(), static_cast<uint32_t>(text.size())); }

// ---- What crosses --------------------------------------------------------

// A client's message handler: the id it travels under, the service's
// stand-in for it on the other side (the context's Handler).
struct HandlerRef : Argument {
  static constexpr size_t kParams = 1;
  using Held = uint64_t;
  static void Read(TransportReader& r, Held& held) { held = r.U64(); }
  static void Sample(TransportWriter& w) { w.U64(1); }
  template <class Context>
  static std::tuple<IMessageHandler*> Pass(Held& held, Context& context) {
    return {context.Handler(held)};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy& proxy, IMessageHandler* handler) {
    w.U64(proxy.HandlerId(handler));
  }
};

struct Pairs : Argument {
  static constexpr size_t kParams = 1;
  using Held = oru::vector_t<TmHandlerPair>;
  static void Read(TransportReader& r, Held& held) {
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      const uint32_t kind = r.U32();
      const uint32_t message_class = r.U32();
      held.push_back(TmHandlerPair{kind, message_class});
    }
  }
  static void Sample(TransportWriter& w) { w.U32(0); }
  template <class Context>
  static std::tuple<const Held&> Pass(Held& held, Context&) {
    return {held};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, const Held& pairs) {
    w.U32(pairs.size());
    for (const TmHandlerPair& p : pairs) w.U32(p.kind).U32(p.message_class);
  }
};

struct Gui : Argument {
  static constexpr size_t kParams = 1;
  using Held = uint64_t;
  static void Read(TransportReader& r, Held& held) { held = r.U64(); }
  static void Sample(TransportWriter& w) { w.U64(1); }
  template <class Context>
  static std::tuple<GuiId> Pass(Held& held, Context&) {
    return {GuiId::FromValue(held)};
  }
  template <class Proxy>
  static void Write(TransportWriter& w, Proxy&, GuiId gui) {
    w.U64(gui.value());
  }
};

// A made object the connection keeps: its id comes back, on success only.
struct Kept : Out<uint64_t> {
  static bool Answer(TransportWriter& w, const Held& held, oru::result_t rc) {
    if (oru::Succeeded(rc)) w.U64(held);
    return true;
  }
};

// A password request's answer: only the login record crosses; another one
// fails the request rather than be dropped on the way. The caller's copy is
// made with the proxy's allocator.
struct Login {
  static constexpr size_t kParams = 1;
  using Held = oru::anydescrptr_holder_t<>;
  static void Read(TransportReader&, Held&) {}
  static void Sample(TransportWriter&) {}
  template <class Context>
  static std::tuple<Held*> Pass(Held& held, Context&) {
    return {&held};
  }
  static bool Answer(TransportWriter& w, const Held& held, oru::result_t) {
    if (held.value() == nullptr || held.descriptor() == nullptr) {
      w.U8(kNoAnswer);
      return true;
    }
    if (held.descriptor()->serid != halcor_common::kPasswordAnswerSerId) return false;
    const auto& login = *static_cast<const halcor_common::PasswordAnswer*>(held.value());
    w.U8(kLoginAnswer).Text16(Text(login.login)).Text16(Text(login.password));
    return true;
  }
  template <class Proxy>
  static void Write(TransportWriter&, Proxy&, Held*) {}
  struct Got {
    uint8_t kind = kNoAnswer;
    halcor_common::PasswordAnswer login;
    Held made;
  };
  static bool Take(TransportReader& r, Got& got) {
    got.kind = r.U8();
    if (got.kind == kLoginAnswer) {
      got.login.login = Text(r.Text16());
      got.login.password = Text(r.Text16());
    }
    return got.kind == kNoAnswer || got.kind == kLoginAnswer;
  }
  template <class Proxy>
  static oru::result_t Prepare(Got& got, Proxy& proxy, Held*) {
    if (got.kind != kLoginAnswer) return oru::sOk;
    try {
      got.made.clone_from(got.login, proxy.allocator());
    } catch (const std::bad_alloc&) {
      return oru::eOutOfMemory;
    }
    return oru::sOk;
  }
  static void Give(Got& got, bool, Held* answer) {
    if (got.kind == kLoginAnswer) answer->swap(got.made);
  }
};

}  // namespace

// ---- The tables ------------------------------------------------------------

// What serves each slot of each interface that crosses ui.sock. The
// service serves the facades, the receivers and its roots; the client
// serves the handlers, sessions and locators it registered.
struct RemoteChannelTables {
  using Session = RemoteClientsServer::Session;

  // A root call's context: the caller's connection and the service's
  // locator.
  struct RootCall {
    const std::shared_ptr<Session>& session;
    oru::IServiceLocator* locator;
  };

  // Slots 3 to 7 are the same operations on the facade and the receiver.
  template <class I>
  using RegisterHandlerSlot = Slot<3, Invoke<&I::RegisterHandler>, Arg<uint32_t>, Arg<uint32_t>, HandlerRef>;
  template <class I>
  using RegisterTmHandlerSlot = Slot<4, Invoke<&I::RegisterTmHandler>, Arg<uint32_t>, Arg<uint32_t>, HandlerRef>;
  template <class I>
  using UnregisterHandlerSlot = Slot<6, Invoke<&I::UnregisterHandler>, Arg<uint32_t>, HandlerRef>;
  // They take framework object pointers, which mean nothing outside the
  // service and must not be taken from a peer.
  using ObjectHandlerSlot = Refused<5, kRemoteAccessDenied>;
  using ObjectPropertySlot = Refused<7, kRemoteAccessDenied>;

  using Receiver = Table<IBelvokMessageReceiver, RegisterHandlerSlot<IBelvokMessageReceiver>,
                         RegisterTmHandlerSlot<IBelvokMessageReceiver>, ObjectHandlerSlot,
                         UnregisterHandlerSlot<IBelvokMessageReceiver>, ObjectPropertySlot>;

  using F = IBelvokTmFacade;
  using Facade = Table<F, RegisterHandlerSlot<F>, RegisterTmHandlerSlot<F>, ObjectHandlerSlot,
                       UnregisterHandlerSlot<F>, ObjectPropertySlot,
                       Slot<8, Invoke<&F::AddTmHandlers>, Pairs, HandlerRef>,
                       Slot<9, Invoke<&F::RemoveTmHandlers>, Pairs, HandlerRef>,
                       Slot<10, Invoke<&F::RegisterClient>>,
                       Slot<11, Invoke<&F::UnregisterClient>>,
                       Slot<12, Invoke<&F::GetProfileInfo>, remote::Name, remote::Blob, Zero<uint32_t>>,
                       Slot<13, Invoke<&F::SetProfileInfo>, remote::Name, remote::Blob, Arg<uint32_t>>,
                       Slot<14, Invoke<&F::GetProfileFlag>, remote::Name, Out<uint8_t>>,
                       Slot<15, Invoke<&F::SetProfileFlags>, remote::Name, Arg<uint8_t>, Arg<uint8_t>>,
                       Slot<16, Invoke<&F::DeleteProfile>, remote::Name>,
                       Slot<17, Invoke<&F::CloneProfile>, remote::Name, Arg<uint32_t>, remote::Blob>,
                       Slot<18, Invoke<&F::SetProfileState>, remote::Name, Arg<uint32_t>, Arg<uint32_t>, Arg<uint32_t>>,
                       Slot<19, Invoke<&F::SetProfileStateAsync>, remote::Name, Arg<uint32_t>, Arg<uint32_t>,
                            Zero<uint32_t>>,
                       Slot<20, Invoke<&F::ProfileRequest>, remote::Name, Arg<uint32_t>, Arg<uint8_t>, remote::Blob>,
                       Slot<21, Invoke<&F::OpenTask>, Arg<uint32_t>, remote::Name, Arg<uint32_t>>,
                       Slot<22, Invoke<&F::TaskRequest>, Arg<uint32_t>>,
                       Slot<23, Invoke<&F::SetTaskState>, Arg<uint32_t>, Arg<uint32_t>, Arg<uint32_t>>,
                       Slot<24, Invoke<&F::GetTaskValue>, Arg<uint32_t>, Out<uint32_t>>,
                       Slot<25, Invoke<&F::GetTaskInfo>, Arg<uint32_t>, remote::Blob>,
                       Slot<26, Invoke<&F::SetTaskInfo>, Arg<uint32_t>, remote::Blob>,
                       Slot<27, Invoke<&F::AskAction>, Arg<uint32_t>, Arg<uint32_t>, remote::Blob>,
                       Slot<28, Invoke<&F::SysSendMessage>, Arg<uint32_t>, Arg<uint32_t>, remote::Blob>,
                       Slot<29, Invoke<&F::ExpandVariables>, remote::Text>,
                       Slot<30, Invoke<&F::Exit>>>;

  // The factories' one slot each: what they make, the connection keeps.
  static oru::result_t Keep(Session& session, oru::result_t rc, oru::IObject* made, uint64_t* id);
  struct CreateUi {
    static oru::result_t Call(IBelvokTmUiFacadeFactory& factory, Session& session, uint32_t pid, uint64_t* id) {
      IBelvokTmFacade* facade = nullptr;
      const oru::result_t rc = factory.CreateUiFacade(pid, &facade);
      return Keep(session, rc, facade, id);
    }
  };
  struct CreateCmdLine {
    static oru::result_t Call(IBelvokTmCmdLineFacadeFactory& factory, Session& session, uint32_t pid, uint8_t flag,
                              uint64_t* id) {
      CmdLineFacadeRequest request{};
      request.flag = flag;
      IBelvokTmFacade* facade = nullptr;
      const oru::result_t rc = factory.CreateCmdLineFacade(pid, &request, &facade);
      return Keep(session, rc, facade, id);
    }
  };
  struct CreateShellEx {
    static oru::result_t Call(IBelvokTmShellExFacadeFactory& factory, Session& session, uint64_t* id) {
      IBelvokTmFacade* facade = nullptr;
      const oru::result_t rc = factory.CreateShellExFacade(&facade);
      return Keep(session, rc, facade, id);
    }
  };
  struct CreateReceiver {
    static oru::result_t Call(IBelvokMessageReceiverFactory& factory, Session& session, uint64_t* id) {
      IBelvokMessageReceiver* receiver = nullptr;
      const oru::result_t rc = factory.CreateMessageReceiver(&receiver);
      return Keep(session, rc, receiver, id);
    }
  };
  using UiFactory = Table<IBelvokTmUiFacadeFactory, Slot<3, CreateUi, Arg<uint32_t>, Kept>>;
  using CmdLineFactory = Table<IBelvokTmCmdLineFacadeFactory, Slot<3, CreateCmdLine, Arg<uint32_t>, Arg<uint8_t>, Kept>>;
  using ShellExFactory = Table<IBelvokTmShellExFacadeFactory, Slot<3, CreateShellEx, Kept>>;
  using ReceiverFactory = Table<IBelvokMessageReceiverFactory, Slot<3, CreateReceiver, Kept>>;

  // A secure-desktop host's session, called back over its connection.
  struct RegisterHost {
    static oru::result_t Call(ISecureDesktopSessionRegistry& registry, RootCall& call, uint64_t id);
  };
  using Registry = Table<ISecureDesktopSessionRegistry, Slot<3, RegisterHost, Arg<uint64_t>>,
                         Slot<4, Invoke<&ISecureDesktopSessionRegistry::Ping>>,
                         Slot<5, Invoke<&ISecureDesktopSessionRegistry::UnregisterSession>>>;

  // A user interface's locator, asked over its connection.
  struct RegisterUiLocator {
    static oru::result_t Call(IUiServiceLocatorRegistration& registration, RootCall& call, GuiId gui, uint64_t id);
  };
  struct UnregisterUiLocator {
    static oru::result_t Call(IUiServiceLocatorRegistration& registration, RootCall& call, GuiId gui);
  };
  using UiRegistration = Table<IUiServiceLocatorRegistration, Slot<3, RegisterUiLocator, Gui, Arg<uint64_t>>,
                               Slot<4, UnregisterUiLocator, Gui>>;

  // What the client serves: the context is the call's object id.
  using Handler = Table<IMessageHandler, Slot<3, Invoke<&IMessageHandler::OnMessage>, Arg<uint32_t>, Arg<uint32_t>,
                                              Arg<int64_t, uint64_t>, remote::Blob, Out<uint8_t>>>;

  // The answer crosses after the verdict and its time to live.
  struct RequestWithPassword {
    static oru::result_t Call(ISecureDesktopSession& session, const uint64_t&, int32_t reason, bool option,
                              const char16_t* additional_info, uint32_t* verdict, int64_t* time_to_live,
                              oru::anydescrptr_holder_t<>* answer) {
      return session.RequestSecureDesktopWithPassword(reason, option, additional_info, answer, verdict, time_to_live);
    }
  };
  using S = ISecureDesktopSession;
  using SecureDesktopSession =
      Table<S,
            Slot<3, Invoke<&S::RequestSecureDesktop>, Arg<int32_t, uint32_t>, Arg<bool, uint8_t>, remote::OptionalText,
                 Out<uint32_t>, Out<int64_t, uint64_t>>,
            Slot<4, RequestWithPassword, Arg<int32_t, uint32_t>, Arg<bool, uint8_t>, remote::OptionalText,
                 Out<uint32_t>, Out<int64_t, uint64_t>, Login>,
            Slot<5, Invoke<&S::CancelSecureDesktop>>>;

  // Only IUiShutdownBlock crosses; the client's connection serves it.
  struct GiveShutdownBlock {
    static oru::result_t Call(RemoteClientsConnection& connection, const uint64_t& object, uint32_t iid,
                              uint32_t clsid) {
      return connection.ServeUiLocator(object, iid, clsid);
    }
  };
  using UiLocator = Table<oru::IServiceLocator, Slot<3, GiveShutdownBlock, Arg<uint32_t>, Arg<uint32_t>>>;
  using UiShutdownBlock =
      Table<IUiShutdownBlock, Slot<3, Invoke<&IUiShutdownBlock::BlockShutdown>, Arg<ShutdownBlockReason, uint32_t>>,
            Slot<4, Invoke<&IUiShutdownBlock::UnblockShutdown>>>;
};

namespace {

using Tables = RemoteChannelTables;

// A call back to an object the peer registered: the peer's result code;
// the reply's further bytes go to *answer.
class PeerObject {
 public:
  PeerObject(std::weak_ptr<win32::TransportConnection> connection, uint64_t object, oru::iid_t interface)
      : m_connection(std::move(connection)), m_object(object), m_interface(interface) {}

  oru::result_t Call(uint32_t slot, std::vector<uint8_t> arguments, std::vector<uint8_t>* answer) {
    const auto connection = m_connection.lock();
    if (connection == nullptr) return Disconnected();
    TransportMessage call;
    call.object = m_object;
    call.interface = m_interface;
    call.slot = slot;
    call.payload = std::move(arguments);
    TransportMessage reply;
    if (!connection->Call(call, &reply) || reply.status != 0) return Disconnected();
    TransportReader r(reply.payload);
    const auto rc = static_cast<oru::result_t>(r.U32());
    if (!r.ok()) return Disconnected();
    answer->assign(reply.payload.begin() + 4, reply.payload.end());
    return rc;
  }
  const std::weak_ptr<win32::TransportConnection>& connection() const { return m_connection; }
  uint64_t object() const { return m_object; }

 private:
  std::weak_ptr<win32::TransportConnection> m_connection;
  uint64_t m_object;
  oru::iid_t m_interface;
};

// A client's handler as the service sees it: OnMessage goes back over the
// connection it came from.
class RemoteMessageHandler final : public oru::UncountedObjectImpl<IMessageHandler> {
 public:
  RemoteMessageHandler(std::weak_ptr<win32::TransportConnection> connection, uint64_t id)
      : m_peer(std::move(connection), id, IMessageHandler::iid) {}

  oru::result_t OnMessage(uint32_t message_class, uint32_t message_id, int64_t send_point,
                          oru::vector_t<uint8_t>* parameter, uint8_t* decided) override {
    return Tables::Handler::At<3>::Call<Replies::kWhole>(m_peer, message_class, message_id, send_point, parameter,
                                                         decided);
  }

 private:
  PeerObject m_peer;
};

// A host program's session object as the sessions manager sees it: every
// request goes back over the host's connection.
class RemoteSecureDesktopSession final : public oru::UncountedObjectImpl<ISecureDesktopSession> {
 public:
  RemoteSecureDesktopSession(std::weak_ptr<win32::TransportConnection> connection, uint64_t id,
                             oru::objptr_t<oru::IAllocator> allocator)
      : m_peer(std::move(connection), id, ISecureDesktopSession::iid), m_allocator(std::move(allocator)) {}

  oru::result_t RequestSecureDesktop(int32_t reason, bool option, const char16_t* additional_info, uint32_t* verdict,
                                     int64_t* time_to_live) override {
    if (verdict == nullptr || time_to_live == nullptr) return kBadArguments;
    return Slots::At<3>::Call<Replies::kWholeOnSuccess>(*this, reason, option, additional_info, verdict,
                                                        time_to_live);
  }

  oru::result_t RequestSecureDesktopWithPassword(int32_t reason, bool option, const char16_t* additional_info,
                                                 oru::anydescrptr_holder_t<>* answer, uint32_t* verdict,
                                                 int64_t* time_to_live) override {
    if (answer == nullptr || verdict == nullptr || time_to_live == nullptr) return kBadArguments;
    return Slots::At<4>::Call<Replies::kWholeOnSuccess>(*this, reason, option, additional_info, verdict,
                                                        time_to_live, answer);
  }

  oru::result_t CancelSecureDesktop() override { return Slots::At<5>::Call<Replies::kWhole>(*this); }

  // For the calls' codecs.
  oru::result_t Call(uint32_t slot, std::vector<uint8_t> arguments, std::vector<uint8_t>* answer) {
    return m_peer.Call(slot, std::move(arguments), answer);
  }
  oru::IAllocator* allocator() const { return m_allocator.get(); }

 private:
  using Slots = Tables::SecureDesktopSession;
  PeerObject m_peer;
  oru::objptr_t<oru::IAllocator> m_allocator;
};

// A user interface's shutdown block as the business logic sees it.
class RemoteUiShutdownBlock final : public oru::UncountedObjectImpl<IUiShutdownBlock> {
 public:
  RemoteUiShutdownBlock(std::weak_ptr<win32::TransportConnection> connection, uint64_t locator)
      : m_peer(std::move(connection), locator, IUiShutdownBlock::iid) {}

  oru::result_t BlockShutdown(ShutdownBlockReason reason) override {
    return Tables::UiShutdownBlock::At<3>::Call<Replies::kWhole>(m_peer, reason);
  }
  oru::result_t UnblockShutdown() override { return Tables::UiShutdownBlock::At<4>::Call<Replies::kWhole>(m_peer); }

 private:
  PeerObject m_peer;
};

// A user interface's service locator as the registry keeps it: each
// interface asked for is asked of the user interface.
class RemoteUiServiceLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  RemoteUiServiceLocator(std::weak_ptr<win32::TransportConnection> connection, uint64_t id)
      : m_peer(std::move(connection), id, oru::IServiceLocator::iid) {}

  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override {
    if (out == nullptr) return kBadArguments;
    *out = nullptr;
    // Nothing else can cross: an answer the channel would have to drop.
    if (iid != IUiShutdownBlock::iid) return oru::eNotFound;
    const oru::result_t rc = Tables::UiLocator::At<3>::Call<Replies::kWhole>(m_peer, iid, clsid);
    if (oru::Failed(rc)) return rc;
    *out = static_cast<IUiShutdownBlock*>(new RemoteUiShutdownBlock(m_peer.connection(), m_peer.object()));
    return rc;
  }

 private:
  PeerObject m_peer;
};

}  // namespace

// ---- Service side ----------------------------------------------------------

struct RemoteClientsServer::Session {
  std::weak_ptr<win32::TransportConnection> connection;
  std::mutex mutex;
  std::map<uint64_t, oru::objptr_t<oru::IObject>> objects;
  std::map<uint64_t, oru::objptr_t<IMessageHandler>> handlers;
  // The user-interface locators this connection registered.
  std::vector<std::pair<GuiId, oru::objptr_t<oru::IServiceLocator>>> ui_locators;
  uint64_t next = 1;

  oru::objptr_t<oru::IObject> Find(uint64_t id) {
    std::lock_guard lock(mutex);
    const auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
  }
  uint64_t Keep(oru::IObject* object) {
    std::lock_guard lock(mutex);
    const uint64_t id = next++;
    objects[id] = oru::objptr_t<oru::IObject>(object);
    return id;
  }
  void KeepUiLocator(GuiId gui, oru::objptr_t<oru::IServiceLocator> locator) {
    std::lock_guard lock(mutex);
    ui_locators.emplace_back(gui, std::move(locator));
  }
  void ForgetUiLocators(GuiId gui) {
    std::vector<std::pair<GuiId, oru::objptr_t<oru::IServiceLocator>>> forgotten;
    std::lock_guard lock(mutex);
    const auto first = std::stable_partition(ui_locators.begin(), ui_locators.end(),
                                             [gui](const auto& entry) { return entry.first != gui; });
    std::move(first, ui_locators.end(), std::back_inserter(forgotten));
    ui_locators.erase(first, ui_locators.end());
  }
  std::vector<std::pair<GuiId, oru::objptr_t<oru::IServiceLocator>>> TakeUiLocators() {
    std::lock_guard lock(mutex);
    return std::exchange(ui_locators, {});
  }
  IMessageHandler* Handler(uint64_t id) {
    if (id == 0) return nullptr;
    std::lock_guard lock(mutex);
    auto& held = handlers[id];
    if (held.get() == nullptr) held = oru::objptr_t<IMessageHandler>(new RemoteMessageHandler(connection, id));
    return held.get();
  }
  // Releases outside the lock: a facade's end may call back in here.
  void Clear() {
    std::map<uint64_t, oru::objptr_t<oru::IObject>> objects_left;
    std::map<uint64_t, oru::objptr_t<IMessageHandler>> handlers_left;
    {
      std::lock_guard lock(mutex);
      objects_left.swap(objects);
      handlers_left.swap(handlers);
    }
    objects_left.clear();
    handlers_left.clear();
  }
};

RemoteClientsServer::RemoteClientsServer(oru::IObject* factory, win32::TransportTrace trace,
                                         win32::TransportLimits limits)
    : m_factory(oru::objptr_t<oru::IObject>::share(factory)),
      m_transport(
          [this](const std::shared_ptr<win32::TransportConnection>& connection) {
            auto session = std::make_shared<Session>();
            session->connection = connection;
            {
              std::lock_guard lock(m_mutex);
              m_sessions[connection.get()] = session;
            }
            return [this, session](win32::TransportConnection&, const TransportMessage& call) {
              return Dispatch(session, call);
            };
          },
          [this](win32::TransportConnection& connection) {
            std::shared_ptr<Session> session;
            {
              std::lock_guard lock(m_mutex);
              const auto found = m_sessions.find(&connection);
              if (found == m_sessions.end()) return;
              session = std::move(found->second);
              m_sessions.erase(found);
            }
            UnregisterLeftUiLocators(*session);
            session->Clear();
          },
          limits, std::move(trace)) {}

RemoteClientsServer::~RemoteClientsServer() {
  Stop();
  SetFactory(nullptr);
}

void RemoteClientsServer::SetFactory(oru::IObject* factory) {
  oru::objptr_t<oru::IObject> old;
  std::lock_guard lock(m_mutex);
  if (factory == nullptr) {
    old = std::move(m_factory);
  } else if (m_factory.get() == nullptr) {
    m_factory = oru::objptr_t<oru::IObject>::share(factory);
  }
}

void RemoteClientsServer::SetServiceLocator(oru::IServiceLocator* locator) {
  std::lock_guard lock(m_mutex);
  m_locator = locator;
}

oru::IServiceLocator* RemoteClientsServer::Locator() {
  std::lock_guard lock(m_mutex);
  return m_locator;
}

bool RemoteClientsServer::Listen(const std::string& path) { return m_transport.Listen(path); }

void RemoteClientsServer::Stop() { m_transport.Stop(); }

size_t RemoteClientsServer::ObjectCount() const {
  std::lock_guard lock(m_mutex);
  size_t count = 0;
  for (const auto& [connection, session] : m_sessions) {
    std::lock_guard inner(session->mutex);
    count += session->objects.size();
  }
  return count;
}

oru::result_t RemoteChannelTables::Keep(Session& session, oru::result_t rc, oru::IObject* made, uint64_t* id) {
  if (oru::Failed(rc) || made == nullptr) {
    if (made != nullptr) made->Release();
    return oru::Failed(rc) ? rc : oru::eUnexpected;
  }
  *id = session.Keep(made);
  return rc;
}

oru::result_t RemoteChannelTables::RegisterHost::Call(ISecureDesktopSessionRegistry& registry, RootCall& call,
                                                      uint64_t id) {
  if (id == 0) return kBadArguments;
  oru::IAllocator* allocator = nullptr;
  if (oru::Failed(call.locator->GetInterface(oru::IAllocator::iid, 0, reinterpret_cast<void**>(&allocator))) ||
      allocator == nullptr) {
    return oru::eNotImplemented;
  }
  oru::objptr_t<oru::IAllocator> held(allocator);
  oru::objptr_t<ISecureDesktopSession> host(
      new RemoteSecureDesktopSession(call.session->connection, id, std::move(held)));
  return registry.RegisterSession(host.get());
}

oru::result_t RemoteChannelTables::RegisterUiLocator::Call(IUiServiceLocatorRegistration& registration,
                                                           RootCall& call, GuiId gui, uint64_t id) {
  if (id == 0) return kBadArguments;
  oru::objptr_t<oru::IServiceLocator> locator(new RemoteUiServiceLocator(call.session->connection, id));
  const oru::result_t rc = registration.RegisterServiceLocator(gui, locator.get());
  if (oru::Succeeded(rc)) call.session->KeepUiLocator(gui, std::move(locator));
  return rc;
}

oru::result_t RemoteChannelTables::UnregisterUiLocator::Call(IUiServiceLocatorRegistration& registration,
                                                             RootCall& call, GuiId gui) {
  const oru::result_t rc = registration.UnregisterServiceLocator(gui);
  if (oru::Succeeded(rc)) call.session->ForgetUiLocators(gui);
  return rc;
}

template <class T>
TransportMessage RemoteClientsServer::CallFactory(const std::shared_ptr<Session>& session,
                                                  const TransportMessage& call) {
  using Interface = typename T::Interface;
  const auto serve = T::template Find<Interface, Session>(call.slot);
  if (serve == nullptr) return Answer(kBadArguments);
  oru::objptr_t<oru::IObject> factory;
  {
    std::lock_guard lock(m_mutex);
    factory = m_factory;
  }
  if (factory.get() == nullptr) return Answer(oru::eNotImplemented);
  void* raw = nullptr;
  const oru::result_t rc = factory->QueryInterface(T::kIid, &raw);
  if (oru::Failed(rc)) return Answer(rc);
  oru::objptr_t<Interface> held(static_cast<Interface*>(raw));
  return serve(*held.get(), *session, call);
}

TransportMessage RemoteClientsServer::CallRoot(const std::shared_ptr<Session>& session, const TransportMessage& call) {
  if (call.interface == kShellServiceIid) return Answer(kRemoteAccessDenied);
  if (call.interface == Tables::Registry::kIid) return CallRegistry(session, call);
  if (call.interface == Tables::UiRegistration::kIid) return CallUiRegistration(session, call);
  if (call.interface == Tables::UiFactory::kIid) return CallFactory<Tables::UiFactory>(session, call);
  if (call.interface == Tables::CmdLineFactory::kIid) return CallFactory<Tables::CmdLineFactory>(session, call);
  if (call.interface == Tables::ShellExFactory::kIid) return CallFactory<Tables::ShellExFactory>(session, call);
  if (call.interface == Tables::ReceiverFactory::kIid) return CallFactory<Tables::ReceiverFactory>(session, call);
  // The factory's shutdown and whatever else it answers stay the host's.
  return Answer(oru::kInterfaceNotSupported);
}

TransportMessage RemoteClientsServer::CallRegistry(const std::shared_ptr<Session>& session,
                                                   const TransportMessage& call) {
  oru::IServiceLocator* locator = Locator();
  if (locator == nullptr) return Answer(oru::eNotImplemented);
  ISecureDesktopSessionRegistry* raw = nullptr;
  const oru::result_t rc =
      locator->GetInterface(ISecureDesktopSessionRegistry::iid, 0, reinterpret_cast<void**>(&raw));
  if (oru::Failed(rc) || raw == nullptr) return Answer(oru::Failed(rc) ? rc : oru::eNotImplemented);
  oru::objptr_t<ISecureDesktopSessionRegistry> registry(raw);
  const auto serve = Tables::Registry::Find<ISecureDesktopSessionRegistry, Tables::RootCall>(call.slot);
  if (serve == nullptr) return Answer(kBadArguments);
  Tables::RootCall context{session, locator};
  return serve(*registry.get(), context, call);
}

oru::objptr_t<IUiServiceLocatorRegistration> RemoteClientsServer::UiRegistration(oru::result_t* rc) {
  *rc = oru::eNotImplemented;
  oru::IServiceLocator* locator = Locator();
  if (locator == nullptr) return nullptr;
  oru::objptr_t<IUiServiceLocatorRegistration> registration;
  *rc = locator->GetInterface(IUiServiceLocatorRegistration::iid, kUiServiceLocatorRegistryClassId,
                              registration.put_void());
  if (oru::Failed(*rc) || registration.get() == nullptr) {
    if (oru::Succeeded(*rc)) *rc = oru::eNotImplemented;
    return nullptr;
  }
  return registration;
}

TransportMessage RemoteClientsServer::CallUiRegistration(const std::shared_ptr<Session>& session,
                                                         const TransportMessage& call) {
  oru::result_t rc = 0;
  const oru::objptr_t<IUiServiceLocatorRegistration> registration = UiRegistration(&rc);
  if (registration.get() == nullptr) return Answer(rc);
  const auto serve = Tables::UiRegistration::Find<IUiServiceLocatorRegistration, Tables::RootCall>(call.slot);
  if (serve == nullptr) return Answer(kBadArguments);
  Tables::RootCall context{session, nullptr};
  return serve(*registration.get(), context, call);
}

// Only a locator still the registry's is taken back: the session may have a
// newer user interface by now.
void RemoteClientsServer::UnregisterLeftUiLocators(Session& session) {
  const auto left = session.TakeUiLocators();
  if (left.empty()) return;
  oru::result_t rc = 0;
  const oru::objptr_t<IUiServiceLocatorRegistration> registration = UiRegistration(&rc);
  if (registration.get() == nullptr) return;
  oru::objptr_t<IUiServiceLocator> registry;
  if (oru::Failed(registration->QueryInterface(IUiServiceLocator::iid, registry.put_void()))) return;
  for (const auto& [gui, locator] : left) {
    oru::objptr_t<oru::IServiceLocator> current;
    if (oru::Failed(registry->GetServiceLocator(gui, current.put())) || current.get() != locator.get()) continue;
    current.reset();
    registration->UnregisterServiceLocator(gui);
  }
}

TransportMessage RemoteClientsServer::Dispatch(const std::shared_ptr<Session>& session, const TransportMessage& call) {
  if (call.object == 0) return CallRoot(session, call);
  oru::objptr_t<oru::IObject> object = session->Find(call.object);
  if (object.get() == nullptr) return Answer(kBadArguments);
  if (call.slot == kRemoteReleaseSlot) {
    oru::objptr_t<oru::IObject> released;
    {
      std::lock_guard lock(session->mutex);
      const auto found = session->objects.find(call.object);
      if (found != session->objects.end()) {
        released = std::move(found->second);
        session->objects.erase(found);
      }
    }
    object.reset();
    released.reset();
    return Answer(oru::sOk);
  }
  if (call.interface != IBelvokTmFacade::iid && call.interface != IBelvokMessageReceiver::iid) {
    return Answer(oru::kInterfaceNotSupported);
  }
  void* raw = nullptr;
  const oru::result_t rc = object->QueryInterface(call.interface, &raw);
  if (oru::Failed(rc)) return Answer(rc);
  oru::objptr_t<oru::IObject> held(static_cast<oru::IObject*>(raw));
  if (call.interface == IBelvokTmFacade::iid) {
    const auto serve = Tables::Facade::Find<IBelvokTmFacade, Session>(call.slot);
    return serve == nullptr ? Answer(kBadArguments) : serve(*static_cast<IBelvokTmFacade*>(raw), *session, call);
  }
  const auto serve = Tables::Receiver::Find<IBelvokMessageReceiver, Session>(call.slot);
  return serve == nullptr ? Answer(kBadArguments) : serve(*static_cast<IBelvokMessageReceiver*>(raw), *session, call);
}

// ---- Client side -----------------------------------------------------------

namespace {

class RemoteFacadeProxy final : public oru::UncountedObjectImpl<IBelvokTmFacade, IBelvokMessageReceiver> {
 public:
  // `interface`: what the service's object is asked as (a standalone
  // receiver answers only IBelvokMessageReceiver).
  RemoteFacadeProxy(std::shared_ptr<RemoteClientsConnection> connection, uint64_t id, oru::iid_t interface)
      : m_connection(std::move(connection)), m_id(id), m_interface(interface) {}
  ~RemoteFacadeProxy() override { Send(kRemoteReleaseSlot); }

  oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override {
    return Forward<3>(kind, message_class, handler);
  }
  oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override {
    return Forward<4>(kind, message_class, handler);
  }
  oru::result_t RegisterObjectHandler(uint32_t, uint32_t, belvok::ObjectRef*, uint32_t, IMessageHandler*) override {
    return Send(5);
  }
  oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler) override {
    return Forward<6>(message_class, handler);
  }
  oru::result_t ReadObjectProperty(belvok::ObjectRef*, uint32_t, uint32_t* value) override {
    if (value != nullptr) *value = 0;
    return Send(7);
  }
  oru::result_t AddTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) override {
    return Forward<8>(pairs, handler);
  }
  oru::result_t RemoveTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) override {
    return Forward<9>(pairs, handler);
  }
  oru::result_t RegisterClient() override { return Forward<10>(); }
  oru::result_t UnregisterClient() override { return Forward<11>(); }
  oru::result_t GetProfileInfo(const char* name, uint32_t length, TmBlob* blob) override {
    return Forward<12>(name, length, blob);
  }
  oru::result_t SetProfileInfo(const char* name, uint32_t length, TmBlob* blob, uint32_t value) override {
    return Forward<13>(name, length, blob, value);
  }
  oru::result_t GetProfileFlag(const char* name, uint32_t length, uint8_t* flag) override {
    return Forward<14>(name, length, flag);
  }
  oru::result_t SetProfileFlags(const char* name, uint32_t length, uint8_t a, uint8_t b) override {
    return Forward<15>(name, length, a, b);
  }
  oru::result_t DeleteProfile(const char* name, uint32_t length) override { return Forward<16>(name, length); }
  oru::result_t CloneProfile(const char* name, uint32_t length, uint32_t value, TmBlob* blob) override {
    return Forward<17>(name, length, value, blob);
  }
  oru::result_t SetProfileState(const char* name, uint32_t length, uint32_t state, uint32_t a, uint32_t b) override {
    return Forward<18>(name, length, state, a, b);
  }
  oru::result_t SetProfileStateAsync(const char* name, uint32_t length, uint32_t state, uint32_t a) override {
    return Forward<19>(name, length, state, a);
  }
  oru::result_t ProfileRequest(const char* name, uint32_t length, uint32_t value, uint8_t flag, TmBlob* blob) override {
    return Forward<20>(name, length, value, flag, blob);
  }
  oru::result_t OpenTask(uint32_t x, const char* name, uint32_t length, uint32_t y) override {
    return Forward<21>(x, name, length, y);
  }
  oru::result_t TaskRequest(uint32_t task_id) override { return Forward<22>(task_id); }
  oru::result_t SetTaskState(uint32_t task_id, uint32_t state, uint32_t value) override {
    return Forward<23>(task_id, state, value);
  }
  oru::result_t GetTaskValue(uint32_t task_id, uint32_t* value) override { return Forward<24>(task_id, value); }
  oru::result_t GetTaskInfo(uint32_t task_id, TmBlob* blob) override { return Forward<25>(task_id, blob); }
  oru::result_t SetTaskInfo(uint32_t task_id, TmBlob* blob) override { return Forward<26>(task_id, blob); }
  oru::result_t AskAction(uint32_t a, uint32_t b, TmBlob* blob) override { return Forward<27>(a, b, blob); }
  oru::result_t SysSendMessage(uint32_t message_class, uint32_t message_id, TmBlob* blob) override {
    return Forward<28>(message_class, message_id, blob);
  }
  oru::result_t ExpandVariables(oru::string16_t* text) override {
    if (text == nullptr) return kBadArguments;
    return Forward<29>(text);
  }
  oru::result_t Exit() override { return Forward<30>(); }

  // For the calls' codecs.
  oru::result_t Call(uint32_t slot, std::vector<uint8_t> arguments, std::vector<uint8_t>* answer) {
    return m_connection->Call(m_id, m_interface, slot, std::move(arguments), answer);
  }
  uint64_t HandlerId(IMessageHandler* handler) { return m_connection->HandlerId(handler); }

 private:
  // The receiver's slots are the facade's first ones.
  template <uint32_t N, class... P>
  oru::result_t Forward(P&&... params) {
    return Tables::Facade::At<N>::template Call<Replies::kAsRead>(*this, std::forward<P>(params)...);
  }
  // A slot the service refuses whatever it carries.
  oru::result_t Send(uint32_t slot) {
    std::vector<uint8_t> ignored;
    return Call(slot, {}, &ignored);
  }

  std::shared_ptr<RemoteClientsConnection> m_connection;
  uint64_t m_id;
  oru::iid_t m_interface;
};

// The service's roots as the client calls them.
class RootObject {
 public:
  RootObject(RemoteClientsConnection& connection, oru::iid_t interface)
      : m_connection(connection), m_interface(interface) {}
  oru::result_t Call(uint32_t slot, std::vector<uint8_t> arguments, std::vector<uint8_t>* answer) {
    return m_connection.Call(0, m_interface, slot, std::move(arguments), answer);
  }

 private:
  RemoteClientsConnection& m_connection;
  oru::iid_t m_interface;
};

// A root slot with the proxy of the root it is of.
template <class T, uint32_t N, Replies Mode = Replies::kAsRead, class... P>
oru::result_t CallRootSlot(RemoteClientsConnection& connection, P&&... params) {
  RootObject root(connection, T::kIid);
  return T::template At<N>::template Call<Mode>(root, std::forward<P>(params)...);
}

}  // namespace

std::shared_ptr<RemoteClientsConnection> RemoteClientsConnection::Connect(const std::string& path) {
  std::shared_ptr<RemoteClientsConnection> self(new RemoteClientsConnection());
  std::weak_ptr<RemoteClientsConnection> weak = self;
  self->m_connection = win32::TransportConnection::Connect(
      path, [weak](win32::TransportConnection&, const TransportMessage& call) {
        const auto owner = weak.lock();
        return owner == nullptr ? Answer(Disconnected()) : owner->OnCall(call);
      });
  if (self->m_connection == nullptr) return nullptr;
  return self;
}

RemoteClientsConnection::~RemoteClientsConnection() { Close(); }

void RemoteClientsConnection::Close() {
  if (m_connection != nullptr) m_connection->Close();
}

oru::result_t RemoteClientsConnection::Call(uint64_t object, uint32_t interface, uint32_t slot,
                                            std::vector<uint8_t> arguments, std::vector<uint8_t>* answer) {
  TransportMessage call;
  call.object = object;
  call.interface = interface;
  call.slot = slot;
  call.payload = std::move(arguments);
  TransportMessage reply;
  if (!m_connection->Call(call, &reply)) return Disconnected();
  if (reply.status != 0) return oru::windows::ResultFromWin32Error(reply.status);
  TransportReader r(reply.payload);
  const auto rc = static_cast<oru::result_t>(r.U32());
  if (!r.ok()) return Disconnected();
  answer->assign(reply.payload.begin() + 4, reply.payload.end());
  return rc;
}

uint64_t RemoteClientsConnection::HandlerId(IMessageHandler* handler) {
  if (handler == nullptr) return 0;
  std::lock_guard lock(m_mutex);
  const auto found = m_handler_ids.find(handler);
  if (found != m_handler_ids.end()) return found->second;
  const uint64_t id = m_next_handler++;
  m_handler_ids[handler] = id;
  m_handlers[id] = oru::objptr_t<IMessageHandler>::share(handler);
  return id;
}

oru::result_t RemoteClientsConnection::RegisterSecureDesktopSession(ISecureDesktopSession* session) {
  if (session == nullptr) return kBadArguments;
  uint64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    id = m_next_handler++;
    m_secure_desktop_sessions[id] = oru::objptr_t<ISecureDesktopSession>::share(session);
  }
  return CallRootSlot<Tables::Registry, 3>(*this, id);
}

oru::result_t RemoteClientsConnection::PingSecureDesktop() { return CallRootSlot<Tables::Registry, 4>(*this); }

oru::result_t RemoteClientsConnection::UnregisterSecureDesktopSession() {
  return CallRootSlot<Tables::Registry, 5>(*this);
}

oru::result_t RemoteClientsConnection::RegisterUiServiceLocator(GuiId session, oru::IServiceLocator* locator) {
  if (locator == nullptr) return kBadArguments;
  uint64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    id = m_next_handler++;
    m_ui_locators[id] = UiLocator{session, oru::objptr_t<oru::IServiceLocator>::share(locator), nullptr};
  }
  const oru::result_t rc = CallRootSlot<Tables::UiRegistration, 3>(*this, session, id);
  if (oru::Failed(rc)) {
    UiLocator refused;
    std::lock_guard lock(m_mutex);
    const auto found = m_ui_locators.find(id);
    if (found != m_ui_locators.end()) {
      refused = std::move(found->second);
      m_ui_locators.erase(found);
    }
  }
  return rc;
}

oru::result_t RemoteClientsConnection::UnregisterUiServiceLocator(GuiId session) {
  const oru::result_t rc = CallRootSlot<Tables::UiRegistration, 4>(*this, session);
  if (oru::Succeeded(rc)) {
    std::vector<UiLocator> forgotten;
    std::lock_guard lock(m_mutex);
    for (auto it = m_ui_locators.begin(); it != m_ui_locators.end();) {
      if (it->second.session == session) {
        forgotten.push_back(std::move(it->second));
        it = m_ui_locators.erase(it);
      } else {
        ++it;
      }
    }
  }
  return rc;
}

oru::result_t RemoteClientsConnection::ServeUiLocator(uint64_t object, oru::iid_t iid, oru::clsid_t clsid) {
  if (iid != IUiShutdownBlock::iid) return oru::eNotFound;
  oru::objptr_t<oru::IServiceLocator> locator;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_ui_locators.find(object);
    if (found != m_ui_locators.end()) locator = found->second.locator;
  }
  if (locator.get() == nullptr) return kBadArguments;
  oru::objptr_t<IUiShutdownBlock> block;
  const oru::result_t rc = locator->GetInterface(iid, clsid, block.put_void());
  if (oru::Failed(rc)) return rc;
  if (block.get() == nullptr) return oru::eUnexpected;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_ui_locators.find(object);
    if (found == m_ui_locators.end()) return kBadArguments;
    found->second.shutdown_block.swap(block);
  }
  return rc;
}

template <class T, class Target>
TransportMessage RemoteClientsConnection::Serve(Target* target, const TransportMessage& call) {
  if (target == nullptr) return Answer(kBadArguments);
  const auto serve = T::template Find<Target, const uint64_t>(call.slot);
  if (serve == nullptr) return Answer(kBadArguments);
  return serve(*target, call.object, call);
}

TransportMessage RemoteClientsConnection::OnCall(const TransportMessage& call) {
  if (call.interface == oru::IServiceLocator::iid) return Serve<Tables::UiLocator>(this, call);
  oru::objptr_t<ISecureDesktopSession> session;
  oru::objptr_t<IUiShutdownBlock> block;
  oru::objptr_t<IMessageHandler> handler;
  {
    std::lock_guard lock(m_mutex);
    if (call.interface == ISecureDesktopSession::iid) {
      const auto found = m_secure_desktop_sessions.find(call.object);
      if (found != m_secure_desktop_sessions.end()) session = found->second;
    } else if (call.interface == IUiShutdownBlock::iid) {
      const auto found = m_ui_locators.find(call.object);
      if (found != m_ui_locators.end()) block = found->second.shutdown_block;
    } else if (call.interface == IMessageHandler::iid) {
      const auto found = m_handlers.find(call.object);
      if (found != m_handlers.end()) handler = found->second;
    }
  }
  if (call.interface == ISecureDesktopSession::iid) return Serve<Tables::SecureDesktopSession>(session.get(), call);
  if (call.interface == IUiShutdownBlock::iid) return Serve<Tables::UiShutdownBlock>(block.get(), call);
  return Serve<Tables::Handler>(handler.get(), call);
}

oru::result_t RemoteClientsConnection::Proxy(oru::result_t rc, uint64_t id, oru::iid_t served, IBelvokTmFacade** out) {
  if (oru::Failed(rc)) return rc;
  // The proxies keep the connection; nobody else holds this one's owner.
  *out = new RemoteFacadeProxy(shared_from_this(), id, served);
  return rc;
}

oru::result_t RemoteClientsConnection::CreateUiFacade(uint32_t pid, IBelvokTmFacade** out) {
  if (out == nullptr) return kBadArguments;
  *out = nullptr;
  uint64_t id = 0;
  const oru::result_t rc = CallRootSlot<Tables::UiFactory, 3, Replies::kWholeOnSuccess>(*this, pid, &id);
  return Proxy(rc, id, IBelvokTmFacade::iid, out);
}

oru::result_t RemoteClientsConnection::CreateCmdLineFacade(uint32_t pid, uint8_t flag, IBelvokTmFacade** out) {
  if (out == nullptr) return kBadArguments;
  *out = nullptr;
  uint64_t id = 0;
  const oru::result_t rc =
      CallRootSlot<Tables::CmdLineFactory, 3, Replies::kWholeOnSuccess>(*this, pid, flag, &id);
  return Proxy(rc, id, IBelvokTmFacade::iid, out);
}

oru::result_t RemoteClientsConnection::CreateShellExFacade(IBelvokTmFacade** out) {
  if (out == nullptr) return kBadArguments;
  *out = nullptr;
  uint64_t id = 0;
  const oru::result_t rc = CallRootSlot<Tables::ShellExFactory, 3, Replies::kWholeOnSuccess>(*this, &id);
  return Proxy(rc, id, IBelvokTmFacade::iid, out);
}

oru::result_t RemoteClientsConnection::CreateMessageReceiver(IBelvokMessageReceiver** out) {
  if (out == nullptr) return kBadArguments;
  *out = nullptr;
  uint64_t id = 0;
  const oru::result_t rc = CallRootSlot<Tables::ReceiverFactory, 3, Replies::kWholeOnSuccess>(*this, &id);
  IBelvokTmFacade* proxy = nullptr;
  const oru::result_t made = Proxy(rc, id, IBelvokMessageReceiver::iid, &proxy);
  if (proxy != nullptr) *out = static_cast<RemoteFacadeProxy*>(proxy);
  return made;
}

oru::result_t RemoteClientsConnection::CallRoot(uint32_t interface, uint32_t slot) {
  std::vector<uint8_t> answer;
  return Call(0, interface, slot, {}, &answer);
}

std::vector<RemoteInterfaceSlots> RemoteCallTables() {
  const auto listed = [](oru::iid_t iid, bool client_serves, auto samples) {
    RemoteInterfaceSlots table{iid, client_serves, {}};
    for (auto& [slot, arguments] : samples) table.slots.push_back({slot, std::move(arguments)});
    return table;
  };
  return {
      listed(Tables::UiFactory::kIid, false, Tables::UiFactory::Samples()),
      listed(Tables::CmdLineFactory::kIid, false, Tables::CmdLineFactory::Samples()),
      listed(Tables::ShellExFactory::kIid, false, Tables::ShellExFactory::Samples()),
      listed(Tables::ReceiverFactory::kIid, false, Tables::ReceiverFactory::Samples()),
      listed(Tables::Facade::kIid, false, Tables::Facade::Samples()),
      listed(Tables::Receiver::kIid, false, Tables::Receiver::Samples()),
      listed(Tables::Registry::kIid, false, Tables::Registry::Samples()),
      listed(Tables::UiRegistration::kIid, false, Tables::UiRegistration::Samples()),
      listed(Tables::Handler::kIid, true, Tables::Handler::Samples()),
      listed(Tables::SecureDesktopSession::kIid, true, Tables::SecureDesktopSession::Samples()),
      listed(Tables::UiLocator::kIid, true, Tables::UiLocator::Samples()),
      listed(Tables::UiShutdownBlock::kIid, true, Tables::UiShutdownBlock::Samples()),
  };
}

}  // namespace oru_host
