/*
 * Carries facade, message handler, secure desktop and user-interface locator calls over a
 * transport connection, as messages of object id, interface, slot and packed arguments. On the
 * service side object 0 is the root that makes facades; the made objects are kept per connection
 * and Dispatch unpacks calls on them. On the client side a proxy packs the same fields. Calls also
 * run backwards: the client numbers its own objects, and the service wraps each number in an
 * object that calls the peer. The writer and reader of a slot must agree on field order, so change
 * both ends together.
 */
#include "oru_host/remote_clients_channel.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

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

constexpr oru::result_t kBadArguments = static_cast<oru::result_t>(0x80000046);
// The slot of OnMessage: RemoteMessageHandler sends it and OnCall compares with it, so both ends
// depend on the one value.
constexpr uint32_t kHandlerSlot = 3;
using halcor_common::ISecureDesktopSession;
using halcor_common::ISecureDesktopSessionRegistry;
// How a password request's answer crosses: none, or the login record.
constexpr uint8_t kNoAnswer = 0;
// This byte tells the reader whether two strings follow; a kind other than these two makes the
// whole reply unreadable to it.
constexpr uint8_t kLoginAnswer = 1;

// Also the answer for a reply too short to parse, so a caller sees a lost peer rather than
// half-read values.
oru::result_t Disconnected() { return oru::windows::ResultFromWin32Error(win32::kTransportDisconnected); }

TmBlob ToBlob(const std::vector<uint8_t>& bytes) {
  TmBlob blob;
  blob.resize(static_cast<uint32_t>(bytes.size()));
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(blob.data(), bytes.data(), bytes.size());
  return blob;
}

std::vector<uint8_t> FromBlob(const TmBlob& blob) { return std::vector<uint8_t>(blob.data(), blob.data() + blob.size()); }

// A call back to an object the peer registered: the peer's result code; the
// reply's further bytes stay in *reply.
oru::result_t CallPeer(const std::weak_ptr<win32::TransportConnection>& peer, uint64_t object, uint32_t interface,
                       uint32_t slot, TransportWriter arguments, TransportMessage* reply) {
  // The lock keeps the connection alive for the length of this call. The wrappers hold it weakly,
  // so an object the service still keeps does not prolong a connection that has ended.
  const auto connection = peer.lock();
  if (connection == nullptr) return Disconnected();
  TransportMessage call;
  call.object = object;
  call.interface = interface;
  call.slot = slot;
  call.payload = arguments.Take();
  // With a nonzero status the payload is not looked at; the failure is reported as a lost peer.
  if (!connection->Call(call, reply) || reply->status != 0) return Disconnected();
  TransportReader r(reply->payload);
  // The code is read through a local reader, so it is still at the front of reply->payload. A
  // caller that wants the further values has to step over one U32 first.
  const auto rc = static_cast<oru::result_t>(r.U32());
  return r.ok() ? rc : Disconnected();
}

// Builds the layout that both ends rely on: a 4-byte result code, then the results. A reply
// carrying one U32 is therefore 8 bytes long, and one without results is 4.
TransportMessage Answer(oru::result_t rc, TransportWriter more = {}) {
  TransportMessage reply;
  std::vector<uint8_t> tail = more.Take();
  TransportWriter w;
  w.U32(static_cast<uint32_t>(rc));
  reply.payload = w.Take();
  reply.payload.insert(reply.payload.end(), tail.begin(), tail.end());
  return reply;
}

// A client's handler as the service sees it: OnMessage goes back over the
// connection it came from.
class RemoteMessageHandler final : public oru::UncountedObjectImpl<IMessageHandler> {
 public:
  // The id is the number the client gave its handler in HandlerId; it comes back as the call's
  // object, by which OnCall finds the handler.
  RemoteMessageHandler(std::weak_ptr<win32::TransportConnection> connection, uint64_t id)
      : m_connection(std::move(connection)), m_id(id) {}

  // Sends class, id, send point and parameter bytes, then waits for the result code, the possibly
  // changed parameter and the decision flag. The handler on the other side may change the
  // parameter, so the bytes travel in both directions.
  oru::result_t OnMessage(uint32_t message_class, uint32_t message_id, int64_t send_point,
                          oru::vector_t<uint8_t>* parameter, uint8_t* decided) override {
    const auto connection = m_connection.lock();
    if (connection == nullptr) return Disconnected();
    TransportMessage call;
    call.object = m_id;
    call.interface = IMessageHandler::iid;
    call.slot = kHandlerSlot;
    TransportWriter w;
    w.U32(message_class).U32(message_id).U64(static_cast<uint64_t>(send_point));
    // A null parameter crosses as an empty one, so the client's handler cannot tell the two apart.
    w.Bytes(parameter == nullptr ? std::vector<uint8_t>{} : FromBlob(*parameter));
    call.payload = w.Take();
    TransportMessage reply;
    if (!connection->Call(call, &reply) || reply.status != 0) return Disconnected();
    TransportReader r(reply.payload);
    const auto rc = static_cast<oru::result_t>(r.U32());
    std::vector<uint8_t> changed = r.Bytes();
    const uint8_t flag = r.U8();
    // The caller's parameter and flag are untouched until the whole reply has been read. After
    // that they are written even when rc is a failure code, since the reply carries them either
    // way.
    if (!r.ok()) return Disconnected();
    if (parameter != nullptr) *parameter = ToBlob(changed);
    if (decided != nullptr) *decided = flag;
    return rc;
  }

 private:
  std::weak_ptr<win32::TransportConnection> m_connection;
  uint64_t m_id;
};

std::u16string Text(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }
oru::string16_t Text(const std::u16string& text) { return oru::string16_t(text.data(), static_cast<uint32_t>(text.size())); }

// A host program's session object as the sessions manager sees it: every
// request goes back over the host's connection.
class RemoteSecureDesktopSession final : public oru::UncountedObjectImpl<ISecureDesktopSession> {
 public:
  RemoteSecureDesktopSession(std::weak_ptr<win32::TransportConnection> connection, uint64_t id,
                             oru::objptr_t<oru::IAllocator> allocator)
      : m_connection(std::move(connection)), m_id(id), m_allocator(std::move(allocator)) {}

  oru::result_t RequestSecureDesktop(int32_t reason, bool option, const char16_t* additional_info, uint32_t* verdict,
                                     int64_t* time_to_live) override {
    if (verdict == nullptr || time_to_live == nullptr) return kBadArguments;
    TransportMessage reply;
    const oru::result_t rc = Send(3, Request(reason, option, additional_info), &reply);
    if (oru::Failed(rc)) return rc;
    TransportReader r(reply.payload);
    // Steps over the result code that CallPeer already judged; without this the code would be
    // taken for the verdict.
    r.U32();
    const uint32_t answered = r.U32();
    const auto ttl = static_cast<int64_t>(r.U64());
    // Checked before the outputs are written, so a cut-off reply leaves the caller's values as
    // they were.
    if (!r.ok()) return Disconnected();
    *verdict = answered;
    *time_to_live = ttl;
    return rc;
  }

