#include "ui_bridge/clients_crash_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/memory_tracer.h"
#include "doubles/process_monitor_double.h"
#include "core/public/self_defence_control.h"
#include "runtime/object_impl.h"
#include "runtime/win32_result.h"
#include "win32/system/clock.h"
#include "win32/security/identity_model.h"

namespace ui_bridge {
namespace {

class SelfDefenceDouble final : public oru::UncountedObjectImpl<ISelfDefenceControl> {
 public:
  oru::result_t Reserved3() override { return oru::eNotSupported; }
  oru::result_t Reserved4() override { return oru::eNotSupported; }
  oru::result_t Reserved5() override { return oru::eNotSupported; }
  oru::result_t Reserved6() override { return oru::eNotSupported; }
  oru::result_t Reserved7() override { return oru::eNotSupported; }
  oru::result_t Reserved8() override { return oru::eNotSupported; }
  oru::result_t RegisterInvisibleProcess(uint32_t pid) override {
    hidden.push_back(pid);
    return oru::eUnexpected;  // ignored
  }
  oru::result_t SetProcessesProtection(const uint32_t*, uint32_t, bool) override { return oru::eNotSupported; }
  oru::result_t IsAvailable() override { return available; }
  oru::result_t IsFileProtected(const char16_t*) override { return 1; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t ReloadProtectionSettings(bool, bool*) override { return oru::eNotImplemented; }

  oru::result_t available = 0;
  std::vector<uint32_t> hidden;
};

class ClientsCrashManagerTest : public win32::test::IdentityFixture {
 protected:
  ClientsCrashManagerTest() : m_clock_override(clock) {
    locator.Provide(IProcessMonitor::iid, &monitor);
    for (uint32_t pid : {1201u, 1202u, 1203u}) {
      win32::AddProcess(pid, win32::MakeLocalUserIdentity(u"alice", 1001),
                        u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", 2);
      monitor.Add({.pid = pid, .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -splash"});
    }
  }

  bool Traced(const std::string& text) const {
    for (const auto& line : tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  win32::ManualClock clock;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  test::ProcessMonitorDouble monitor;
  std::vector<ClientRestartInfo> restarted;
  // The model's image paths stand for the product's user interface unless
  // a test says otherwise.
  bool is_ui_module = true;
  ClientsCrashManager manager{&tracer, &locator,
                              [this](oru::ITracer*, const ClientRestartInfo& record) { restarted.push_back(record); },
                              [this](const std::u16string&) { return is_ui_module; }};

 private:
  win32::ScopedClockOverride m_clock_override;
};

TEST_F(ClientsCrashManagerTest, ADeadUserInterfaceIsStartedAgainHiddenInItsSession) {
  ASSERT_EQ(manager.RegisterUiClient(1201, 2), 0);
  EXPECT_TRUE(Traced("Session info: pid 1201; process [C:\\P\\ztrui.exe]; sessionId = 2]"));
  // A second user interface in the same session, and the same process again.
  EXPECT_EQ(static_cast<uint32_t>(manager.RegisterUiClient(1202, 2)), 0x80010105u);
  EXPECT_EQ(static_cast<uint32_t>(manager.RegisterUiClient(1201, 2)), 0x80010105u);
  EXPECT_TRUE(Traced("Already has client 1201in session 2"));
  EXPECT_TRUE(manager.HasRecord(1201));
  manager.OnClientDisconnected(1202, 2, true);
  EXPECT_TRUE(Traced("Has no restart info for pid 1202"));
  EXPECT_TRUE(restarted.empty());

  manager.OnClientDisconnected(1201, 2, true);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].session_id, 2u);
  EXPECT_EQ(restarted[0].path, u"C:\\P\\ztrui.exe");
  EXPECT_EQ(restarted[0].restart_command_line, u"\"C:\\P\\ztrui.exe\" -hidden");
  EXPECT_TRUE(Traced("UI client disconnected unexpectedly: pid 1201, session 2"));
  EXPECT_TRUE(Traced("Restarting client  1201, try number 0"));
  EXPECT_FALSE(manager.HasRecord(1201));
}

TEST_F(ClientsCrashManagerTest, AUserInterfaceThatUnregisteredIsNeverRestarted) {
  ASSERT_EQ(manager.RegisterUiClient(1201, 2), 0);
  manager.OnClientDisconnected(1201, 2, false);
  manager.OnClientDisconnected(1201, 2, true);
  EXPECT_TRUE(restarted.empty());
  EXPECT_TRUE(Traced("Has no restart info for pid 1201"));
}

TEST_F(ClientsCrashManagerTest, ThreeRestartsInAWindowOfSixHundredSeconds) {
  struct Step {
    uint64_t advance_ms;
    bool restarts;
    const char* trace;
  };
  const Step steps[] = {
      {0, true, "try number 0"},
      {1000, true, "try number 1"},
      {1000, true, "try number 2"},
      {1000, false, "Has tried to restart 3 times. Will have to wait"},
      {600'001, true, "try number 0"},
  };
  size_t expected = 0;
  for (const Step& step : steps) {
    clock.Advance(step.advance_ms);
    tracer.ClearRecords();
    ASSERT_EQ(manager.RegisterUiClient(1201, 2), 0);
    manager.OnClientDisconnected(1201, 2, true);
    if (step.restarts) ++expected;
    EXPECT_EQ(restarted.size(), expected) << step.trace;
    EXPECT_TRUE(Traced(step.trace)) << step.trace;
  }
}

TEST_F(ClientsCrashManagerTest, NothingIsRestartedAfterShutdown) {
  ASSERT_EQ(manager.RegisterUiClient(1201, 2), 0);
  manager.Shutdown();
  manager.OnClientDisconnected(1201, 2, true);
  EXPECT_TRUE(restarted.empty());
  EXPECT_TRUE(Traced("Host shutdown, not need to restart client"));
  EXPECT_FALSE(manager.HasRecord(1201));
}

TEST_F(ClientsCrashManagerTest, RegistrationFailures) {
  // An unknown process.
  EXPECT_EQ(manager.RegisterUiClient(4999, 2), oru::windows::ResultFromWin32Error(87));
  // Its image cannot be read.
  {
    win32::ScopedCallFailure failure("GetModuleFileNameExW", 5);
    EXPECT_EQ(manager.RegisterUiClient(1201, 2), oru::windows::ResultFromWin32Error(5));
  }
  EXPECT_TRUE(Traced("win32_utils::GetModuleFileNameA(process, 0, path)"));
  // Neither the monitor nor the task manager give a command line.
  locator.Provide(IProcessMonitor::iid, nullptr);
  EXPECT_LT(manager.RegisterUiClient(1201, 2), 0);
  EXPECT_FALSE(manager.HasRecord(1201));
}

// Only the product's own user interface is kept for a restart and hidden,
// and hidden only while the self-defence control is available.
TEST_F(ClientsCrashManagerTest, OnlyTheProductsUserInterfaceIsRecordedAndHidden) {
  SelfDefenceDouble defence;
  locator.Provide(ISelfDefenceControl::iid, &defence);
  struct Case {
    const char* name;
    bool is_ui;
    oru::result_t available;
    bool recorded;
    bool hidden;
  };
  const Case cases[] = {{"the user interface", true, 0, true, true},
                        {"the user interface, no self-defence", true, oru::eNotSupported, true, false},
                        {"another program", false, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    is_ui_module = c.is_ui;
    defence.available = c.available;
    defence.hidden.clear();
    tracer.ClearRecords();
    EXPECT_EQ(manager.RegisterUiClient(1201, 2), 0);
    EXPECT_TRUE(Traced(std::string("isUiModule = ") + (c.is_ui ? "yes" : "no")));
    EXPECT_EQ(manager.HasRecord(1201), c.recorded);
    EXPECT_EQ(defence.hidden, c.hidden ? std::vector<uint32_t>{1201} : std::vector<uint32_t>{});
    manager.OnClientDisconnected(1201, 2, false);
  }
  // Another program that goes is not started again.
  manager.RegisterUiClient(1201, 2);
  manager.OnClientDisconnected(1201, 2, true);
  EXPECT_TRUE(restarted.empty());
}

TEST_F(ClientsCrashManagerTest, TheUserInterfaceIsKnownByItsFileNotItsName) {
  EXPECT_FALSE(IsUiModule(u""));
  EXPECT_FALSE(IsUiModule(u"C:\\P\\ztrui.exe")) << "a file that is not there";
}

}  // namespace
}  // namespace ui_bridge
