/*
 * Runs the client and server ends of the socket channel against each other inside one process,
 * with a real factory and a loaded root behind the server. A call goes from the connection over
 * the socket to the factory, which makes a facade whose work lands in the root's task manager
 * object. Messages take the way back: the root delivers them to the client object, and they come
 * out at the handler the test registered. When a connection ends, the crash manager's restart
 * callback passes its record to the test under the fixture's mutex.
 */
#include "oru_host/ui_transport/remote_clients_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/process_monitor_double.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"
#include "runtime/win32_result.h"
#include "ui_bridge/belvok_tm_facade.h"
#include "ui_bridge/remote_client_factory.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

namespace fs = std::filesystem;
using ui_bridge::ClientRestartInfo;
using ui_bridge::ClientsCrashManager;
using ui_bridge::RemoteClientFactory;

// A client's handler: counts what reaches it and decides.
class Handler final : public oru::UncountedObjectImpl<IMessageHandler> {
 public:
  oru::result_t OnMessage(uint32_t message_class, uint32_t message_id, int64_t, oru::vector_t<uint8_t>* parameter,
                          uint8_t* decided) override {
    // The tests read heard under this same lock, because a message that comes in over the
    // connection need not arrive on the test's own thread.
    std::lock_guard lock(mutex);
    heard.push_back({message_class, message_id, parameter->size()});
    *decided = 1;
    return 0;
  }
  struct Heard {
    uint32_t message_class;
    uint32_t message_id;
    uint32_t parameter_size;
  };
  std::mutex mutex;
  std::vector<Heard> heard;

 protected:
  // The handler is a member of the fixture, so its life ends with the fixture and there is nothing
  // to delete here.
  void DeleteThis() override {}
};

// The real factory over a loaded root, served on a socket to this process:
// the peer is this process, which the model knows; the tool 1300 runs in
// session 1.
class RemoteClientsChannelTest : public win32::test::IdentityFixture {
 protected:
  RemoteClientsChannelTest() : m_clock_override(clock) {
    // The process id and the test's name keep test processes that run side by side apart. A folder
    // left by an earlier process with the same id is removed before the new one is made.
    folder = fs::temp_directory_path() / ("ztr-channel-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    baseline = oru::GetModuleObjectCount();
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(IProcessMonitor::iid, &monitor);
    self = static_cast<uint32_t>(::getpid());
    // 1300 is a process the model knows, so a facade refused for it is refused for the mismatch
    // with the caller and not because the process is unknown.
    win32::AddProcess(1300, win32::MakeLocalUserIdentity(u"alice", 1001), u"\\Device\\HarddiskVolume1\\P\\ztr.exe", 1);
    // The restart test starts from this command line: it expects the same program with -splash
    // replaced by -hidden.
    monitor.Add({.pid = self, .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -splash"});
    RemoteClientFactory* made = nullptr;
    // The first callback stores the record instead of starting a process, and wakes a test waiting
    // on changed. The second accepts every string it is given, so a restart does not hang on a
    // program file being present.
    EXPECT_EQ(oru::CreateLocatorObject(&locator, &made,
                                       ClientsCrashManager::Restarter(
                                           [this](oru::ITracer*, const ClientRestartInfo& record) {
                                             std::lock_guard lock(mutex);
                                             restarted.push_back(record);
                                             changed.notify_all();
                                           }),
                                       ClientsCrashManager::UiModuleCheck([](const std::u16string&) { return true; })),
              0);
    // Takes over the reference that CreateLocatorObject handed out through made, so no extra
    // Release is needed.
    factory = oru::objptr_t<RemoteClientFactory>(made);
    // The factory is in place before Listen, so the first connection already finds it.
    server.SetFactory(static_cast<services::belvok_facade::IBelvokTmUiFacadeFactory*>(factory.get()));
    EXPECT_TRUE(server.Listen((folder / "ui.sock").string()));
    client = RemoteClientsConnection::Connect((folder / "ui.sock").string());
    EXPECT_NE(client, nullptr);
  }
  // The order goes from the outside in: the client lets go of its connection, the server stops,
  // and the server forgets the factory before the fixture drops its own reference. The folder goes
  // last because the socket lies in it.
  ~RemoteClientsChannelTest() override {
    client = nullptr;
    server.Stop();
    server.SetFactory(nullptr);
    factory = nullptr;
    fs::remove_all(folder);
  }

  // Matches a part of a traced text, so a caller can leave out what comes before or after it.
  bool Traced(const std::string& text) const {
    const auto texts = tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != t.npos; });
  }
  // The server side of a facade: the one client object it made.
  belvok::ObjectRef* LastClientObject() {
    const auto receivers = loaded.root.Objects().Receivers();
    // The newest receiver is the last one. The empty case is answered first because back() on an
    // empty list is undefined.
    return receivers.empty() ? nullptr : receivers.back();
  }

  win32::ManualClock clock;
  fs::path folder;
  oru::test::LoadedBelvokRoot loaded;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  ui_bridge::test::ProcessMonitorDouble monitor;
  // Built from loaded, which therefore has to stay declared above it.
  oru::objptr_t<BelvokBridge> bridge = BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<RemoteClientFactory> factory;
  RemoteClientsServer server;
  Handler handler;  // outlives the connection that holds it
  std::shared_ptr<RemoteClientsConnection> client;
  uint32_t self = 0;
  int32_t baseline = 0;
  // Guards restarted, which the restart callback fills and the tests read; changed is notified
  // after each addition.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ClientRestartInfo> restarted;

 private:
  // Takes clock in the constructor, so clock must be declared earlier; that order also means the
  // override ends before the clock is destroyed.
  win32::ScopedClockOverride m_clock_override;
};

TEST_F(RemoteClientsChannelTest, TheRootServesTheFactoriesOnly) {
  const struct {
    uint32_t interface;
    uint32_t expected;
  } cases[] = {
      {kShellServiceIid, 0x80000045},  // in-module callers only
      {oru::IShutdown::iid, 0x80000001},
      {0x12345678, 0x80000001},
  };
  for (const auto& c : cases) {
    // The codes have their top bit set, so both sides are compared as unsigned numbers.
    EXPECT_EQ(static_cast<uint32_t>(client->CallRoot(c.interface, 3)), c.expected) << std::hex << c.interface;
  }
  // One of the refused calls asked for IShutdown, so the factory must still be accepting
  // afterwards.
  EXPECT_TRUE(factory->accepting());
}

TEST_F(RemoteClientsChannelTest, AClientNamingAnotherProcessIsRefused) {
  IBelvokTmFacade* facade = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(client->CreateUiFacade(1300, &facade)), 0x80000045u);
  EXPECT_EQ(facade, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(client->CreateCmdLineFacade(1300, 0, &facade)), 0x80000045u);
  EXPECT_EQ(facade, nullptr);
  // The trace names both sides: the pid the client claimed and the pid found for the caller.
  EXPECT_TRUE(Traced("Refused facade for pid 1300: the caller is pid " + std::to_string(self)));
  // A refusal leaves nothing behind, neither a crash record for the claimed process nor an object
  // held for the connection.
  EXPECT_FALSE(factory->crash_manager().HasRecord(1300));
  EXPECT_EQ(server.ObjectCount(), 0u);
}