  oru::result_t RequestSecureDesktopWithPassword(int32_t reason, bool option, const char16_t* additional_info,
                                                 oru::anydescrptr_holder_t<>* answer, uint32_t* verdict,
                                                 int64_t* time_to_live) override {
    // All three outputs are required up front, before the peer is asked, so no answer arrives that
    // has nowhere to go.
    if (answer == nullptr || verdict == nullptr || time_to_live == nullptr) return kBadArguments;
    TransportMessage reply;
    const oru::result_t rc = Send(4, Request(reason, option, additional_info), &reply);
    if (oru::Failed(rc)) return rc;
    TransportReader r(reply.payload);
    r.U32();
    const uint32_t answered = r.U32();
    const auto ttl = static_cast<int64_t>(r.U64());
    const uint8_t kind = r.U8();
    halcor_common::PasswordAnswer login;
    // The two strings are on the wire only after kLoginAnswer; reading them for kNoAnswer would
    // run past the end and spoil r.ok().
    if (kind == kLoginAnswer) {
      login.login = Text(r.Text16());
      login.password = Text(r.Text16());
    }
    // An unknown kind is refused even if the bytes so far were readable, because what follows it
    // cannot be interpreted.
    if (!r.ok() || (kind != kNoAnswer && kind != kLoginAnswer)) return Disconnected();
    try {
      if (kind == kLoginAnswer) {
        // The record is cloned into a local holder and swapped in once complete. If the allocation
        // throws, the caller's answer, verdict and time are all unchanged.
        oru::anydescrptr_holder_t<> made;
        made.clone_from(login, m_allocator.get());
        answer->swap(made);
      }
    } catch (const std::bad_alloc&) {
      return oru::eOutOfMemory;
    }
    *verdict = answered;
    *time_to_live = ttl;
    return rc;
  }

  oru::result_t CancelSecureDesktop() override {
    TransportMessage reply;
    return Send(5, TransportWriter(), &reply);
  }

 private:
  // Packs the arguments shared by slots 3 and 4, in the order OnSecureDesktopCall reads them:
  // reason, option, presence flag, text.
  static TransportWriter Request(int32_t reason, bool option, const char16_t* additional_info) {
    TransportWriter w;
    // The second flag tells a null text from an empty one: null sends 0 and an empty string, while
    // an empty text sends 1 and an empty string.
    w.U32(static_cast<uint32_t>(reason)).U8(option ? 1 : 0).U8(additional_info != nullptr ? 1 : 0);
    w.Text16(additional_info != nullptr ? std::u16string(additional_info) : std::u16string());
    return w;
  }

  oru::result_t Send(uint32_t slot, TransportWriter arguments, TransportMessage* reply) {
    return CallPeer(m_connection, m_id, ISecureDesktopSession::iid, slot, std::move(arguments), reply);
  }

  std::weak_ptr<win32::TransportConnection> m_connection;
  uint64_t m_id;
  // Provides the memory into which a received login record is cloned.
  oru::objptr_t<oru::IAllocator> m_allocator;
};

// A user interface's shutdown block as the business logic sees it.
class RemoteUiShutdownBlock final : public oru::UncountedObjectImpl<IUiShutdownBlock> {
 public:
  RemoteUiShutdownBlock(std::weak_ptr<win32::TransportConnection> connection, uint64_t locator)
      : m_connection(std::move(connection)), m_locator(locator) {}

  oru::result_t BlockShutdown(ShutdownBlockReason reason) override {
    TransportMessage reply;
    // The shutdown block has no id of its own. It is called under its locator's id, and the
    // interface in the message tells the client which of the two is meant.
    return CallPeer(m_connection, m_locator, IUiShutdownBlock::iid, 3,
                    std::move(TransportWriter().U32(static_cast<uint32_t>(reason))), &reply);
  }
  oru::result_t UnblockShutdown() override {
    TransportMessage reply;
    return CallPeer(m_connection, m_locator, IUiShutdownBlock::iid, 4, TransportWriter(), &reply);
  }

 private:
  std::weak_ptr<win32::TransportConnection> m_connection;
  // Id of the locator that yielded this block, under which the client keeps the real block.
  uint64_t m_locator;
};

// A user interface's service locator as the registry keeps it: each
// interface asked for is asked of the user interface.
class RemoteUiServiceLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  RemoteUiServiceLocator(std::weak_ptr<win32::TransportConnection> connection, uint64_t id)
      : m_connection(std::move(connection)), m_id(id) {}

  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override {
    if (out == nullptr) return kBadArguments;
    *out = nullptr;
    // Nothing else can cross: an answer the channel would have to drop.
    if (iid != IUiShutdownBlock::iid) return oru::eNotFound;
    TransportMessage reply;
    // This call does more than ask: the client fetches its real block and stores it under the
    // locator's id. Only after that success does the wrapper made below have something to reach.
    const oru::result_t rc =
        CallPeer(m_connection, m_id, oru::IServiceLocator::iid, 3, std::move(TransportWriter().U32(iid).U32(clsid)),
                 &reply);
    if (oru::Failed(rc)) return rc;
    *out = static_cast<IUiShutdownBlock*>(new RemoteUiShutdownBlock(m_connection, m_id));
    return rc;
  }

 private:
  std::weak_ptr<win32::TransportConnection> m_connection;
  uint64_t m_id;
};

}  // namespace

// ---- Service side ----------------------------------------------------------

struct RemoteClientsServer::Session {
  // Weak because the call handler given to the transport holds the session; a strong pointer back
  // could keep the connection and its session alive through each other.
  std::weak_ptr<win32::TransportConnection> connection;
  // Guards the maps, the locator list and the id counter below.
  std::mutex mutex;
  // Facades and receivers made for this client, by the id it was given. The ids are looked up
  // within the session, so a number from one connection does not reach another connection's
  // objects.
  std::map<uint64_t, oru::objptr_t<oru::IObject>> objects;
  // One wrapper for each client handler id, so registering and unregistering the same handler pass
  // the same pointer to the facade.
  std::map<uint64_t, oru::objptr_t<IMessageHandler>> handlers;
  // The user-interface locators this connection registered.
  std::vector<std::pair<GuiId, oru::objptr_t<oru::IServiceLocator>>> ui_locators;
  // Starts at 1, because a call on object 0 means the root.
  uint64_t next = 1;

  // Gives back a reference of its own, so an object being called survives a release that another
  // call makes meanwhile.
  oru::objptr_t<oru::IObject> Find(uint64_t id) {
    std::lock_guard lock(mutex);
    const auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
  }
  // Takes over the reference the caller holds rather than adding one; share() would be the form
  // that adds. The caller must not release the object afterwards.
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
    // Declared before the lock, so it is destroyed after the lock is released. The locators' final
    // releases then run without the session mutex held.
    std::vector<std::pair<GuiId, oru::objptr_t<oru::IServiceLocator>>> forgotten;
    std::lock_guard lock(mutex);
    // Entries to keep move to the front in their order, and those of `gui` gather at the back,
    // from where they are moved out and erased. With entries 1, 2, 1 and gui 1, entry 2 stays and
    // two are forgotten.
    const auto first = std::stable_partition(ui_locators.begin(), ui_locators.end(),
                                             [gui](const auto& entry) { return entry.first != gui; });
    std::move(first, ui_locators.end(), std::back_inserter(forgotten));
    ui_locators.erase(first, ui_locators.end());
  }
  std::vector<std::pair<GuiId, oru::objptr_t<oru::IServiceLocator>>> TakeUiLocators() {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so a second call finds nothing to take back again.
    return std::exchange(ui_locators, {});
  }
  IMessageHandler* Handler(uint64_t id) {
    // HandlerId sends 0 for a null handler, and it becomes null again here.
    if (id == 0) return nullptr;
    std::lock_guard lock(mutex);
    // The lookup inserts an empty entry for an id seen for the first time, and the next line fills
    // it. The returned pointer is borrowed from this map, which holds the wrapper until Clear.
    auto& held = handlers[id];
    if (held.get() == nullptr) held = oru::objptr_t<IMessageHandler>(new RemoteMessageHandler(connection, id));
    return held.get();
  }
  // Releases outside the lock: a facade's end may call back in here.
  void Clear() {
    std::map<uint64_t, oru::objptr_t<oru::IObject>> objects_left;
    std::map<uint64_t, oru::objptr_t<IMessageHandler>> handlers_left;
    {
      // Swapping under the lock is quick and leaves both maps empty; the objects then end below,
      // where their destructors may use the session again without blocking on its mutex.
      std::lock_guard lock(mutex);
      objects_left.swap(objects);
      handlers_left.swap(handlers);
    }
    objects_left.clear();
    handlers_left.clear();
  }
};

