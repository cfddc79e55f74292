// A user interface's settings change on the secure desktop, end to end: the
// scripted ztrui.exe of session 2 sets the profile "Product" through its
// facade; the facade asks the real security controller, which asks the real
// secure-desktop controller, whose host program in the user's session
// answers. The product extension approves nothing without confirmation, as
// with the settings password protection on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "belvok_host/profile_table.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/process_monitor_double.h"
#include "doubles/scripted_ui.h"
#include "doubles/secure_desktop_fixture.h"
#include "oru_host/storage/compatibility_settings.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "security/public/security_controller.h"
#include "ui_bridge/remote_client_factory.h"
#include "ui_bridge/ui_restart.h"

namespace halcor_common::secure_desktop::test {
namespace {

namespace fs = std::filesystem;

// The locator, the launcher and Make come from the base fixture, so they exist before this
// constructor runs and outlive the members declared here.
class SecurityControllerRoadTest : public SecureDesktopFixture {
 protected:
  SecurityControllerRoadTest() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder. Removing the folder first clears what an earlier process with the same id may have
    // left, a stale socket included.
    folder = fs::temp_directory_path() / ("ztr-sc-road-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    socket = (folder / "ui.sock").string();

    belvok_host::TaskProfile product;
    product.name = "Product";
    product.number3 = 1;
    loaded.root.Profiles().Add(product);

    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(IBelvokBridge::iid, bridge.get());
    locator.Provide(IProcessMonitor::iid, &monitor);
    locator.Provide(rcn_settings_compatibility::ICompatibilitySettingsProvider::iid, compatibility.get());
    locator.Provide(ISecureDesktopLauncher::iid, launcher.get());
    // The controller is made after the services above are in the locator, because its creation
    // fails without the compatibility provider. It is then published itself, so that the facade
    // can find it.
    Make(kSecurityControllerClassId, ISecurityController::iid, controller.put_void());
    locator.Provide(ISecurityController::iid, controller.get());

    ui_bridge::RemoteClientFactory* made = nullptr;
    // This module check accepts any path, so the scripted process can stand in for the user
    // interface.
    EXPECT_EQ(oru::CreateLocatorObject(&locator, &made, ui_bridge::ClientsCrashManager::Restarter(),
                                       ui_bridge::ClientsCrashManager::UiModuleCheck(
                                           [](const std::u16string&) { return true; })),
              0);
    factory = oru::objptr_t<ui_bridge::RemoteClientFactory>(made);
    server.SetFactory(static_cast<services::belvok_facade::IBelvokTmUiFacadeFactory*>(factory.get()));
    EXPECT_TRUE(server.Listen(socket));
  }
  // Teardown runs against the flow of calls. The server stops first, so no client request arrives
  // while services are withdrawn. The locator outlives this class's members, so its entries for
  // them are cleared before they are destroyed.
  ~SecurityControllerRoadTest() override {
    server.Stop();
    server.SetFactory(nullptr);
    factory = nullptr;
    const oru::iid_t ids[] = {ISecurityController::iid, ISecureDesktopLauncher::iid,
                              rcn_settings_compatibility::ICompatibilitySettingsProvider::iid, IProcessMonitor::iid,
                              IBelvokBridge::iid, IMetaInfoProvider::iid};
    for (const oru::iid_t id : ids) locator.Provide(id, nullptr);
    controller.reset();
    fs::remove_all(folder);
  }

  // The user interface alice starts in session 2, with its facade.
  std::unique_ptr<oru::test::ScriptedUi> Launch() {
    // The process has to start first, because its real pid is the key for both registrations
    // below. Session 2 given here is the session in which the refusal test expects the host
    // program.
    auto ui = std::make_unique<oru::test::ScriptedUi>(socket, "-splash");
    win32::AddProcess(ui->pid(), win32::MakeLocalUserIdentity(u"alice", 1001),
                      u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", 2);
    monitor.Add({.pid = ui->pid(), .image = u"C:\\P\\ztrui.exe", .command_line = u"\"C:\\P\\ztrui.exe\" -splash"});
    EXPECT_EQ(ui->Run("ui"), "rc 0x00000000");
    return ui;
  }

  // Slot 3 of the task manager is the operation that writes a profile's settings, so this counts
  // changes that got past the confirmation.
  size_t SetProfileCalls() { return loaded.root.TaskManagerObject().CallCount(3); }

  fs::path folder;
  std::string socket;
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeMetaInfoProvider meta;
  ui_bridge::test::ProcessMonitorDouble monitor;
  // Members are initialised in declaration order, so the bridge has to stay below the loaded root
  // it is built from.
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<oru_host::CompatibilitySettingsProvider> compatibility =
      oru_host::CompatibilitySettingsProvider::Create();
  oru::objptr_t<ISecurityController> controller;
  oru::objptr_t<ui_bridge::RemoteClientFactory> factory;
  oru_host::RemoteClientsServer server;
};

TEST_F(SecurityControllerRoadTest, ARefusalOnTheSecureDesktopKeepsTheSettings) {
  // The first argument is the verdict the host program gives: 0 here ends as "approved = 0", 1 in
  // the next test as "approved = 1".
  win32::SetEnvironmentBlockStrings(HostScript(0, 0));
  auto ui = Launch();
  EXPECT_EQ(ui->Run("setprofile Product"), "rc 0x80000066");
  EXPECT_EQ(SetProfileCalls(), 0u);
  EXPECT_EQ(Starts(), 1u) << "one host program in the user's session";
  EXPECT_EQ(win32::ProcessRecords().front().session, 2u);
  EXPECT_TRUE(Traced("by profile name: profile = Product  tmp = 0  isControlled = 1  notControlled = 0"));
  EXPECT_TRUE(Traced("checking result: approved = 0"));
}

TEST_F(SecurityControllerRoadTest, AnApprovalOnTheSecureDesktopSetsTheProfileOnce) {
  win32::SetEnvironmentBlockStrings(HostScript(1, 0));
  auto ui = Launch();
  // Just the absence of the refusal code is checked here. The proof that the change went through
  // is the single write counted below.
  EXPECT_NE(ui->Run("setprofile Product"), "rc 0x80000066");
  EXPECT_EQ(SetProfileCalls(), 1u);
  EXPECT_EQ(Starts(), 1u);
  EXPECT_TRUE(Traced("checking result: approved = 1"));
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