TEST_F(RemoteClientsChannelTest, AFacadeWorksOverTheSocketAndItsHandlersAreCalledBack) {
  IBelvokTmFacade* raw = nullptr;
  ASSERT_EQ(client->CreateCmdLineFacade(self, 1, &raw), 0);
  oru::objptr_t<IBelvokTmFacade> facade(raw);
  belvok::ObjectRef* object = LastClientObject();
  ASSERT_NE(object, nullptr);
  // The property holds the number itself in a pointer-sized value, so it is converted back and not
  // dereferenced.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.root.Objects().Property(object, ui_bridge::kPropertyClientPid)), self);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.root.Objects().Property(object, ui_bridge::kPropertyClientType)),
            ui_bridge::kClientTypeCmdLineRequest);

  EXPECT_EQ(facade->RegisterClient(), 0);
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(27), 1u);
  // The release class is never sent for a client.
  TmBlob empty;
  EXPECT_EQ(static_cast<uint32_t>(facade->SysSendMessage(0xA4094CA0, 0x3E82504E, &empty)), 0x80000066u);

  EXPECT_EQ(facade->RegisterHandler(0, 0x5000, &handler), 0);
  // The same class is refused a second time even though the handler is the same one.
  EXPECT_EQ(static_cast<uint32_t>(facade->RegisterHandler(0, 0x5000, &handler)), 0x80010105u);
  uint32_t length = 0;
  // No payload is given, yet the handler still receives a vector, of size 0, whose size it can
  // read without a check.
  EXPECT_EQ(loaded.root.Deliver(object, 0x5000, 0x77, nullptr, nullptr, nullptr, nullptr, &length), 1);
  {
    // The block ends the lock before the next remote call, so a message coming in meanwhile could
    // not get stuck on it.
    std::lock_guard lock(handler.mutex);
    ASSERT_EQ(handler.heard.size(), 1u);
    EXPECT_EQ(handler.heard[0].message_id, 0x77u);
    EXPECT_EQ(handler.heard[0].parameter_size, 0u);
  }
  EXPECT_EQ(facade->UnregisterHandler(0x5000, &handler), 0);
  EXPECT_EQ(static_cast<uint32_t>(facade->UnregisterHandler(0x5000, &handler)), 0x8000004Cu);
  // Framework pointers do not cross.
  uint32_t value = 7;
  EXPECT_EQ(static_cast<uint32_t>(facade->ReadObjectProperty(nullptr, 0, &value)), 0x80000045u);

  EXPECT_EQ(server.ObjectCount(), 1u);
  facade = nullptr;
  // The count is read straight after the release, so letting go of the proxy must have removed the
  // server's object by the time it returns.
  EXPECT_EQ(server.ObjectCount(), 0u);
  // This test makes no UnregisterClient call, yet by the time the facade is gone call 28 has been
  // made once.
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(28), 1u);
}