// Hands the transport two callbacks. The first makes a session for each new connection and returns
// the function that answers its calls; the second runs when a connection ends and undoes what the
// session left behind.
RemoteClientsServer::RemoteClientsServer(oru::IObject* factory, win32::TransportTrace trace,
                                         win32::TransportLimits limits)
    : m_factory(oru::objptr_t<oru::IObject>::share(factory)),
      m_transport(
          [this](const std::shared_ptr<win32::TransportConnection>& connection) {
            auto session = std::make_shared<Session>();
            session->connection = connection;
            {
              std::lock_guard lock(m_mutex);
              // Keyed by the connection's address, which is what the ending callback has at hand
              // to find the session again.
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
              // The session leaves the map under the lock but is dismantled after it.
              // UnregisterLeftUiLocators reaches Locator(), which takes m_mutex again, so holding
              // it here would deadlock.
              session = std::move(found->second);
              m_sessions.erase(found);
            }
            // The registry gives up this client's locators before the session drops the objects
            // made for it.
            UnregisterLeftUiLocators(*session);
            session->Clear();
          },
          limits, std::move(trace)) {}

RemoteClientsServer::~RemoteClientsServer() {
  // Calls stop before the factory they draw on is let go.
  Stop();
  SetFactory(nullptr);
}

void RemoteClientsServer::SetFactory(oru::IObject* factory) {
  // Declared before the lock, so the old factory is released after the mutex is free and its
  // destructor does not run under it.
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
  // Kept as a plain pointer without a reference, so the locator must outlive its use here, or be
  // reset to null before it ends.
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
    // The order is m_mutex first, then a session's mutex. Code that takes m_mutex while holding a
    // session's mutex could deadlock against this loop.
    std::lock_guard inner(session->mutex);
    count += session->objects.size();
  }
  return count;
}

