// The channel's tables against the real sockets: every slot of every table
// reaches the method that serves it, on either side, and a slot outside a
// table answers 0x80000046 without reaching anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/public/secure_desktop.h"
#include "core/public/belvok_tm_facade.h"
#include "core/public/remote_client_factory.h"
#include "contracts/ui/ui_service_locator.h"
#include "win32/network/socket_transport.h"

namespace oru_host {
namespace {

namespace fs = std::filesystem;
using halcor_common::ISecureDesktopSession;
using halcor_common::ISecureDesktopSessionRegistry;
using services::belvok_facade::CmdLineFacadeRequest;
using services::belvok_facade::IBelvokMessageReceiverFactory;
using services::belvok_facade::IBelvokTmCmdLineFacadeFactory;
using services::belvok_facade::IBelvokTmShellExFacadeFactory;
using services::belvok_facade::IBelvokTmUiFacadeFactory;
using win32::TransportMessage;
using win32::TransportReader;
using win32::TransportWriter;

// The code that separates a refused slot from a served one: it lies outside the range Served
// gives, so a comparison can't confuse the two.
constexpr oru::result_t kBadArguments = static_cast<oru::result_t>(0x80000046);

// What every double answers: the slot it serves, as a success code no
// other path gives.
constexpr oru::result_t Served(uint32_t slot) { return static_cast<oru::result_t>(0x00A00000 | slot); }

// One call as a double saw it. The interface is kept with the slot because slot 3 occurs in every
// interface doubled here, so the number alone would not tell which object was reached. The
// defaulted equality lets EXPECT_EQ compare whole vectors of these.
struct Heard {
  oru::iid_t iid;
  uint32_t slot;
  friend bool operator==(const Heard&, const Heard&) = default;
};

// What the doubles were asked, in order.
class Ear {
 public:
  // Records the call and returns a code built from the same slot, so a test can check two things
  // at once: which method ran, and that its result travelled back. Slot 3 answers 0x00A00003. The
  // lock is there because a double may be called on a transport thread while the test's own thread
  // takes the record.
  oru::result_t Note(oru::iid_t iid, uint32_t slot) {
    std::lock_guard lock(m_mutex);
    m_heard.push_back({iid, slot});
    return Served(slot);
  }
  // Empties the record as it reads it, so each check sees just the calls since the previous one. A
  // forgotten Take would make the next comparison fail with leftovers.
  std::vector<Heard> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_heard, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<Heard> m_heard;
};

// Common base of the doubles: implements the given interfaces and carries the ear. The doubles are
// locals of a test body, so their lifetime is the scope's and not a reference count's.
template <class... I>
class Double : public oru::UncountedObjectImpl<I...> {
 public:
  explicit Double(Ear& ear) : ear(ear) {}
  // A reference, so the Ear has to outlive the double. The fixture owns it and the doubles are
  // locals of the test, which gives that order.
  Ear& ear;