TEST_F(RemoteClientsChannelTest, TaskManagerHandlersKeepTheirRulesOverTheSocket) {
  IBelvokTmFacade* raw = nullptr;
  ASSERT_EQ(client->CreateCmdLineFacade(self, 0, &raw), 0);
  oru::objptr_t<IBelvokTmFacade> facade(raw);
  EXPECT_EQ(facade->RegisterHandler(0, 0x6001, &handler), 0);
  oru::vector_t<TmHandlerPair> pairs;
  pairs.push_back({0, 0x6002});
  pairs.push_back({1, 0x6001});
  // One class of the list is taken: none of them is registered.
  EXPECT_EQ(static_cast<uint32_t>(facade->AddTmHandlers(pairs, &handler)), 0x80010105u);
  // 0x6002 was also in the refused list, next to the taken 0x6001. That it can be added now shows
  // the refusal left no half of that list registered.
  oru::vector_t<TmHandlerPair> fresh;
  fresh.push_back({0, 0x6002});
  fresh.push_back({1, 0x6003});
  EXPECT_EQ(facade->AddTmHandlers(fresh, &handler), 0);
  EXPECT_EQ(static_cast<uint32_t>(facade->RegisterTmHandler(0, 0x6003, &handler)), 0x80010105u);
  // 0x6002 is registered and 0x6004 is not, so the whole list is refused. 0x6002 has to stay
  // registered, or removing fresh below would fail as well.
  oru::vector_t<TmHandlerPair> lacking;
  lacking.push_back({0, 0x6002});
  lacking.push_back({0, 0x6004});
  EXPECT_EQ(static_cast<uint32_t>(facade->RemoveTmHandlers(lacking, &handler)), 0x8000004Cu);
  EXPECT_EQ(facade->RemoveTmHandlers(fresh, &handler), 0);
  // Two lists were added and two removed, one of each refused, and both counts still stand at 1.
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(70), 1u);
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(72), 1u);
}

TEST_F(RemoteClientsChannelTest, AStandaloneReceiverIsServedAsAReceiverOnly) {
  IBelvokMessageReceiver* raw = nullptr;
  ASSERT_EQ(client->CreateMessageReceiver(&raw), 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->RegisterHandler(0, 0x7001, &handler), 0);
  EXPECT_EQ(raw->UnregisterHandler(0x7001, &handler), 0);
  EXPECT_EQ(server.ObjectCount(), 1u);
  // Released by hand, not by a smart pointer, so that the count can be checked right before and
  // right after.
  raw->Release();
  EXPECT_EQ(server.ObjectCount(), 0u);
}

TEST_F(RemoteClientsChannelTest, AUserInterfaceWhoseConnectionEndsIsRestartedUnlessItUnregistered) {
  IBelvokTmFacade* raw = nullptr;
  ASSERT_EQ(client->CreateUiFacade(self, &raw), 0);
  EXPECT_TRUE(factory->crash_manager().HasRecord(self));
  // The process dies: its connection ends with the facade still held.
  client->Close();
  {
    std::unique_lock lock(mutex);
    // The condition is tested under the lock before waiting, so a restart recorded before this
    // point is not missed.
    changed.wait(lock, [&] { return !restarted.empty(); });
    EXPECT_EQ(restarted[0].restart_command_line, u"\"C:\\P\\ztrui.exe\" -hidden");
  }
  // The two spaces after "client" are part of the traced text and must match.
  EXPECT_TRUE(Traced("Restarting client  " + std::to_string(self) + ", try number 0"));
  raw->Release();  // the proxy's release finds the connection gone
  EXPECT_EQ(server.ObjectCount(), 0u);

  // One that unregistered first is not started again.
  auto second = RemoteClientsConnection::Connect((folder / "ui.sock").string());
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->CreateUiFacade(self, &raw), 0);
  // Unregistering removes the crash record, so the close that follows finds nothing to restart for
  // this pid.
  EXPECT_EQ(raw->UnregisterClient(), 0);
  EXPECT_FALSE(factory->crash_manager().HasRecord(self));
  second->Close();
  raw->Release();
  server.Stop();  // every connection's objects are gone once it returns
  EXPECT_EQ(server.ObjectCount(), 0u);
  std::lock_guard lock(mutex);
  // Still the single restart from the first half of the test.
  EXPECT_EQ(restarted.size(), 1u);
}

}  // namespace
}  // namespace oru_host