// Answers calls on object 0. The registries have their own handlers; the four factory interfaces
// share the path below, which asks the factory for the interface, runs its one creating method and
// keeps the result in the session.
TransportMessage RemoteClientsServer::CallRoot(const std::shared_ptr<Session>& session, const TransportMessage& call) {
  // Refused before the factory is consulted, whatever slot is asked for.
  if (call.interface == kShellServiceIid) return Answer(kRemoteAccessDenied);
  if (call.interface == ISecureDesktopSessionRegistry::iid) return CallRegistry(session, call);
  if (call.interface == IUiServiceLocatorRegistration::iid) return CallUiRegistration(session, call);
  // An explicit list, so a new factory interface stays out of reach of clients until it is named
  // here and given a branch below.
  const bool factory_interface = call.interface == IBelvokTmUiFacadeFactory::iid ||
                                 call.interface == IBelvokTmCmdLineFacadeFactory::iid ||
                                 call.interface == IBelvokTmShellExFacadeFactory::iid ||
                                 call.interface == IBelvokMessageReceiverFactory::iid;
  // The factory's shutdown and whatever else it answers stay the host's.
  if (!factory_interface) return Answer(oru::kInterfaceNotSupported);
  // Slot 3 is the creating method on each of the four interfaces.
  if (call.slot != 3) return Answer(kBadArguments);
  oru::objptr_t<oru::IObject> factory;
  {
    std::lock_guard lock(m_mutex);
    // A reference of its own lets the creation finish even if SetFactory(nullptr) runs meanwhile,
    // and the mutex is not held while the factory works.
    factory = m_factory;
  }
  if (factory.get() == nullptr) return Answer(oru::eNotImplemented);
  void* raw = nullptr;
  oru::result_t rc = factory->QueryInterface(call.interface, &raw);
  if (oru::Failed(rc)) return Answer(rc);
  // Takes over the reference QueryInterface gave, so each later return releases it. `raw` stays
  // the typed pointer for the casts below.
  oru::objptr_t<oru::IObject> holder(static_cast<oru::IObject*>(raw));
  TransportReader r(call.payload);
  oru::IObject* made = nullptr;
  if (call.interface == IBelvokTmUiFacadeFactory::iid) {
    const uint32_t pid = r.U32();
    // The arguments are checked before the facade is made; a short payload creates nothing.
    if (!r.ok()) return Answer(kBadArguments);
    IBelvokTmFacade* facade = nullptr;
    rc = static_cast<IBelvokTmUiFacadeFactory*>(raw)->CreateUiFacade(pid, &facade);
    made = facade;
  } else if (call.interface == IBelvokTmCmdLineFacadeFactory::iid) {
    const uint32_t pid = r.U32();
    CmdLineFacadeRequest request{};
    // Just the flag comes from the wire; the request's other contents, if it has them, are zeroed
    // by the initializer.
    request.flag = r.U8();
    if (!r.ok()) return Answer(kBadArguments);
    IBelvokTmFacade* facade = nullptr;
    rc = static_cast<IBelvokTmCmdLineFacadeFactory*>(raw)->CreateCmdLineFacade(pid, &request, &facade);
    made = facade;
  } else if (call.interface == IBelvokTmShellExFacadeFactory::iid) {
    IBelvokTmFacade* facade = nullptr;
    rc = static_cast<IBelvokTmShellExFacadeFactory*>(raw)->CreateShellExFacade(&facade);
    made = facade;
  } else {
    IBelvokMessageReceiver* receiver = nullptr;
    rc = static_cast<IBelvokMessageReceiverFactory*>(raw)->CreateMessageReceiver(&receiver);
    made = receiver;
  }
  // Covers two odd outcomes: a failure that still delivered an object, which is released here, and
  // a success without one, which becomes eUnexpected so the client never receives an id for
  // nothing.
  if (oru::Failed(rc) || made == nullptr) {
    if (made != nullptr) made->Release();
    return Answer(oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  TransportWriter w;
  // The id follows the result code and is what MakeProxy reads. The first object kept in a session
  // gets 1, the next 2.
  w.U64(session->Keep(made));
  return Answer(rc, std::move(w));
}

// Passes secure desktop requests to the service's own registry, looked up afresh on each call.
// Slot 3 registers a wrapper for the client's session; slots 4 and 5 carry no arguments.
TransportMessage RemoteClientsServer::CallRegistry(const std::shared_ptr<Session>& session,
                                                   const TransportMessage& call) {
  oru::IServiceLocator* locator = Locator();
  if (locator == nullptr) return Answer(oru::eNotImplemented);
  ISecureDesktopSessionRegistry* raw = nullptr;
  oru::result_t rc = locator->GetInterface(ISecureDesktopSessionRegistry::iid, 0, reinterpret_cast<void**>(&raw));
  // A success without a registry is answered as not implemented, so the pointer below is not null.
  if (oru::Failed(rc) || raw == nullptr) return Answer(oru::Failed(rc) ? rc : oru::eNotImplemented);
  oru::objptr_t<ISecureDesktopSessionRegistry> registry(raw);
  switch (call.slot) {
    case 3: {
      TransportReader r(call.payload);
      const uint64_t id = r.U64();
      // The id is what the wrapper will call back with; 0 is the root's number and is refused as a
      // session.
      if (!r.ok() || id == 0) return Answer(kBadArguments);
      oru::IAllocator* allocator = nullptr;
      // The wrapper needs an allocator for password answers. Without one the registration is
      // refused here, before the registry learns of the session.
      if (oru::Failed(locator->GetInterface(oru::IAllocator::iid, 0, reinterpret_cast<void**>(&allocator))) ||
          allocator == nullptr) {
        return Answer(oru::eNotImplemented);
      }
      oru::objptr_t<oru::IAllocator> held(allocator);
      oru::objptr_t<ISecureDesktopSession> host(new RemoteSecureDesktopSession(session->connection, id, std::move(held)));
      rc = registry->RegisterSession(host.get());
      break;
    }
    case 4:
      rc = registry->Ping();
      break;
    case 5:
      rc = registry->UnregisterSession();
      break;
    default:
      return Answer(kBadArguments);
  }
  return Answer(rc);
}

// Gets the registration interface, or null with a failure code in *rc. Callers can therefore
// answer with *rc directly whenever the result is null.
oru::objptr_t<IUiServiceLocatorRegistration> RemoteClientsServer::UiRegistration(oru::result_t* rc) {
  *rc = oru::eNotImplemented;
  oru::IServiceLocator* locator = Locator();
  if (locator == nullptr) return nullptr;
  oru::objptr_t<IUiServiceLocatorRegistration> registration;
  *rc = locator->GetInterface(IUiServiceLocatorRegistration::iid, kUiServiceLocatorRegistryClassId,
                              registration.put_void());
  if (oru::Failed(*rc) || registration.get() == nullptr) {
    // A lookup that succeeds without an object must not leave a success code beside the null
    // result.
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
  TransportReader r(call.payload);
  // Both slots begin with this value, so it is read ahead of the choice; each branch checks r.ok()
  // after its last read, which covers this one too.
  const GuiId gui = GuiId::FromValue(r.U64());
  if (call.slot == 3) {
    const uint64_t id = r.U64();
    if (!r.ok() || id == 0) return Answer(kBadArguments);
    oru::objptr_t<oru::IServiceLocator> locator(new RemoteUiServiceLocator(session->connection, id));
    rc = registration->RegisterServiceLocator(gui, locator.get());
    // Remembered only after the registry accepted it, so the clean-up at disconnection deals just
    // with locators that really got in.
    if (oru::Succeeded(rc)) session->KeepUiLocator(gui, std::move(locator));
    return Answer(rc);
  }
  if (call.slot == 4) {
    if (!r.ok()) return Answer(kBadArguments);
    rc = registration->UnregisterServiceLocator(gui);
    // Keeps the session's list in step with the registry; a refused removal leaves the entry for
    // the clean-up at disconnection.
    if (oru::Succeeded(rc)) session->ForgetUiLocators(gui);
    return Answer(rc);
  }
  return Answer(kBadArguments);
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
  // Removing needs the registration interface, but reading the current locator needs this one,
  // asked of the same object. Without it nothing is removed, as ownership could not be checked.
  if (oru::Failed(registration->QueryInterface(IUiServiceLocator::iid, registry.put_void()))) return;
  for (const auto& [gui, locator] : left) {
    oru::objptr_t<oru::IServiceLocator> current;
    // Compares object identity, not the session id. If clients A and B both registered for session
    // 5 and the registry now holds B's locator, A's disconnection finds a different pointer and
    // leaves B's in place.
    if (oru::Failed(registry->GetServiceLocator(gui, current.put())) || current.get() != locator.get()) continue;
    // Drops the extra reference first; `left` still keeps the locator alive through the removal.
    current.reset();
    registration->UnregisterServiceLocator(gui);
  }
}

// Answers one call from a client: object 0 goes to the root, the release slot forgets the object,
// and the other slots are unpacked here. In each case the arguments are read completely and
// checked before the facade is called, so a short payload has no effect on it.
TransportMessage RemoteClientsServer::Dispatch(const std::shared_ptr<Session>& session, const TransportMessage& call) {
  if (call.object == 0) return CallRoot(session, call);
  oru::objptr_t<oru::IObject> object = session->Find(call.object);
  if (object.get() == nullptr) return Answer(kBadArguments);
  // Tested before the interface, because a release concerns the id and not one of the object's
  // interfaces.
  if (call.slot == kRemoteReleaseSlot) {
    oru::objptr_t<oru::IObject> released;
    {
      std::lock_guard lock(session->mutex);
      const auto found = session->objects.find(call.object);
      if (found != session->objects.end()) {
        // Moved out under the lock and let go below, after it. The object's destructor may come
        // back into the session, which would block on a mutex still held.
        released = std::move(found->second);
        session->objects.erase(found);
      }
    }
    // Find's own reference and the map's both have to go before the object can end.
    object.reset();
    released.reset();
    return Answer(oru::sOk);
  }
  // Only these two interfaces can be called from outside; others the object may support stay
  // within the service.
  if (call.interface != IBelvokTmFacade::iid && call.interface != IBelvokMessageReceiver::iid) {
    return Answer(oru::kInterfaceNotSupported);
  }
  void* raw = nullptr;
  oru::result_t rc = object->QueryInterface(call.interface, &raw);
  if (oru::Failed(rc)) return Answer(rc);
  oru::objptr_t<oru::IObject> held(static_cast<oru::IObject*>(raw));
  // Slots 3 to 7 are the same operations on both interfaces.
  auto* facade = call.interface == IBelvokTmFacade::iid ? static_cast<IBelvokTmFacade*>(raw) : nullptr;
  // Exactly one of the two pointers is set from here on, by the interface the client named.
  auto* receiver = facade == nullptr ? static_cast<IBelvokMessageReceiver*>(raw) : nullptr;
  // A receiver ends at slot 7. This check is what lets the cases from 8 on use `facade` without
  // testing it for null.
  if (facade == nullptr && call.slot > 7) return Answer(kBadArguments);

  TransportReader r(call.payload);
  TransportWriter out;
  // The bytes must be held in a local for as long as the call runs, since name_ptr points into
  // them and makes no copy.
  auto name_of = [&r]() { return r.Bytes(); };
  auto name_ptr = [](const std::vector<uint8_t>& name) { return reinterpret_cast<const char*>(name.data()); };
  auto name_len = [](const std::vector<uint8_t>& name) { return static_cast<uint32_t>(name.size()); };
  auto pairs_of = [&r]() {
    oru::vector_t<TmHandlerPair> pairs;
    const uint32_t count = r.U32();
    // Testing r.ok() bounds the loop by the payload and not by the claimed count. A count of
    // 1000000 followed by two pairs ends after the third, unreadable pair, and the caller then
    // refuses the message.
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      const uint32_t kind = r.U32();
      const uint32_t message_class = r.U32();
      pairs.push_back(TmHandlerPair{kind, message_class});
    }
    return pairs;
  };

  switch (call.slot) {
    case 3:
    case 4: {
      const uint32_t kind = r.U32();
      const uint32_t message_class = r.U32();
      const uint64_t handler = r.U64();
      if (!r.ok()) return Answer(kBadArguments);
      // Fetched only after the payload proved readable, because a new id creates a wrapper that
      // stays in the session.
      IMessageHandler* h = session->Handler(handler);
      if (facade != nullptr) {
        rc = call.slot == 3 ? facade->RegisterHandler(kind, message_class, h)
                            : facade->RegisterTmHandler(kind, message_class, h);
      } else {
        rc = call.slot == 3 ? receiver->RegisterHandler(kind, message_class, h)
                            : receiver->RegisterTmHandler(kind, message_class, h);
      }
      break;
    }
    case 5:
    case 7:
      // They take framework object pointers, which mean nothing outside the
      // service and must not be taken from a peer.
      return Answer(kRemoteAccessDenied);
    case 6: {
      const uint32_t message_class = r.U32();
      const uint64_t handler = r.U64();
      if (!r.ok()) return Answer(kBadArguments);
      // The same id yields the same wrapper as at registration, so the facade can recognise the
      // handler by its pointer.
      IMessageHandler* h = session->Handler(handler);
      rc = facade != nullptr ? facade->UnregisterHandler(message_class, h) : receiver->UnregisterHandler(message_class, h);
      break;
    }
    case 8:
    case 9: {
      oru::vector_t<TmHandlerPair> pairs = pairs_of();
      // The handler id comes after the pairs, as the proxy appends it to the packed list.
      const uint64_t handler = r.U64();
      if (!r.ok()) return Answer(kBadArguments);
      IMessageHandler* h = session->Handler(handler);
      rc = call.slot == 8 ? facade->AddTmHandlers(pairs, h) : facade->RemoveTmHandlers(pairs, h);
      break;
    }
    case 10:
      rc = facade->RegisterClient();
      break;
    case 11:
      rc = facade->UnregisterClient();
      break;
    case 12:
    case 13: {
      const auto name = name_of();
      // The client's bytes go in and whatever the blob holds afterwards goes back, also when the
      // call failed.
      TmBlob blob = ToBlob(r.Bytes());
      // Present on the wire for both slots, though slot 12 has no use for it; the client fills it
      // with 0 there.
      const uint32_t value = r.U32();
      if (!r.ok()) return Answer(kBadArguments);
      rc = call.slot == 12 ? facade->GetProfileInfo(name_ptr(name), name_len(name), &blob)
                           : facade->SetProfileInfo(name_ptr(name), name_len(name), &blob, value);
      out.Bytes(FromBlob(blob));
      break;
    }
    case 14: {
      const auto name = name_of();
      if (!r.ok()) return Answer(kBadArguments);
      // Gives the reply a defined byte even if the facade fails without writing the flag.
      uint8_t flag = 0;
      rc = facade->GetProfileFlag(name_ptr(name), name_len(name), &flag);
      out.U8(flag);
      break;
    }
    case 15: {
      const auto name = name_of();
      const uint8_t a = r.U8();
      const uint8_t b = r.U8();
      if (!r.ok()) return Answer(kBadArguments);
      rc = facade->SetProfileFlags(name_ptr(name), name_len(name), a, b);
      break;
    }
    case 16: {
      const auto name = name_of();
      if (!r.ok()) return Answer(kBadArguments);
      rc = facade->DeleteProfile(name_ptr(name), name_len(name));
      break;
    }
    case 17: {
      const auto name = name_of();
      const uint32_t value = r.U32();
      // Here the number precedes the blob, unlike slots 12 and 13. CloneProfile in the proxy packs
      // it the same way.
      TmBlob blob = ToBlob(r.Bytes());
      if (!r.ok()) return Answer(kBadArguments);
      rc = facade->CloneProfile(name_ptr(name), name_len(name), value, &blob);
      out.Bytes(FromBlob(blob));
      break;
    }
    case 18:
    case 19: {
      const auto name = name_of();
      const uint32_t state = r.U32();
      const uint32_t a = r.U32();
      // Slot 19 takes one number fewer but shares this layout, so its message carries a filler in
      // this place.
      const uint32_t b = r.U32();
      if (!r.ok()) return Answer(kBadArguments);
      rc = call.slot == 18 ? facade->SetProfileState(name_ptr(name), name_len(name), state, a, b)
                           : facade->SetProfileStateAsync(name_ptr(name), name_len(name), state, a);
      break;
    }
    case 20: {
      const auto name = name_of();
      const uint32_t value = r.U32();
      const uint8_t flag = r.U8();
      TmBlob blob = ToBlob(r.Bytes());
      if (!r.ok()) return Answer(kBadArguments);
      rc = facade->ProfileRequest(name_ptr(name), name_len(name), value, flag, &blob);
      out.Bytes(FromBlob(blob));
      break;
    }
    case 21: {
      // This slot starts with a number and has the name in the middle; the others that take a name
      // start with it.
      const uint32_t x = r.U32();
      const auto name = name_of();
      const uint32_t y = r.U32();
      if (!r.ok()) return Answer(kBadArguments);
      rc = facade->OpenTask(x, name_ptr(name), name_len(name), y);
      break;
    }
    case 22:
    case 24: {
      const uint32_t task = r.U32();
      if (!r.ok()) return Answer(kBadArguments);
      if (call.slot == 22) {
        rc = facade->TaskRequest(task);
      } else {
        // Goes into the reply whatever the result, so it needs a defined value.
        uint32_t value = 0;
        rc = facade->GetTaskValue(task, &value);
        out.U32(value);
      }
      break;
    }
    case 23: {
      const uint32_t task = r.U32();
      const uint32_t state = r.U32();
      const uint32_t value = r.U32();
      if (!r.ok()) return Answer(kBadArguments);
      rc = facade->SetTaskState(task, state, value);
      break;
    }
    case 25:
    case 26: {
      const uint32_t task = r.U32();
      TmBlob blob = ToBlob(r.Bytes());
      if (!r.ok()) return Answer(kBadArguments);
      rc = call.slot == 25 ? facade->GetTaskInfo(task, &blob) : facade->SetTaskInfo(task, &blob);
      out.Bytes(FromBlob(blob));
      break;
    }
    case 27:
    case 28: {
      const uint32_t a = r.U32();
      const uint32_t b = r.U32();
      TmBlob blob = ToBlob(r.Bytes());
      if (!r.ok()) return Answer(kBadArguments);
      rc = call.slot == 27 ? facade->AskAction(a, b, &blob) : facade->SysSendMessage(a, b, &blob);
      out.Bytes(FromBlob(blob));
      break;
    }
    case 29: {
      const std::u16string text = r.Text16();
      if (!r.ok()) return Answer(kBadArguments);
      // The text goes in as the client sent it and is overwritten in place; the result is sent
      // back even after a failure.
      oru::string16_t value(text.data(), static_cast<uint32_t>(text.size()));
      rc = facade->ExpandVariables(&value);
      out.Text16(std::u16string(value.data(), value.size()));
      break;
    }
    case 30:
      rc = facade->Exit();
      break;
    default:
      return Answer(kBadArguments);
  }
  // Cases that wrote nothing leave `out` empty, and the reply is then the result code alone.
  return Answer(rc, std::move(out));
}

// ---- Client side -----------------------------------------------------------

namespace {

// Stands in the client for one object kept by the service: each method packs its arguments in the
// order Dispatch reads them and returns the service's code. It implements both interfaces, so the
// same class serves facades and standalone receivers.
class RemoteFacadeProxy final : public oru::UncountedObjectImpl<IBelvokTmFacade, IBelvokMessageReceiver> {
 public:
  // `interface`: what the service's object is asked as (a standalone
  // receiver answers only IBelvokMessageReceiver).
  RemoteFacadeProxy(std::shared_ptr<RemoteClientsConnection> connection, uint64_t id, oru::iid_t interface)
      : m_connection(std::move(connection)), m_id(id), m_interface(interface) {}
  ~RemoteFacadeProxy() override {
    std::vector<uint8_t> ignored;
    // Tells the service to drop its reference, since nothing else ends the object before the
    // connection does. The result is ignored because a destructor has nobody to report it to.
    m_connection->Call(m_id, m_interface, kRemoteReleaseSlot, {}, &ignored);
  }

  oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override {
    // The handler itself does not cross. HandlerId turns it into a number, the same one each time
    // for the same pointer, which UnregisterHandler depends on.
    return Send(3, TransportWriter().U32(kind).U32(message_class).U64(m_connection->HandlerId(handler)));
  }
  oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler) override {
    return Send(4, TransportWriter().U32(kind).U32(message_class).U64(m_connection->HandlerId(handler)));
  }
  oru::result_t RegisterObjectHandler(uint32_t, uint32_t, belvok::ObjectRef*, uint32_t, IMessageHandler*) override {
    // The arguments are left out because the service refuses slots 5 and 7 without reading them;
    // the caller gets that refusal as the result.
    return Send(5, TransportWriter());
  }
  oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler) override {
    return Send(6, TransportWriter().U32(message_class).U64(m_connection->HandlerId(handler)));
  }
  oru::result_t ReadObjectProperty(belvok::ObjectRef*, uint32_t, uint32_t* value) override {
    // The refused call brings no value back, so the caller's variable is given a defined one here.
    if (value != nullptr) *value = 0;
    return Send(7, TransportWriter());
  }
  oru::result_t AddTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) override {
    // Pairs returns a writer that already holds the list, so the handler id lands right behind it.
    return Send(8, Pairs(pairs).U64(m_connection->HandlerId(handler)));
  }
  oru::result_t RemoveTmHandlers(const oru::vector_t<TmHandlerPair>& pairs, IMessageHandler* handler) override {
    return Send(9, Pairs(pairs).U64(m_connection->HandlerId(handler)));
  }
  oru::result_t RegisterClient() override { return Send(10, TransportWriter()); }
  oru::result_t UnregisterClient() override { return Send(11, TransportWriter()); }
  oru::result_t GetProfileInfo(const char* name, uint32_t length, TmBlob* blob) override {
    // Dispatch reads one layout for slots 12 and 13, with a number at the end. Without this 0 the
    // service would find the message too short and refuse it.
    return SendBlob(12, Name(name, length).Bytes(Bytes(blob)).U32(0), blob);
  }
  oru::result_t SetProfileInfo(const char* name, uint32_t length, TmBlob* blob, uint32_t value) override {
    return SendBlob(13, Name(name, length).Bytes(Bytes(blob)).U32(value), blob);
  }
  oru::result_t GetProfileFlag(const char* name, uint32_t length, uint8_t* flag) override {
    std::vector<uint8_t> answer;
    const oru::result_t rc = Call(14, Name(name, length), &answer);
    TransportReader r(answer);
    const uint8_t value = r.U8();
    if (flag != nullptr) *flag = value;
    return rc;
  }
  oru::result_t SetProfileFlags(const char* name, uint32_t length, uint8_t a, uint8_t b) override {
    return Send(15, Name(name, length).U8(a).U8(b));
  }
  oru::result_t DeleteProfile(const char* name, uint32_t length) override { return Send(16, Name(name, length)); }
  oru::result_t CloneProfile(const char* name, uint32_t length, uint32_t value, TmBlob* blob) override {
    return SendBlob(17, Name(name, length).U32(value).Bytes(Bytes(blob)), blob);
  }
  oru::result_t SetProfileState(const char* name, uint32_t length, uint32_t state, uint32_t a, uint32_t b) override {
    return Send(18, Name(name, length).U32(state).U32(a).U32(b));
  }
  oru::result_t SetProfileStateAsync(const char* name, uint32_t length, uint32_t state, uint32_t a) override {
    // The last 0 fills the field that only slot 18 uses; both slots are read with three numbers.
    return Send(19, Name(name, length).U32(state).U32(a).U32(0));
  }
  oru::result_t ProfileRequest(const char* name, uint32_t length, uint32_t value, uint8_t flag, TmBlob* blob) override {
    return SendBlob(20, Name(name, length).U32(value).U8(flag).Bytes(Bytes(blob)), blob);
  }
  oru::result_t OpenTask(uint32_t x, const char* name, uint32_t length, uint32_t y) override {
    TransportWriter w;
    // A null name is sent as zero bytes whatever `length` says, so no memory is read through it.
    w.U32(x).Bytes(name, name == nullptr ? 0 : length).U32(y);
    return Send(21, std::move(w));
  }
  oru::result_t TaskRequest(uint32_t task_id) override { return Send(22, TransportWriter().U32(task_id)); }
  oru::result_t SetTaskState(uint32_t task_id, uint32_t state, uint32_t value) override {
    return Send(23, TransportWriter().U32(task_id).U32(state).U32(value));
  }
  oru::result_t GetTaskValue(uint32_t task_id, uint32_t* value) override {
    std::vector<uint8_t> answer;
    const oru::result_t rc = Call(24, TransportWriter().U32(task_id), &answer);
    TransportReader r(answer);
    const uint32_t v = r.U32();
    if (value != nullptr) *value = v;
    return rc;
  }
  oru::result_t GetTaskInfo(uint32_t task_id, TmBlob* blob) override {
    return SendBlob(25, TransportWriter().U32(task_id).Bytes(Bytes(blob)), blob);
  }
  oru::result_t SetTaskInfo(uint32_t task_id, TmBlob* blob) override {
    return SendBlob(26, TransportWriter().U32(task_id).Bytes(Bytes(blob)), blob);
  }
  oru::result_t AskAction(uint32_t a, uint32_t b, TmBlob* blob) override {
    return SendBlob(27, TransportWriter().U32(a).U32(b).Bytes(Bytes(blob)), blob);
  }
  oru::result_t SysSendMessage(uint32_t message_class, uint32_t message_id, TmBlob* blob) override {
    return SendBlob(28, TransportWriter().U32(message_class).U32(message_id).Bytes(Bytes(blob)), blob);
  }
  oru::result_t ExpandVariables(oru::string16_t* text) override {
    if (text == nullptr) return kBadArguments;
    std::vector<uint8_t> answer;
    const oru::result_t rc = Call(29, TransportWriter().Text16(std::u16string(text->data(), text->size())), &answer);
    TransportReader r(answer);
    const std::u16string value = r.Text16();
    // The text is replaced only by a readable answer. If the connection is lost the answer stays
    // empty and the caller's text is kept.
    if (r.ok()) *text = oru::string16_t(value.data(), static_cast<uint32_t>(value.size()));
    return rc;
  }
  oru::result_t Exit() override { return Send(30, TransportWriter()); }

 private:
  static TransportWriter Name(const char* name, uint32_t length) {
    TransportWriter w;
    w.Bytes(name, name == nullptr ? 0 : length);
    return w;
  }
  static TransportWriter Pairs(const oru::vector_t<TmHandlerPair>& pairs) {
    TransportWriter w;
    // The count comes first and tells pairs_of how many to read: two pairs make 4 + 2 * 8 = 20
    // bytes.
    w.U32(pairs.size());
    for (const TmHandlerPair& p : pairs) w.U32(p.kind).U32(p.message_class);
    return w;
  }
  static std::vector<uint8_t> Bytes(const TmBlob* blob) {
    return blob == nullptr ? std::vector<uint8_t>{} : FromBlob(*blob);
  }
  oru::result_t Call(uint32_t slot, TransportWriter w, std::vector<uint8_t>* answer) {
    return m_connection->Call(m_id, m_interface, slot, w.Take(), answer);
  }
  oru::result_t Send(uint32_t slot, TransportWriter w) {
    std::vector<uint8_t> answer;
    return Call(slot, std::move(w), &answer);
  }
  // For slots whose blob is both argument and result. The blob is overwritten whenever the answer
  // holds readable bytes, whatever the result code, and stays as it was when the call brought
  // nothing back.
  oru::result_t SendBlob(uint32_t slot, TransportWriter w, TmBlob* blob) {
    std::vector<uint8_t> answer;
    const oru::result_t rc = Call(slot, std::move(w), &answer);
    TransportReader r(answer);
    std::vector<uint8_t> bytes = r.Bytes();
    if (r.ok() && blob != nullptr) *blob = ToBlob(bytes);
    return rc;
  }

  // Shared, so the connection object exists as long as a proxy still needs it, at the latest for
  // the release call in the destructor.
  std::shared_ptr<RemoteClientsConnection> m_connection;
  uint64_t m_id;
  // Named in each message; the service picks the pointer type by it and refuses slots above 7 for
  // a receiver.
  oru::iid_t m_interface;
};

}  // namespace

