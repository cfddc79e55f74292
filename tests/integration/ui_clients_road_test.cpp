// User interfaces as separate processes: the scripted ztrui.exe connects to
// the service's socket, gets its facade from the remote client factory and
// registers; killed, it is started again in its session by the crash
// manager, under the restart policy on the manual clock. Who a client is
// comes from the socket: naming another process is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/process_monitor_double.h"
#include "doubles/scripted_ui.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "ui_bridge/remote_client_factory.h"
#include "ui_bridge/ui_restart.h"
#include "win32/system/clock.h"
#include "win32/security/identity_model.h"
#include "win32/files/known_folders.h"
#include "win32/processes/processes.h"
#include "win32/processes/wts.h"
#include "win32/system/last_error.h"

namespace {

namespace fs = std::filesystem;
using oru::test::ScriptedUi;

template <class Done>
void WaitFor(Done&& done) {
  while (!done()) std::this_thread::yield();
}

// The factory the product makes, served on a socket in a data folder; the
// user interfaces run in session 2 of alice, the service's program files are
// "D:\Service PF".
class UiClientsRoadTest : public win32::test::IdentityFixture {
 protected:
  UiClientsRoadTest() : m_clock_override(clock) {
    folder = fs::temp_directory_path() / ("ztr-road-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    socket = (folder / "ui.sock").string();
    win32::ResetProcessTable();
    win32::AddSession(2, win32::MakeLocalUserIdentity(u"alice", 1001));
    win32::SetEnvironmentBlockStrings({u"Path=C:\\bin", u"ProgramFiles=C:\\Mine"});
    win32::SetKnownFolderPath(win32::FOLDERID_ProgramFiles, u"D:\\Service PF");
    win32::RegisterProcessProgram(u"ztrui.exe", [this](win32::ChildProcess&) -> win32::DWORD {
      std::lock_guard lock(mutex);
      ++started;
      changed.notify_all();
      return 0;
    });
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(IProcessMonitor::iid, &monitor);
    ui_bridge::RemoteClientFactory* made = nullptr;
    // The restart is the product's own; which file is the product's user
    // interface is told by the test.
    EXPECT_EQ(oru::CreateLocatorObject(&locator, &made, ui_bridge::ClientsCrashManager::Restarter(),
                                       ui_bridge::ClientsCrashManager::UiModuleCheck(
                                           [this](const std::u16string&) { return is_ui_module.load(); })),
              0);
    factory = oru::objptr_t<ui_bridge::RemoteClientFactory>(made);
    server.SetFactory(static_cast<services::belvok_facade::IBelvokTmUiFacadeFactory*>(factory.get()));
    EXPECT_TRUE(server.Listen(socket));
  }
  ~UiClientsRoadTest() override {
    server.Stop();
    server.SetFactory(nullptr);
    factory = nullptr;
    win32::SetKnownFolderPath(win32::FOLDERID_ProgramFiles, u"");
    win32::ResetProcessTable();
    fs::remove_all(folder);
  }

  // A user interface started by the user in session 2.
  std::unique_ptr<ScriptedUi> Launch(const char* mode = "-splash") {
    auto ui = std::make_unique<ScriptedUi>(socket, mode);
    win32::AddProcess(ui->pid(), win32::MakeLocalUserIdentity(u"alice", 1001),
                      u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", 2);
    monitor.Add({.pid = ui->pid(),
                 .image = u"C:\\P\\ztrui.exe",
                 .command_line = std::u16string(u"\"C:\\P\\ztrui.exe\" ") +
                                 std::u16string(mode, mode + std::char_traits<char>::length(mode))});
    return ui;
  }
  bool Traced(const std::string& text) const {
    const auto texts = tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != t.npos; });
  }
  // Kills the process and waits until the service has dropped its connection.
  void Die(ScriptedUi& ui) {
    const size_t before = server.ConnectionCount();
    ui.Kill();
    WaitFor([&] { return server.ConnectionCount() < before; });
  }
  void WaitStarted(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started >= count; });
  }
  int Started() {
    std::lock_guard lock(mutex);
    return started;
  }

  win32::ManualClock clock;
  fs::path folder;
  std::string socket;
  oru::test::LoadedBelvokRoot loaded;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  ui_bridge::test::ProcessMonitorDouble monitor;
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<ui_bridge::RemoteClientFactory> factory;
  oru_host::RemoteClientsServer server;
  std::atomic<bool> is_ui_module{true};
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;

 private:
  win32::ScopedClockOverride m_clock_override;
};

