// A long operation keeps the system from shutting down through the user
// interfaces as the product runs: the real ztrui.exe connects to the
// service's socket and registers its session's locator, the shutdown
// blocker asks it to block and, at the operation's end, to unblock; a user
// interface that goes meanwhile is forgotten without harm to the others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contracts/ui/ui_service_locator.h"
#include "core/lifecycle/bl_core.h"
#include "core/public/bl_core_object.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "device_modes/public/shutdown_blocker.h"
#include "doubles/core_hosts.h"
#include "doubles/scripted_ui.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"

namespace {

namespace fs = std::filesystem;
using oru::test::ScriptedUi;

template <class Done>
void WaitFor(Done&& done) {
  while (!done()) std::this_thread::yield();
}

template <class I>
oru::objptr_t<I> Ask(oru::IServiceLocator* locator, oru::clsid_t clsid) {
  oru::objptr_t<I> answer;
  EXPECT_EQ(locator->GetInterface(I::iid, clsid, answer.put_void()), 0) << std::hex << I::iid;
  return answer;
}

// The product started with its hosts, its socket served as ztr-service
// serves it; user interfaces of alice in session 2, of bob in 3, of carol
// in 4.
class ShutdownBlockRoadTest : public ::testing::Test {
 protected:
  ShutdownBlockRoadTest() : m_baseline(oru::GetModuleObjectCount()), m_clock_override(clock) {
    win32::ResetIdentityModel();
    for (const auto& [session, name] : kUsers) {
      win32::AddSession(session, win32::MakeLocalUserIdentity(name, 1000 + session));
    }
    // Short: a socket's path has little room.
    char made[] = "/tmp/ztr-blk-XXXXXX";
    EXPECT_NE(::mkdtemp(made), nullptr);
    folder = made;
    EXPECT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    EXPECT_NE(hosts.MakeCore(), nullptr);
    EXPECT_EQ(hosts.Start(), 0);
    channel.SetServiceLocator(hosts.locator.get());
    EXPECT_TRUE(channel.Listen((folder / "ui.sock").string()));
    // Answered inside the business logic only, where the long operations are.
    bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core))
        ->GetLogicInterface(IShutdownBlocker::iid, blocker.put_void());
    EXPECT_NE(blocker.get(), nullptr);
  }

  ~ShutdownBlockRoadTest() override {
    if (HasFailure()) for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    blocker.reset();
    channel.Stop();
    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
    hosts.locator->ReleaseKeptObjects();
    channel.SetServiceLocator(nullptr);
    EXPECT_EQ(oru::GetModuleObjectCount(), m_baseline);
    win32::ResetIdentityModel();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // A user interface of the session's user, its locator registered; once
  // the blocker has heard of it.
  std::unique_ptr<ScriptedUi> Connect(uint32_t session) {
    auto ui = std::make_unique<ScriptedUi>((folder / "ui.sock").string(), "-splash");
    win32::AddProcess(ui->pid(), win32::MakeLocalUserIdentity(UserOf(session), 1000 + session),
                      u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", session);
    const size_t heard = Completed("ShutdownBlocker.OnServiceLocatorRegistered");
    EXPECT_EQ(ui->Run("locator " + std::to_string(session)), "rc 0x00000000");
    WaitFor([&] { return Completed("ShutdownBlocker.OnServiceLocatorRegistered") > heard; });
    return ui;
  }

  // Kills it; returns once the blocker has heard that its locator went.
  void Die(ScriptedUi& ui) {
    const size_t heard = Completed("ShutdownBlocker.OnServiceLocatorUnregistered");
    const size_t before = channel.ConnectionCount();
    ui.Kill();
    WaitFor([&] { return channel.ConnectionCount() < before; });
    WaitFor([&] { return Completed("ShutdownBlocker.OnServiceLocatorUnregistered") > heard; });
  }

  oru::objptr_t<IShutdownBlockage> Block(ShutdownBlockReason reason) {
    oru::objptr_t<IShutdownBlockage> blockage;
    EXPECT_EQ(blocker->Block(blockage.put(), reason), 0);
    return blockage;
  }

  // The blocker's pipeline tasks of that name that ran to their end.
  size_t Completed(const std::string& task) const {
    const std::vector<std::string> lines = hosts.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("[" + task + "]") != std::string::npos && line.ends_with("Completed");
    }));
  }

  static std::u16string UserOf(uint32_t session) {
    for (const auto& [id, name] : kUsers) {
      if (id == session) return name;
    }
    return u"nobody";
  }

  static constexpr std::pair<uint32_t, const char16_t*> kUsers[] = {{2, u"alice"}, {3, u"bob"}, {4, u"carol"}};

  win32::ManualClock clock;
  fs::path folder;
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru_host::RemoteClientsServer channel;
  oru::objptr_t<IShutdownBlocker> blocker;

 private:
  const int32_t m_baseline;
  win32::ScopedClockOverride m_clock_override;
};