std::shared_ptr<RemoteClientsConnection> RemoteClientsConnection::Connect(const std::string& path) {
  std::shared_ptr<RemoteClientsConnection> self(new RemoteClientsConnection());
  // The connection, which this object owns, holds the lambda. A strong pointer captured there
  // would form a cycle and neither would ever be destroyed.
  std::weak_ptr<RemoteClientsConnection> weak = self;
  self->m_connection = win32::TransportConnection::Connect(
      path, [weak](win32::TransportConnection&, const TransportMessage& call) {
        const auto owner = weak.lock();
        // A call that arrives after the owner is gone is still answered, so the service does not
        // wait for a reply in vain.
        return owner == nullptr ? Answer(Disconnected()) : owner->OnCall(call);
      });
  // Returning null here destroys `self`, whose destructor runs Close with no connection set.
  if (self->m_connection == nullptr) return nullptr;
  return self;
}

RemoteClientsConnection::~RemoteClientsConnection() { Close(); }

void RemoteClientsConnection::Close() {
  // The pointer is null when Connect failed.
  if (m_connection != nullptr) m_connection->Close();
}

// Sends one request and splits the reply into its result code, which is returned, and the
// remaining bytes, which go to *answer. When no readable code comes back, *answer is not touched.
oru::result_t RemoteClientsConnection::Call(uint64_t object, uint32_t interface, uint32_t slot,
                                            std::vector<uint8_t> arguments, std::vector<uint8_t>* answer) {
  TransportMessage call;
  call.object = object;
  call.interface = interface;
  call.slot = slot;
  call.payload = std::move(arguments);
  TransportMessage reply;
  if (!m_connection->Call(call, &reply)) return Disconnected();
  // Unlike calls from the service to the client, the peer's own transport error is passed on here
  // instead of being folded into a disconnection.
  if (reply.status != 0) return oru::windows::ResultFromWin32Error(reply.status);
  TransportReader r(reply.payload);
  const auto rc = static_cast<oru::result_t>(r.U32());
  if (!r.ok()) return Disconnected();
  // Skips the 4 bytes of the result code, so a caller's reader starts at the first result. The
  // successful U32 above shows that those bytes are there.
  answer->assign(reply.payload.begin() + 4, reply.payload.end());
  return rc;
}