 protected:
  // Does nothing because the object was not allocated with new; deleting it here would corrupt the
  // stack.
  void DeleteThis() override {}
};

// The slot numbers are written out by hand and run from 3 to 30 in the order of the overrides.
// They are the independent side of the comparison: if the channel sent slot 12 to SetProfileInfo,
// the ear would hold 13 and the answer would be Served(13), and both checks would fail. A method
// added to the interface needs an override here with its own number.
class FacadeDouble final : public Double<IBelvokTmFacade> {
 public:
  using Double::Double;
  static constexpr oru::iid_t kIid = IBelvokTmFacade::iid;
  oru::result_t RegisterHandler(uint32_t, uint32_t, IMessageHandler*) override { return ear.Note(kIid, 3); }
  oru::result_t RegisterTmHandler(uint32_t, uint32_t, IMessageHandler*) override { return ear.Note(kIid, 4); }
  // Takes a framework object pointer, so the service test expects the channel to refuse slot 5
  // before it gets here. The note is what would expose a call that came through.
  oru::result_t RegisterObjectHandler(uint32_t, uint32_t, belvok::ObjectRef*, uint32_t, IMessageHandler*) override {
    return ear.Note(kIid, 5);
  }
  oru::result_t UnregisterHandler(uint32_t, IMessageHandler*) override { return ear.Note(kIid, 6); }
  // Refused by the channel like slot 5, for the same kind of argument.
  oru::result_t ReadObjectProperty(belvok::ObjectRef*, uint32_t, uint32_t*) override { return ear.Note(kIid, 7); }
  oru::result_t AddTmHandlers(const oru::vector_t<TmHandlerPair>&, IMessageHandler*) override {
    return ear.Note(kIid, 8);
  }
  oru::result_t RemoveTmHandlers(const oru::vector_t<TmHandlerPair>&, IMessageHandler*) override {
    return ear.Note(kIid, 9);
  }
  oru::result_t RegisterClient() override { return ear.Note(kIid, 10); }
  oru::result_t UnregisterClient() override { return ear.Note(kIid, 11); }
  oru::result_t GetProfileInfo(const char*, uint32_t, TmBlob*) override { return ear.Note(kIid, 12); }
  oru::result_t SetProfileInfo(const char*, uint32_t, TmBlob*, uint32_t) override { return ear.Note(kIid, 13); }
  oru::result_t GetProfileFlag(const char*, uint32_t, uint8_t*) override { return ear.Note(kIid, 14); }
  oru::result_t SetProfileFlags(const char*, uint32_t, uint8_t, uint8_t) override { return ear.Note(kIid, 15); }
  oru::result_t DeleteProfile(const char*, uint32_t) override { return ear.Note(kIid, 16); }
  oru::result_t CloneProfile(const char*, uint32_t, uint32_t, TmBlob*) override { return ear.Note(kIid, 17); }
  oru::result_t SetProfileState(const char*, uint32_t, uint32_t, uint32_t, uint32_t) override {
    return ear.Note(kIid, 18);
  }
  oru::result_t SetProfileStateAsync(const char*, uint32_t, uint32_t, uint32_t) override { return ear.Note(kIid, 19); }
  oru::result_t ProfileRequest(const char*, uint32_t, uint32_t, uint8_t, TmBlob*) override {
    return ear.Note(kIid, 20);
  }
  oru::result_t OpenTask(uint32_t, const char*, uint32_t, uint32_t) override { return ear.Note(kIid, 21); }
  oru::result_t TaskRequest(uint32_t) override { return ear.Note(kIid, 22); }
  oru::result_t SetTaskState(uint32_t, uint32_t, uint32_t) override { return ear.Note(kIid, 23); }
  oru::result_t GetTaskValue(uint32_t, uint32_t*) override { return ear.Note(kIid, 24); }
  oru::result_t GetTaskInfo(uint32_t, TmBlob*) override { return ear.Note(kIid, 25); }
  oru::result_t SetTaskInfo(uint32_t, TmBlob*) override { return ear.Note(kIid, 26); }
  oru::result_t AskAction(uint32_t, uint32_t, TmBlob*) override { return ear.Note(kIid, 27); }
  oru::result_t SysSendMessage(uint32_t, uint32_t, TmBlob*) override { return ear.Note(kIid, 28); }
  oru::result_t ExpandVariables(oru::string16_t*) override { return ear.Note(kIid, 29); }
  oru::result_t Exit() override { return ear.Note(kIid, 30); }
};

// Its five methods have the names and slots of the facade's first five, so the interface id in the
// note is the one thing that shows which of the two objects a call landed on.
class ReceiverDouble final : public Double<IBelvokMessageReceiver> {
 public:
  using Double::Double;
  static constexpr oru::iid_t kIid = IBelvokMessageReceiver::iid;
  oru::result_t RegisterHandler(uint32_t, uint32_t, IMessageHandler*) override { return ear.Note(kIid, 3); }
  oru::result_t RegisterTmHandler(uint32_t, uint32_t, IMessageHandler*) override { return ear.Note(kIid, 4); }
  oru::result_t RegisterObjectHandler(uint32_t, uint32_t, belvok::ObjectRef*, uint32_t, IMessageHandler*) override {
    return ear.Note(kIid, 5);
  }
  oru::result_t UnregisterHandler(uint32_t, IMessageHandler*) override { return ear.Note(kIid, 6); }
  oru::result_t ReadObjectProperty(belvok::ObjectRef*, uint32_t, uint32_t*) override { return ear.Note(kIid, 7); }
};

// The four factories; what they make is the test's.
class FactoryDouble final : public Double<IBelvokTmUiFacadeFactory, IBelvokTmCmdLineFacadeFactory,
                                          IBelvokTmShellExFacadeFactory, IBelvokMessageReceiverFactory> {
 public:
  // Keeps references to objects the test owns; both must be declared before the factory so that
  // they outlive it.
  FactoryDouble(Ear& ear, FacadeDouble& facade, ReceiverDouble& receiver)
      : Double(ear), m_facade(facade), m_receiver(receiver) {}
  // All four create methods sit in slot 3 of their own interface, so each notes the id of the
  // interface it belongs to rather than one shared constant.
  oru::result_t CreateUiFacade(uint32_t, IBelvokTmFacade** out) override {
    return Give(IBelvokTmUiFacadeFactory::iid, out);
  }
  oru::result_t CreateCmdLineFacade(uint32_t, const CmdLineFacadeRequest*, IBelvokTmFacade** out) override {
    return Give(IBelvokTmCmdLineFacadeFactory::iid, out);
  }
  oru::result_t CreateShellExFacade(IBelvokTmFacade** out) override {
    return Give(IBelvokTmShellExFacadeFactory::iid, out);
  }
  oru::result_t CreateMessageReceiver(IBelvokMessageReceiver** out) override {
    // The pointer handed out carries a reference of its own, which the receiver of the pointer
    // gives back with Release.
    m_receiver.AddRef();
    *out = &m_receiver;
    // Answers 0x00A00003, a success code other than 0. The channel therefore has to pass on the
    // new object for success codes in general, not just for 0.
    return ear.Note(IBelvokMessageReceiverFactory::iid, 3);
  }

 private:
  // Shared by the three facade factories: they hand out the same facade and differ in the
  // interface id they note.
  oru::result_t Give(oru::iid_t iid, IBelvokTmFacade** out) {
    m_facade.AddRef();
    *out = &m_facade;
    return ear.Note(iid, 3);
  }
  FacadeDouble& m_facade;
  ReceiverDouble& m_receiver;
};

// Called as a root, under object id 0. It does not keep the session passed to it, so nothing is
// called back during the table walk.
class RegistryDouble final : public Double<ISecureDesktopSessionRegistry> {
 public:
  using Double::Double;
  oru::result_t RegisterSession(ISecureDesktopSession*) override { return ear.Note(ISecureDesktopSessionRegistry::iid, 3); }
  oru::result_t Ping() override { return ear.Note(ISecureDesktopSessionRegistry::iid, 4); }
  oru::result_t UnregisterSession() override { return ear.Note(ISecureDesktopSessionRegistry::iid, 5); }
};

// Also a root. Its highest slot is 4, which makes 5 the first number past the end for the unknown
// slot check.
class RegistrationDouble final : public Double<IUiServiceLocatorRegistration> {
 public:
  using Double::Double;
  oru::result_t RegisterServiceLocator(GuiId, oru::IServiceLocator*) override { return ear.Note(IUiServiceLocatorRegistration::iid, 3); }
  oru::result_t UnregisterServiceLocator(GuiId) override { return ear.Note(IUiServiceLocatorRegistration::iid, 4); }
};

class HandlerDouble final : public Double<IMessageHandler> {
 public:
  using Double::Double;
  oru::result_t OnMessage(uint32_t, uint32_t, int64_t, oru::vector_t<uint8_t>*, uint8_t*) override {
    return ear.Note(IMessageHandler::iid, 3);
  }
};

// Leaves the output arguments alone; the table test looks at the result code and the note, and the
// values are checked in the secure desktop channel test.
class SessionDouble final : public Double<ISecureDesktopSession> {
 public:
  using Double::Double;
  oru::result_t RequestSecureDesktop(int32_t, bool, const char16_t*, uint32_t*, int64_t*) override {
    return ear.Note(ISecureDesktopSession::iid, 3);
  }
  oru::result_t RequestSecureDesktopWithPassword(int32_t, bool, const char16_t*, oru::anydescrptr_holder_t<>*,
                                                 uint32_t*, int64_t*) override {
    return ear.Note(ISecureDesktopSession::iid, 4);
  }
  oru::result_t CancelSecureDesktop() override { return ear.Note(ISecureDesktopSession::iid, 5); }
};

class BlockDouble final : public Double<IUiShutdownBlock> {
 public:
  using Double::Double;
  oru::result_t BlockShutdown(ShutdownBlockReason) override { return ear.Note(IUiShutdownBlock::iid, 3); }
  oru::result_t UnblockShutdown() override { return ear.Note(IUiShutdownBlock::iid, 4); }
};

// A user interface's locator: gives its shutdown block.
class LocatorDouble final : public Double<oru::IServiceLocator> {
 public:
  LocatorDouble(Ear& ear, BlockDouble& block) : Double(ear), m_block(block) {}
  // Notes nothing in the ear, so fetching the block during setup leaves the record empty for the
  // table walk that follows.
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t, void** out) override {
    if (iid != IUiShutdownBlock::iid) return oru::eNotFound;
    // The reference goes with the pointer. The cast that follows matters because the result leaves
    // as a void pointer: it must be the address of the IUiShutdownBlock part, which the receiver
    // will cast back to.
    m_block.AddRef();
    *out = static_cast<IUiShutdownBlock*>(&m_block);
    return 0;
  }

