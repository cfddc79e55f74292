#include "ui_bridge/remote_client_factory.h"

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/public/module_entry.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "core/public/belvok_object_ops.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/process_monitor_double.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/win32_result.h"
#include "win32/system/clock.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "core/public/tm_interfaces.h"

namespace ui_bridge {
namespace {

class RemoteClientFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = oru::GetModuleObjectCount();
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
  }

  // What the product's start-up does: the factory of the class id, then a
  // new object answering the shut-down interface.
  IRemoteClientFactory* Create() {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(oruGetObjectFactory(&locator, kRemoteClientFactoryClassId, &factory), 0);
    if (factory == nullptr) return nullptr;
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(&locator, IRemoteClientFactory::iid, &object), 0);
    factory->Release();
    return static_cast<IRemoteClientFactory*>(object);
  }

  oru::test::FakeServiceLocator locator;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  int32_t baseline = 0;
};

TEST_F(RemoteClientFactoryTest, DispatchRowMakesAFactoryThatShutsDown) {
  IRemoteClientFactory* factory = Create();
  ASSERT_NE(factory, nullptr);
  auto* impl = static_cast<RemoteClientFactory*>(factory);
  EXPECT_TRUE(impl->accepting());
  EXPECT_NE(impl->session(), RemoteClientFactory::kInvalidSession);
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline + 1);

  EXPECT_EQ(factory->Shutdown(), 0);
  EXPECT_FALSE(impl->accepting());
  EXPECT_EQ(impl->session(), RemoteClientFactory::kInvalidSession);
  ASSERT_EQ(tracer.Lines().size(), 1u);
  EXPECT_EQ(tracer.Lines()[0].level, 700u);
  EXPECT_EQ(tracer.Lines()[0].text, "Shutdown remote belvok client factory");
  // A second shut-down changes nothing further.
  EXPECT_EQ(factory->Shutdown(), 0);
  EXPECT_FALSE(impl->accepting());

  factory->Release();
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(RemoteClientFactoryTest, UnknownInterfaceFreesTheObject) {
  oru::IObjectFactory* factory = nullptr;
  ASSERT_EQ(oruGetObjectFactory(&locator, kRemoteClientFactoryClassId, &factory), 0);
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(&locator, 0x12345678, &object), oru::eNoInterface);
  EXPECT_EQ(object, nullptr);
  factory->Release();
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline);
}