// Gives a handler its number on first use and the same number afterwards. One map leads from
// pointer to id for outgoing calls, the other from id to handler for OnCall.
uint64_t RemoteClientsConnection::HandlerId(IMessageHandler* handler) {
  if (handler == nullptr) return 0;
  std::lock_guard lock(m_mutex);
  const auto found = m_handler_ids.find(handler);
  if (found != m_handler_ids.end()) return found->second;
  const uint64_t id = m_next_handler++;
  m_handler_ids[handler] = id;
  // The reference keeps the handler alive for calls from the service. It also keeps its address
  // from being reused, which would give a new handler the old one's id in m_handler_ids.
  m_handlers[id] = oru::objptr_t<IMessageHandler>::share(handler);
  return id;
}

oru::result_t RemoteClientsConnection::RegisterSecureDesktopSession(ISecureDesktopSession* session) {
  if (session == nullptr) return kBadArguments;
  uint64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    // Handlers, desktop sessions and locators draw from the same counter, so no two of them share
    // an id on this connection.
    id = m_next_handler++;
    // Stored before the service is told, because it may call the session as soon as it knows the
    // id.
    m_secure_desktop_sessions[id] = oru::objptr_t<ISecureDesktopSession>::share(session);
  }
  std::vector<uint8_t> answer;
  return Call(0, ISecureDesktopSessionRegistry::iid, 3, TransportWriter().U64(id).Take(), &answer);
}