 private:
  BlockDouble& m_block;
};

// Builds a call by hand instead of through a typed proxy, since a proxy could not send a slot that
// does not exist. Object 0 addresses a root, which is then found by its interface; any other
// number is an object made or registered earlier.
TransportMessage Message(uint64_t object, oru::iid_t iid, uint32_t slot, std::vector<uint8_t> payload = {}) {
  TransportMessage call;
  call.object = object;
  call.interface = iid;
  call.slot = slot;
  call.payload = std::move(payload);
  return call;
}

// Lays out an answer the way Call takes it apart: four bytes of result code, then the returned
// values. Reply(0) is just the code, while Reply(0, U64(7)) has the id 7 behind it.
TransportMessage Reply(oru::result_t rc, TransportWriter more = {}) {
  TransportMessage reply;
  TransportWriter w;
  w.U32(static_cast<uint32_t>(rc));
  reply.payload = w.Take();
  const std::vector<uint8_t> tail = more.Take();
  reply.payload.insert(reply.payload.end(), tail.begin(), tail.end());
  return reply;
}

// The answer's result code; 0xFFFFFFFF when the call itself failed.
oru::result_t Call(win32::TransportConnection& connection, const TransportMessage& call,
                   std::vector<uint8_t>* rest = nullptr) {
  TransportMessage reply;
  // The size check guards both the read of the code and the step of four bytes below. A broken
  // call becomes 0xFFFFFFFF, which equals none of the codes the tests expect, so it shows up as a
  // failed comparison.
  if (!connection.Call(call, &reply) || reply.status != 0 || reply.payload.size() < 4) {
    return static_cast<oru::result_t>(0xFFFFFFFF);
  }
  // What follows the code, such as the id of a made object; callers that need the code alone pass
  // nothing.
  if (rest != nullptr) rest->assign(reply.payload.begin() + 4, reply.payload.end());
  TransportReader r(reply.payload);
  return static_cast<oru::result_t>(r.U32());
}

// Slots no table has; slot 1 of a made object is the channel's release.
std::vector<uint32_t> UnknownSlots(const RemoteInterfaceSlots& table) {
  // Takes the highest slot rather than the last entry, so the order of the table does not matter.
  // A table ending at 5 is probed with 0, 2, 6 and 0xFFFF. Slot 1 is left out because it would
  // release the object that later calls still use. The table must not be empty, or the computed
  // probe would be 1.
  uint32_t last = 0;
  for (const auto& s : table.slots) last = std::max(last, s.slot);
  return {0, 2, last + 1, 0xFFFF};
}

// Gives each test a folder of its own for the socket, so two runs at the same time do not meet on
// one path.
class RemoteCallTablesTest : public win32::test::IdentityFixture {
 protected:
  RemoteCallTablesTest() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char folder[] = "/tmp/ztr-tables-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
  }
  ~RemoteCallTablesTest() override {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  std::string Socket() const { return m_folder + "/ui.sock"; }

  Ear ear;

 private:
  std::string m_folder;
};

// Plays the client with a bare connection and walks the tables the service serves. For each slot
// it sends the table's sample arguments and checks the answer and the ear together.
TEST_F(RemoteCallTablesTest, EverySlotTheServiceServesReachesItsMethod) {
  FacadeDouble facade(ear);
  ReceiverDouble receiver(ear);
  FactoryDouble factory(ear, facade, receiver);
  RegistryDouble registry(ear);
  RegistrationDouble registration(ear);
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(ISecureDesktopSessionRegistry::iid, &registry);
  locator.Provide(IUiServiceLocatorRegistration::iid, &registration);
  // The cast picks one of the factory's four interfaces. The server is handed this one alone, yet
  // the test expects the other three factories to answer too, so they have to be reachable from
  // the same object.
  RemoteClientsServer server(static_cast<IBelvokTmUiFacadeFactory*>(&factory), [](uint32_t, const std::string&) {});
  // The registry and the registration are not constructor arguments; the server gets at them
  // through this locator, so it must be set before their tables are walked.
  server.SetServiceLocator(&locator);
  ASSERT_TRUE(server.Listen(Socket()));
  // The handler serves calls from the service to this peer. The test drives calls the other way,
  // so it refuses whatever arrives.
  const auto peer = win32::TransportConnection::Connect(
      Socket(), [](win32::TransportConnection&, const TransportMessage&) { return Reply(kBadArguments); });
  ASSERT_NE(peer, nullptr);

  // The objects the service made, by the interface they are called as.
  std::map<oru::iid_t, uint64_t> objects;
  // Facade and receiver are not roots and have no id until a factory makes them.
  // CreateMessageReceiver takes no input, yet it is sent the same U32(1) as CreateUiFacade; the
  // test relies on the extra bytes doing no harm.
  for (const auto& [made_by, made] : {std::pair{IBelvokTmUiFacadeFactory::iid, IBelvokTmFacade::iid},
                                      std::pair{IBelvokMessageReceiverFactory::iid, IBelvokMessageReceiver::iid}}) {
    std::vector<uint8_t> rest;
    ASSERT_EQ(Call(*peer, Message(0, made_by, 3, TransportWriter().U32(1).Take()), &rest), Served(3));
    TransportReader r(rest);
    // The new object's id follows the result code. The check of ok() afterwards catches an answer
    // too short to hold one.
    objects[made] = r.U64();
    ASSERT_TRUE(r.ok());
  }
  // Throws away the two create calls noted during setup; otherwise the first comparison in the
  // walk would find three entries instead of one.
  ear.Take();
  // Framework object pointers do not cross.
  const std::set<std::pair<oru::iid_t, uint32_t>> refused = {
      {IBelvokTmFacade::iid, 5}, {IBelvokTmFacade::iid, 7}, {IBelvokMessageReceiver::iid, 5},
      {IBelvokMessageReceiver::iid, 7}};

  // Collects the tables that were really walked. Without the comparison at the end, a missing
  // table, or an empty list, would pass unnoticed.
  std::set<oru::iid_t> tables;
  for (const RemoteInterfaceSlots& table : RemoteCallTables()) {
    if (table.client_serves) continue;
    tables.insert(table.iid);
    const auto object = objects.find(table.iid);
    // Roots are called under 0, made objects under the id from setup. The factories' own samples
    // make further objects during the walk, but the ids kept here stay in use.
    const uint64_t id = object == objects.end() ? 0 : object->second;
    for (const RemoteSlotSample& sample : table.slots) {
      const oru::result_t rc = Call(*peer, Message(id, table.iid, sample.slot, sample.arguments));
      if (refused.count({table.iid, sample.slot}) != 0) {
        EXPECT_EQ(rc, kRemoteAccessDenied) << std::hex << table.iid << " slot " << std::dec << sample.slot;
        // The empty record shows the refusal came before the method, not from it.
        EXPECT_EQ(ear.Take(), std::vector<Heard>{});
      } else {
        EXPECT_EQ(rc, Served(sample.slot)) << std::hex << table.iid << " slot " << std::dec << sample.slot;
        // Exactly one entry is expected, so a call delivered twice fails just like one delivered
        // to the wrong method.
        EXPECT_EQ(ear.Take(), (std::vector<Heard>{{table.iid, sample.slot}}))
            << std::hex << table.iid << " slot " << std::dec << sample.slot;
      }
    }
    // Sent with an empty payload to the same id as the valid calls, which is still alive because
    // slot 1 was not used.
    for (const uint32_t slot : UnknownSlots(table)) {
      EXPECT_EQ(Call(*peer, Message(id, table.iid, slot)), kBadArguments) << std::hex << table.iid << " slot "
                                                                            << std::dec << slot;
      EXPECT_EQ(ear.Take(), std::vector<Heard>{});
    }
  }
  // Four factories, the two objects they make and the two roots from the locator. A new table the
  // service serves has to be added here, and a double has to answer for it.
  EXPECT_EQ(tables, (std::set<oru::iid_t>{IBelvokTmUiFacadeFactory::iid, IBelvokTmCmdLineFacadeFactory::iid,
                                           IBelvokTmShellExFacadeFactory::iid, IBelvokMessageReceiverFactory::iid,
                                           IBelvokTmFacade::iid, IBelvokMessageReceiver::iid,
                                           ISecureDesktopSessionRegistry::iid, IUiServiceLocatorRegistration::iid}));
  // Both ends are shut down while the doubles they may still point to are in scope.
  peer->Close();
  server.Stop();
}

// The reverse direction: a real client registers its objects, and the test plays the service,
// calling them back over the client's own connection.
TEST_F(RemoteCallTablesTest, EverySlotTheClientServesReachesItsMethod) {
  HandlerDouble handler(ear);
  SessionDouble session(ear);
  BlockDouble block(ear);
  LocatorDouble locator(ear, block);

  // The service's side, by hand: it answers the client's registrations and
  // keeps the ids they travel under.
  constexpr uint64_t kFacade = 7;
  // Guards client_side and objects, which the service's callbacks write while the test body reads
  // them.
  std::mutex mutex;
  std::shared_ptr<win32::TransportConnection> client_side;
  std::map<oru::iid_t, uint64_t> objects;
  // The first callback runs for a new connection and returns the handler for its calls. Both
  // capture the locals above by reference, so those are declared before the service and outlive
  // it.
  win32::TransportServer service(
      [&](const std::shared_ptr<win32::TransportConnection>& connection) {
        std::lock_guard lock(mutex);
        client_side = connection;
        return [&](win32::TransportConnection&, const TransportMessage& call) {
          TransportReader r(call.payload);
          // Taken anew for each call. The outer lock was released when the connection callback
          // returned, so the two are not nested.
          std::lock_guard inner(mutex);
          if (call.object == 0 && call.interface == ISecureDesktopSessionRegistry::iid && call.slot == 3) {
            objects[ISecureDesktopSession::iid] = r.U64();
          } else if (call.object == 0 && call.interface == IUiServiceLocatorRegistration::iid && call.slot == 3) {
            // The first eight bytes are the GuiId and must be read to get past them; the locator's
            // id comes second.
            r.U64();
            // The block is called under the locator's id, and the interface in the message tells
            // the two apart.
            objects[oru::IServiceLocator::iid] = objects[IUiShutdownBlock::iid] = r.U64();
          } else if (call.object == 0 && call.interface == IBelvokTmUiFacadeFactory::iid) {
            return Reply(0, std::move(TransportWriter().U64(kFacade)));
          } else if (call.object == kFacade && call.slot == 3) {
            // Steps over the two numbers RegisterHandler sends first, here 0 and 1, to reach the
            // handler's id.
            r.U32();
            r.U32();
            objects[IMessageHandler::iid] = r.U64();
          }
          return Reply(0);
        };
      },
      [](win32::TransportConnection&) {}, {}, [](uint32_t, const std::string&) {});
  ASSERT_TRUE(service.Listen(Socket()));
  const auto client = RemoteClientsConnection::Connect(Socket());
  ASSERT_NE(client, nullptr);
  // Each registration waits for its answer, and the service stores the id before answering, so the
  // map is filled once these calls have returned.
  ASSERT_EQ(client->RegisterSecureDesktopSession(&session), 0);
  ASSERT_EQ(client->RegisterUiServiceLocator(GuiId::FromValue(1), &locator), 0);
  IBelvokTmFacade* facade = nullptr;
  // A handler gets an id by being registered through a facade, so one has to be made first, even
  // though the facade's own table is not under test here.
  ASSERT_EQ(client->CreateUiFacade(1, &facade), 0);
  ASSERT_EQ(facade->RegisterHandler(0, 1, &handler), 0);
  // The handler is still called further down, so its registration has to survive the release of
  // this facade.
  facade->Release();
  std::shared_ptr<win32::TransportConnection> peer;
  {
    // The scope ends the lock before the peer is called; the service's handler takes the same
    // mutex and would otherwise wait for the test.
    std::lock_guard lock(mutex);
    peer = client_side;
    // Session, locator, block and handler. The block counts although it did not register itself,
    // since it was entered along with the locator.
    ASSERT_EQ(objects.size(), 4u);
  }
  // The service asks the locator for its block once; then the block is the
  // user interface's to serve.
  ASSERT_EQ(Call(*peer, Message(objects[oru::IServiceLocator::iid], oru::IServiceLocator::iid, 3,
                                TransportWriter().U32(IUiShutdownBlock::iid).U32(0).Take())),
            0);

  std::set<oru::iid_t> tables;
  for (const RemoteInterfaceSlots& table : RemoteCallTables()) {
    if (!table.client_serves) continue;
    tables.insert(table.iid);
    const uint64_t id = objects[table.iid];
    // The lookup above inserts 0 for an interface that is not in the map, and 0 would address a
    // root; this stops the test for a client table without a registered object.
    ASSERT_NE(id, 0u) << std::hex << table.iid;
    for (const RemoteSlotSample& sample : table.slots) {
      const oru::result_t rc = Call(*peer, Message(id, table.iid, sample.slot, sample.arguments));
      if (table.iid == oru::IServiceLocator::iid) {
        // The sample asks for an interface that does not cross, which the
        // channel answers before the locator is asked.
        EXPECT_EQ(rc, oru::eNotFound);
        EXPECT_EQ(ear.Take(), std::vector<Heard>{});
        // Leaves out the checks for a served slot, but the locator's table still goes through the
        // unknown slots below.
        continue;
      }
      EXPECT_EQ(rc, Served(sample.slot)) << std::hex << table.iid << " slot " << std::dec << sample.slot;
      EXPECT_EQ(ear.Take(), (std::vector<Heard>{{table.iid, sample.slot}}))
          << std::hex << table.iid << " slot " << std::dec << sample.slot;
    }
    // Locator and block share an id, so the slot has to be judged by the interface as well: 4 is
    // UnblockShutdown on the block, while a locator table ending at 3 must refuse it.
    for (const uint32_t slot : UnknownSlots(table)) {
      EXPECT_EQ(Call(*peer, Message(id, table.iid, slot)), kBadArguments) << std::hex << table.iid << " slot "
                                                                            << std::dec << slot;
      EXPECT_EQ(ear.Take(), std::vector<Heard>{});
    }
  }
  // The client's four tables; together with the eight of the service test they account for every
  // table in the list, whichever side serves it.
  EXPECT_EQ(tables, (std::set<oru::iid_t>{IMessageHandler::iid, ISecureDesktopSession::iid, oru::IServiceLocator::iid,
                                           IUiShutdownBlock::iid}));
  client->Close();
  service.Stop();
}

}  // namespace
}  // namespace oru_host