// The factory over a loaded root: user-interface processes 1201..1203 run
// in session 2, the tool 1300 in session 1.
class ClientFactoryTest : public win32::test::IdentityFixture {
 protected:
  ClientFactoryTest() : m_clock_override(clock) {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(IProcessMonitor::iid, &monitor);
    for (uint32_t pid : {1201u, 1202u, 1203u, 1300u}) {
      win32::AddProcess(pid, win32::MakeLocalUserIdentity(u"alice", 1001),
                        u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", pid == 1300 ? 1 : 2);
      monitor.Add({.pid = pid, .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -splash"});
    }
    RemoteClientFactory* made = nullptr;
    EXPECT_EQ(oru::CreateLocatorObject(
                  &locator, &made,
                  ClientsCrashManager::Restarter(
                      [this](oru::ITracer*, const ClientRestartInfo& record) { restarted.push_back(record); }),
                  ClientsCrashManager::UiModuleCheck([this](const std::u16string&) { return is_ui_module; })),
              0);
    factory = oru::objptr_t<RemoteClientFactory>(made);
  }
  ~ClientFactoryTest() override { factory = nullptr; }

  oru::result_t Ui(uint32_t pid, oru::objptr_t<IBelvokTmFacade>* out) {
    IBelvokTmFacade* raw = nullptr;
    const oru::result_t rc = factory->CreateUiFacade(pid, &raw);
    *out = oru::objptr_t<IBelvokTmFacade>(raw);
    return rc;
  }
  belvok::ObjectRef* ClientOf(IBelvokTmFacade* facade) {
    return static_cast<BelvokTmFacade*>(facade)->core().ClientObject();
  }
  uintptr_t PropertyOf(IBelvokTmFacade* facade, uint32_t id) {
    return reinterpret_cast<uintptr_t>(loaded.root.Objects().Property(ClientOf(facade), id));
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  win32::ManualClock clock;
  oru::test::LoadedBelvokRoot loaded;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  test::ProcessMonitorDouble monitor;
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  bool is_ui_module = true;
  std::vector<ClientRestartInfo> restarted;
  oru::objptr_t<RemoteClientFactory> factory;

 private:
  win32::ScopedClockOverride m_clock_override;
};

TEST_F(ClientFactoryTest, AnswersItsFiveInterfacesAndTheFirstForZero) {
  void* raw = nullptr;
  ASSERT_EQ(factory->QueryInterface(0, &raw), 0);
  EXPECT_EQ(raw, static_cast<services::belvok_facade::IBelvokTmUiFacadeFactory*>(factory.get()));
  static_cast<oru::IObject*>(raw)->Release();
  for (const oru::iid_t id : {0x7D3D1FEBu, 0x0EF191F5u, 0xEC6C3A30u, 0xEBB6F7B7u, 0xFE614BF3u}) {
    raw = nullptr;
    EXPECT_EQ(factory->QueryInterface(id, &raw), 0) << std::hex << id;
    if (raw != nullptr) static_cast<oru::IObject*>(raw)->Release();
  }
  raw = factory.get();
  EXPECT_EQ(factory->QueryInterface(0x12345678, &raw), oru::eNoInterface);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(ClientFactoryTest, AUserInterfaceRegistersInItsSessionAndIsRestartedWhenItDies) {
  oru::objptr_t<IBelvokTmFacade> p;
  ASSERT_EQ(Ui(1201, &p), 0);
  EXPECT_EQ(loaded.root.Objects().KindOf(ClientOf(p.get())), kClientKindUi);
  EXPECT_EQ(PropertyOf(p.get(), kPropertyClientPid), 1201u);
  EXPECT_EQ(PropertyOf(p.get(), kPropertyClientType), kClientTypeUi);
  EXPECT_EQ(PropertyOf(p.get(), kPropertyClientSession), 2u);
  EXPECT_TRUE(factory->crash_manager().HasRecord(1201));
  p = nullptr;  // the process died without unregistering
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].session_id, 2u);
  EXPECT_EQ(restarted[0].restart_command_line, u"\"C:\\P\\ztrui.exe\" -hidden");
  EXPECT_TRUE(Traced("Restarting client  1201, try number 0"));

  // One that unregistered first is never started again.
  ASSERT_EQ(Ui(1201, &p), 0);
  EXPECT_EQ(p->UnregisterClient(), 0);
  p = nullptr;
  EXPECT_EQ(restarted.size(), 1u);
  EXPECT_FALSE(factory->crash_manager().HasRecord(1201));
}

TEST_F(ClientFactoryTest, ASecondUserInterfaceInTheSessionIsRefusedAndTheFirstKept) {
  oru::objptr_t<IBelvokTmFacade> p;
  ASSERT_EQ(Ui(1201, &p), 0);
  oru::objptr_t<IBelvokTmFacade> other;
  EXPECT_EQ(static_cast<uint32_t>(Ui(1202, &other)), 0x80010105u);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(Traced("Has no restart info for pid 1202"));
  // The registered process asking again keeps its record; nothing is
  // started while it lives.
  EXPECT_EQ(static_cast<uint32_t>(Ui(1201, &other)), 0x80010105u);
  EXPECT_TRUE(factory->crash_manager().HasRecord(1201));
  EXPECT_TRUE(restarted.empty());
  p = nullptr;
  EXPECT_EQ(restarted.size(), 1u);
}

TEST_F(ClientFactoryTest, AnotherProgramGetsAFacadeOnly) {
  is_ui_module = false;
  oru::objptr_t<IBelvokTmFacade> p;
  ASSERT_EQ(Ui(1201, &p), 0);
  EXPECT_FALSE(factory->crash_manager().HasRecord(1201));
  p = nullptr;
  EXPECT_TRUE(restarted.empty());
}

TEST_F(ClientFactoryTest, AnUnknownProcessHasNoSession) {
  oru::objptr_t<IBelvokTmFacade> p;
  EXPECT_EQ(Ui(4242, &p), oru::windows::ResultFromWin32Error(87));
  EXPECT_TRUE(Traced("GetSessionIdByPid"));
}

TEST_F(ClientFactoryTest, AfterShutdownOnlyTheToolAndTheShellExtensionAreServed) {
  oru::objptr_t<IBelvokTmFacade> p;
  ASSERT_EQ(Ui(1201, &p), 0);
  EXPECT_EQ(factory->Shutdown(), 0);
  p = nullptr;
  EXPECT_TRUE(restarted.empty());
  EXPECT_TRUE(Traced("Host shutdown, not need to restart client"));
  EXPECT_EQ(static_cast<uint32_t>(Ui(1202, &p)), 0x80000066u);
  EXPECT_TRUE(Traced("UI tm facade has been shutdown"));

  const struct {
    uint8_t flag;
    uint32_t type;
  } cases[] = {{0, kClientTypeCmdLine}, {1, kClientTypeCmdLineRequest}};
  for (const auto& c : cases) {
    services::belvok_facade::CmdLineFacadeRequest request{{0, 0}, c.flag};
    IBelvokTmFacade* raw = nullptr;
    ASSERT_EQ(factory->CreateCmdLineFacade(1300, &request, &raw), 0);
    oru::objptr_t<IBelvokTmFacade> tool(raw);
    EXPECT_EQ(PropertyOf(tool.get(), kPropertyClientType), c.type);
    EXPECT_EQ(PropertyOf(tool.get(), kPropertyClientSession), ~uintptr_t{0});
    EXPECT_EQ(loaded.root.Objects().KindOf(ClientOf(tool.get())), kClientKindOther);
    EXPECT_FALSE(factory->crash_manager().HasRecord(1300));
  }
  IBelvokTmFacade* raw = nullptr;
  ASSERT_EQ(factory->CreateShellExFacade(&raw), 0);
  oru::objptr_t<IBelvokTmFacade> shell(raw);
  EXPECT_EQ(PropertyOf(shell.get(), kPropertyClientType), kClientTypeShellEx);
  EXPECT_EQ(PropertyOf(shell.get(), kPropertyClientPid), win32::GetCurrentProcessId());
}

TEST_F(ClientFactoryTest, MakesAStandaloneMessageReceiver) {
  IBelvokMessageReceiver* raw = nullptr;
  ASSERT_EQ(factory->CreateMessageReceiver(&raw), 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->Release(), 0u);
}

}  // namespace
}  // namespace ui_bridge