oru::result_t RemoteClientsConnection::PingSecureDesktop() {
  return CallRoot(ISecureDesktopSessionRegistry::iid, 4);
}

oru::result_t RemoteClientsConnection::UnregisterSecureDesktopSession() {
  return CallRoot(ISecureDesktopSessionRegistry::iid, 5);
}

TransportMessage RemoteClientsConnection::OnSecureDesktopCall(const TransportMessage& call) {
  oru::objptr_t<ISecureDesktopSession> session;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_secure_desktop_sessions.find(call.object);
    // Takes a reference under the lock and calls the session after it. A desktop request can last
    // long, and other incoming calls need the same mutex.
    if (found != m_secure_desktop_sessions.end()) session = found->second;
  }
  if (session.get() == nullptr) return Answer(kBadArguments);
  // Cancelling has no arguments, so it is answered before the payload is read.
  if (call.slot == 5) return Answer(session->CancelSecureDesktop());
  if (call.slot != 3 && call.slot != 4) return Answer(kBadArguments);
  TransportReader r(call.payload);
  const auto reason = static_cast<int32_t>(r.U32());
  const bool option = r.U8() != 0;
  const bool has_info = r.U8() != 0;
  const std::u16string info = r.Text16();
  if (!r.ok()) return Answer(kBadArguments);
  uint32_t verdict = 0;
  int64_t time_to_live = 0;
  TransportWriter w;
  if (call.slot == 3) {
    // The flag restores the difference between no text and an empty one; `info` has to outlive the
    // call because its buffer is passed.
    const oru::result_t rc =
        session->RequestSecureDesktop(reason, option, has_info ? info.c_str() : nullptr, &verdict, &time_to_live);
    // Sent even when rc is a failure; the other end looks at the code first and then ignores the
    // values.
    w.U32(verdict).U64(static_cast<uint64_t>(time_to_live));
    return Answer(rc, std::move(w));
  }
  oru::anydescrptr_holder_t<> answer;
  const oru::result_t rc = session->RequestSecureDesktopWithPassword(reason, option, has_info ? info.c_str() : nullptr,
                                                                     &answer, &verdict, &time_to_live);
  w.U32(verdict).U64(static_cast<uint64_t>(time_to_live));
  // Only the login record crosses; another one fails the request rather
  // than be dropped on the way.
  if (answer.value() == nullptr || answer.descriptor() == nullptr) {
    w.U8(kNoAnswer);
  } else if (answer.descriptor()->serid == halcor_common::kPasswordAnswerSerId) {
    // The descriptor's id has just been compared, and that is what makes this cast from an untyped
    // value valid.
    const auto& login = *static_cast<const halcor_common::PasswordAnswer*>(answer.value());
    w.U8(kLoginAnswer).Text16(Text(login.login)).Text16(Text(login.password));
  } else {
    // The session's own failure is kept if there was one; a success with a foreign record becomes
    // kBadArguments.
    return Answer(oru::Failed(rc) ? rc : kBadArguments);
  }
  return Answer(rc, std::move(w));
}