TEST_F(UiClientsRoadTest, AKilledUserInterfaceIsStartedAgainInItsSessionUnderThePolicy) {
  const std::u16string ui_program = ui_bridge::GetThisModuleFolder() + u"\\ztrui.exe";
  // Four deaths in a row, each within 600 s of the restart before.
  for (int death = 0; death < 4; ++death) {
    auto ui = Launch();
    ASSERT_EQ(ui->Run("ui"), "rc 0x00000000");
    ASSERT_EQ(ui->Run("register"), "rc 0x00000000");
    Die(*ui);
    if (death < 3) {
      WaitStarted(death + 1);
      EXPECT_TRUE(Traced("Restarting client  " + std::to_string(ui->pid()) + ", try number " + std::to_string(death)));
      const auto records = win32::ProcessRecords();
      ASSERT_EQ(records.size(), static_cast<size_t>(death + 1));
      EXPECT_EQ(records.back().session, 2u);
      EXPECT_EQ(records.back().command_line, u"\"" + ui_program + u"\" -hidden");
      EXPECT_NE(std::find(records.back().environment.begin(), records.back().environment.end(),
                          u"ProgramFiles=D:\\Service PF"),
                records.back().environment.end());
    }
    clock.Advance(10'000);
  }
  EXPECT_EQ(Started(), 3);
  EXPECT_TRUE(Traced("Has tried to restart 3 times. Will have to wait"));
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(27), 4u);

  // Over 600 s after the last restart a new window opens.
  clock.Advance(601'000);
  auto ui = Launch();
  ASSERT_EQ(ui->Run("ui"), "rc 0x00000000");
  Die(*ui);
  WaitStarted(4);
  EXPECT_TRUE(Traced("Restarting client  " + std::to_string(ui->pid()) + ", try number 0"));
}

TEST_F(UiClientsRoadTest, OneThatUnregisteredOrCameAfterShutdownIsNotStarted) {
  auto ui = Launch();
  ASSERT_EQ(ui->Run("ui"), "rc 0x00000000");
  ASSERT_EQ(ui->Run("unregister"), "rc 0x00000000");
  Die(*ui);
  EXPECT_EQ(server.ObjectCount(), 0u);

  auto second = Launch();
  ASSERT_EQ(second->Run("ui"), "rc 0x00000000");
  EXPECT_EQ(factory->Shutdown(), 0);
  Die(*second);
  EXPECT_TRUE(Traced("Host shutdown, not need to restart client"));

  auto late = Launch();
  EXPECT_EQ(late->Run("ui"), "rc 0x80000066");
  EXPECT_EQ(late->Run("cmdline 0"), "rc 0x00000000");
  EXPECT_EQ(late->Run("register"), "rc 0x00000000");
  EXPECT_EQ(Started(), 0);
}

TEST_F(UiClientsRoadTest, IdentityComesFromTheSocket) {
  auto ui = Launch();
  auto other = Launch();
  // Naming another process.
  EXPECT_EQ(ui->Run("ui " + std::to_string(other->pid())), "rc 0x80000045");
  ASSERT_EQ(ui->Run("ui"), "rc 0x00000000");
  // A second user interface in the session, then the first asking again.
  EXPECT_EQ(other->Run("ui"), "rc 0x80010105");
  EXPECT_TRUE(Traced("Has no restart info for pid " + std::to_string(other->pid())));
  EXPECT_EQ(ui->Run("ui"), "rc 0x80010105");
  EXPECT_TRUE(factory->crash_manager().HasRecord(ui->pid()));
  EXPECT_EQ(Started(), 0);
  Die(*other);

  Die(*ui);
  WaitStarted(1);

  // Another program is served and nothing more.
  is_ui_module = false;
  auto after = Launch();
  EXPECT_EQ(after->Run("ui"), "rc 0x00000000");
  EXPECT_FALSE(factory->crash_manager().HasRecord(after->pid()));
  Die(*after);
  EXPECT_EQ(Started(), 1);
}

TEST_F(UiClientsRoadTest, AProcessTheModelDoesNotKnowIsServedAsTheUserOfItsUid) {
  // The model keeps a user for the uid the test runs as, in session 4.
  win32::AddSession(4, win32::MakeIdentityForUid(static_cast<uint32_t>(::geteuid()), u"tester", false));
  ScriptedUi ui(socket, "-splash");
  monitor.Add({.pid = ui.pid(), .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -splash"});
  ASSERT_EQ(ui.Run("ui"), "rc 0x00000000");
  ASSERT_EQ(ui.Run("register"), "rc 0x00000000");
  win32::DWORD session = 0;
  ASSERT_TRUE(win32::ProcessIdToSessionId(ui.pid(), &session));
  EXPECT_EQ(session, 4u);
  EXPECT_TRUE(factory->crash_manager().HasRecord(ui.pid()));

  Die(ui);
  WaitStarted(1);
  const auto records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.back().session, 4u);
  // Gone from the model with its connection.
  EXPECT_FALSE(win32::ProcessIdToSessionId(ui.pid(), &session));
  EXPECT_EQ(win32::GetLastError(), 87u);
}

}  // namespace