TEST_F(ShutdownBlockRoadTest, ALongOperationBlocksThroughTheConnectedUserInterfaceUntilItEnds) {
  auto ui = Connect(2);
  // Its own session only: the registry knows the caller from the socket.
  EXPECT_EQ(ui->Run("locator 3"), "rc 0x80000045");

  auto operation = Block(ShutdownBlockReason::UpdateProduct);
  EXPECT_EQ(ui->NextCall(), "BlockShutdown 0");
  // One coming while blocked is asked at once with the current reason.
  auto late = Connect(3);
  EXPECT_EQ(late->NextCall(), "BlockShutdown 0");

  // A newer block re-sends its reason; released, the older one's again.
  auto upgrade = Block(ShutdownBlockReason::TotalForceUpgrade);
  EXPECT_EQ(ui->NextCall(), "BlockShutdown 1");
  EXPECT_EQ(late->NextCall(), "BlockShutdown 1");
  upgrade.reset();
  EXPECT_EQ(ui->NextCall(), "BlockShutdown 0");
  EXPECT_EQ(late->NextCall(), "BlockShutdown 0");

  operation.reset();
  EXPECT_EQ(ui->NextCall(), "UnblockShutdown");
  EXPECT_EQ(late->NextCall(), "UnblockShutdown");
  EXPECT_EQ(hosts.CountContaining("Failed to block system shutdown"), 0u);
  EXPECT_EQ(hosts.CountContaining("Failed to unblock system shutdown"), 0u);

  // Unregistered, a session is not asked by the next operation.
  EXPECT_EQ(ui->Run("unlocator 2"), "rc 0x00000000");
  EXPECT_EQ(ui->Run("unlocator 2"), "rc 0x8000004c");
  EXPECT_EQ(late->Run("shutdown-answer 80004005"), "rc 0x00000000");
  auto disinfection = Block(ShutdownBlockReason::ActiveDisinfection);
  EXPECT_EQ(late->NextCall(), "BlockShutdown 2");
  disinfection.reset();
  EXPECT_EQ(late->NextCall(), "UnblockShutdown");
  // A refusal is the user interface's to report: traced, nothing more.
  EXPECT_EQ(hosts.CountContaining("Failed to block system shutdown"), 1u);
  // Traced once the answer is back, after the user interface wrote its line.
  WaitFor([&] { return hosts.CountContaining("Failed to unblock system shutdown") > 0; });
  EXPECT_EQ(hosts.CountContaining("Failed to unblock system shutdown"), 1u);
  EXPECT_EQ(ui->Run("shutdown-answer 0"), "rc 0x00000000");
  EXPECT_TRUE(ui->TakeReadCalls().empty()) << "never asked after it unregistered";
}

TEST_F(ShutdownBlockRoadTest, AUserInterfaceGoneMeanwhileIsForgottenWithoutHarmToTheOthers) {
  auto gone = Connect(2);
  auto stays = Connect(3);
  auto operation = Block(ShutdownBlockReason::UpdateProduct);
  EXPECT_EQ(gone->NextCall(), "BlockShutdown 0");
  EXPECT_EQ(stays->NextCall(), "BlockShutdown 0");

  Die(*gone);
  // Its connection took its locator back from the registry.
  const auto registry = Ask<IUiServiceLocator>(hosts.locator.get(), kUiServiceLocatorRegistryClassId);
  oru::objptr_t<oru::IServiceLocator> left;
  EXPECT_EQ(registry->GetServiceLocator(GuiId::FromSession(2), left.put()), oru::eNotFound);

  operation.reset();
  EXPECT_EQ(stays->NextCall(), "UnblockShutdown");
  EXPECT_EQ(hosts.CountContaining("Failed to unblock system shutdown"), 0u) << "the gone one is not asked";

  // The next operation reaches who is there now.
  auto newcomer = Connect(4);
  auto next = Block(ShutdownBlockReason::TotalForceUpgrade);
  EXPECT_EQ(stays->NextCall(), "BlockShutdown 1");
  EXPECT_EQ(newcomer->NextCall(), "BlockShutdown 1");

  // A user interface that dies while blocked, the unblock not yet heard of.
  newcomer->Kill();
  next.reset();
  EXPECT_EQ(stays->NextCall(), "UnblockShutdown");
  EXPECT_LE(hosts.CountContaining("Failed to unblock system shutdown"), 1u);
}

TEST_F(ShutdownBlockRoadTest, AClosingConnectionLeavesTheSessionsNewerUserInterfaceRegistered) {
  auto first = Connect(2);
  auto second = Connect(2);  // in the first one's place
  const size_t before = channel.ConnectionCount();
  first->Kill();
  WaitFor([&] { return channel.ConnectionCount() < before; });
  const auto registry = Ask<IUiServiceLocator>(hosts.locator.get(), kUiServiceLocatorRegistryClassId);
  oru::objptr_t<oru::IServiceLocator> kept;
  EXPECT_EQ(registry->GetServiceLocator(GuiId::FromSession(2), kept.put()), 0);
  kept.reset();

  auto operation = Block(ShutdownBlockReason::UpdateProduct);
  EXPECT_EQ(second->NextCall(), "BlockShutdown 0");
  operation.reset();
  EXPECT_EQ(second->NextCall(), "UnblockShutdown");
  EXPECT_EQ(hosts.CountContaining("Unregistering service locator for ui session 2"), 0u);
}

}  // namespace