oru::result_t RemoteClientsConnection::RegisterUiServiceLocator(GuiId session, oru::IServiceLocator* locator) {
  if (locator == nullptr) return kBadArguments;
  uint64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    id = m_next_handler++;
    // Entered before the call below, since the service may ask this locator for its interface
    // before the registration has returned. The shutdown block stays null until OnUiLocatorCall
    // fills it.
    m_ui_locators[id] = UiLocator{session, oru::objptr_t<oru::IServiceLocator>::share(locator), nullptr};
  }
  std::vector<uint8_t> answer;
  const oru::result_t rc =
      Call(0, IUiServiceLocatorRegistration::iid, 3, TransportWriter().U64(session.value()).U64(id).Take(), &answer);
  if (oru::Failed(rc)) {
    // Declared before the lock, so the refused locator is released after the mutex is free.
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
  std::vector<uint8_t> answer;
  const oru::result_t rc =
      Call(0, IUiServiceLocatorRegistration::iid, 4, TransportWriter().U64(session.value()).Take(), &answer);
  // The entries stay as long as the service has not confirmed the removal, because it may still
  // call them.
  if (oru::Succeeded(rc)) {
    std::vector<UiLocator> forgotten;
    std::lock_guard lock(m_mutex);
    for (auto it = m_ui_locators.begin(); it != m_ui_locators.end();) {
      // Each registration gets its own id, so one session can have several entries; all of them
      // go. They are collected first and released once the lock is gone.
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

TransportMessage RemoteClientsConnection::OnUiLocatorCall(const TransportMessage& call) {
  // GetInterface is the one locator method that the channel carries.
  if (call.slot != 3) return Answer(kBadArguments);
  TransportReader r(call.payload);
  const oru::iid_t iid = r.U32();
  const oru::clsid_t clsid = r.U32();
  if (!r.ok()) return Answer(kBadArguments);
  // The same limit as in RemoteUiServiceLocator: no other interface has a wrapper on the service
  // side.
  if (iid != IUiShutdownBlock::iid) return Answer(oru::eNotFound);
  oru::objptr_t<oru::IServiceLocator> locator;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_ui_locators.find(call.object);
    if (found != m_ui_locators.end()) locator = found->second.locator;
  }
  if (locator.get() == nullptr) return Answer(kBadArguments);
  oru::objptr_t<IUiShutdownBlock> block;
  // Asked without the lock, so the locator's code can use this connection again while it works.
  const oru::result_t rc = locator->GetInterface(iid, clsid, block.put_void());
  if (oru::Failed(rc)) return Answer(rc);
  if (block.get() == nullptr) return Answer(oru::eUnexpected);
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_ui_locators.find(call.object);
    // The entry is looked up a second time because it may have been unregistered while the lock
    // was free; the fetched block is then dropped.
    if (found == m_ui_locators.end()) return Answer(kBadArguments);
    // The swap leaves an earlier block in `block`, which was declared outside this scope and so is
    // released after the unlock.
    found->second.shutdown_block.swap(block);
  }
  return Answer(rc);
}

TransportMessage RemoteClientsConnection::OnUiShutdownBlockCall(const TransportMessage& call) {
  oru::objptr_t<IUiShutdownBlock> block;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_ui_locators.find(call.object);
    if (found != m_ui_locators.end()) block = found->second.shutdown_block;
  }
  // Empty as well when the service has not yet fetched the block through the locator:
  // OnUiLocatorCall must have succeeded for this id first.
  if (block.get() == nullptr) return Answer(kBadArguments);
  if (call.slot == 4) return Answer(block->UnblockShutdown());
  if (call.slot != 3) return Answer(kBadArguments);
  TransportReader r(call.payload);
  const uint32_t reason = r.U32();
  if (!r.ok()) return Answer(kBadArguments);
  return Answer(block->BlockShutdown(static_cast<ShutdownBlockReason>(reason)));
}

// Sorts incoming calls by interface before looking up the id, as each kind of object has its own
// map. What remains is treated as a call to a message handler.
TransportMessage RemoteClientsConnection::OnCall(const TransportMessage& call) {
  if (call.interface == ISecureDesktopSession::iid) return OnSecureDesktopCall(call);
  if (call.interface == oru::IServiceLocator::iid) return OnUiLocatorCall(call);
  if (call.interface == IUiShutdownBlock::iid) return OnUiShutdownBlockCall(call);
  oru::objptr_t<IMessageHandler> handler;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_handlers.find(call.object);
    // The reference keeps the handler alive through OnMessage, which runs without the mutex and
    // may therefore register further handlers.
    if (found != m_handlers.end()) handler = found->second;
  }
  if (handler.get() == nullptr || call.interface != IMessageHandler::iid || call.slot != kHandlerSlot) {
    return Answer(kBadArguments);
  }
  TransportReader r(call.payload);
  const uint32_t message_class = r.U32();
  const uint32_t message_id = r.U32();
  const auto send_point = static_cast<int64_t>(r.U64());
  TmBlob parameter = ToBlob(r.Bytes());
  if (!r.ok()) return Answer(kBadArguments);
  uint8_t decided = 0;
  const oru::result_t rc = handler->OnMessage(message_class, message_id, send_point, &parameter, &decided);
  TransportWriter w;
  // Mirrors the reading order in RemoteMessageHandler: the parameter as the handler left it, then
  // the decision. Both are sent even with a failure code.
  w.Bytes(FromBlob(parameter)).U8(decided);
  return Answer(rc, std::move(w));
}

// Asks the root for a new object through slot 3 of a factory interface and wraps the returned id
// in a proxy. *out is null after a failure and otherwise holds a reference that the caller owns.
oru::result_t RemoteClientsConnection::MakeProxy(uint32_t interface, std::vector<uint8_t> arguments,
                                                 IBelvokTmFacade** out) {
  if (out == nullptr) return kBadArguments;
  *out = nullptr;
  std::vector<uint8_t> answer;
  const oru::result_t rc = Call(0, interface, 3, std::move(arguments), &answer);
  if (oru::Failed(rc)) return rc;
  TransportReader r(answer);
  const uint64_t id = r.U64();
  // A success whose id cannot be read counts as a lost connection; a proxy without a valid id
  // could not call anything.
  if (!r.ok()) return Disconnected();
  // The proxies keep the connection; nobody else holds this one's owner.
  const oru::iid_t served = interface == IBelvokMessageReceiverFactory::iid ? IBelvokMessageReceiver::iid
                                                                           : IBelvokTmFacade::iid;
  *out = new RemoteFacadeProxy(shared_from_this(), id, served);
  return rc;
}

oru::result_t RemoteClientsConnection::CreateUiFacade(uint32_t pid, IBelvokTmFacade** out) {
  return MakeProxy(IBelvokTmUiFacadeFactory::iid, TransportWriter().U32(pid).Take(), out);
}

oru::result_t RemoteClientsConnection::CreateCmdLineFacade(uint32_t pid, uint8_t flag, IBelvokTmFacade** out) {
  return MakeProxy(IBelvokTmCmdLineFacadeFactory::iid, TransportWriter().U32(pid).U8(flag).Take(), out);
}

oru::result_t RemoteClientsConnection::CreateShellExFacade(IBelvokTmFacade** out) {
  return MakeProxy(IBelvokTmShellExFacadeFactory::iid, {}, out);
}

oru::result_t RemoteClientsConnection::CreateMessageReceiver(IBelvokMessageReceiver** out) {
  if (out == nullptr) return kBadArguments;
  *out = nullptr;
  IBelvokTmFacade* proxy = nullptr;
  const oru::result_t rc = MakeProxy(IBelvokMessageReceiverFactory::iid, {}, &proxy);
  // MakeProxy creates nothing but RemoteFacadeProxy, so the downcast holds. Going through that
  // class is needed to reach the receiver base, which is unrelated to the facade interface; the
  // reference passes on to the caller.
  if (proxy != nullptr) *out = static_cast<RemoteFacadeProxy*>(proxy);
  return rc;
}

// For root calls that have neither arguments nor results: the answer's bytes are dropped and the
// code is all that counts.
oru::result_t RemoteClientsConnection::CallRoot(uint32_t interface, uint32_t slot) {
  std::vector<uint8_t> answer;
  return Call(0, interface, slot, {}, &answer);
}

}  // namespace oru_host
