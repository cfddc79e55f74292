#include "edition/shell_service_facade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/logic_test_core.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "security/public/password_protection.h"
#include "security/public/secure_desktop.h"
#include "ui_bridge/public/exit.h"
#include "win32/clock.h"

namespace edition {
namespace {

using halcor_common::authentication::IPasswordHandler;

constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000045);

class PasswordHandlerDouble final : public oru::UncountedObjectImpl<IPasswordHandler> {
 public:
  oru::result_t CheckPermission(IAuthenticationToken* token, int32_t reason) override {
    std::lock_guard lock(m_mutex);
    reasons.push_back(reason);
    return answer;
  }
  std::atomic<oru::result_t> answer{0};
  std::vector<int32_t> reasons;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class SessionsDouble final : public oru::UncountedObjectImpl<product_platform::IUiSessionsProvider> {
 public:
  oru::result_t GetUiSessions(oru::types::vector_t<UiSessionInfo>* sessions) override {
    if (connected.load()) sessions->push_back(UiSessionInfo{});
    std::lock_guard lock(m_mutex);
    ++asked;
    m_asked.notify_all();
    return oru::sOk;
  }
  // Blocks until the sessions were asked `count` times.
  void AwaitAsked(int count) {
    std::unique_lock lock(m_mutex);
    m_asked.wait(lock, [&] { return asked.load() >= count; });
  }
  std::atomic<bool> connected{false};
  std::atomic<int> asked{0};

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_asked;
};

class ExitDouble final : public oru::UncountedObjectImpl<IExitFacade> {
 public:
  oru::result_t Exit(const uint32_t* reason) override {
    reasons.push_back(*reason);
    return oru::sOk;
  }
  oru::result_t SecureExit() override { return oru::eNotImplemented; }
  std::vector<uint32_t> reasons;

 protected:
  void DeleteThis() override {}
};

class ProtectionDouble final : public oru::UncountedObjectImpl<halcor_common::authentication::IPasswordProtectionManager> {
 public:
  oru::result_t IsUnderPasswordProtection() override { return answer; }
  oru::result_t GetLogin(oru::string16_t&) override { return oru::eNotImplemented; }
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class LauncherDouble final : public oru::UncountedObjectImpl<halcor_common::ISecureDesktopLauncher> {
 public:
  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t* info, uint32_t* verdict) override {
    calls.push_back({reason, mode, info == nullptr});
    *verdict = 1;
    return oru::sOk;
  }
  struct Call {
    int32_t reason;
    int32_t mode;
    bool noInfo;
  };
  std::vector<Call> calls;

 protected:
  void DeleteThis() override {}
};

// Every persistent value reads as its default.
class DefaultsStorage final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  class Value final : public oru::UncountedObjectImpl<bl::IPersistentValue> {
   public:
    void Lock() override {}
    bool TryLock() override { return true; }
    void Unlock() override {}
    oru::result_t Set(const oru::variant_t& v) override {
      value = v;
      return oru::sOk;
    }
    const oru::variant_t& Get() override { return value; }
    oru::variant_t value;

   protected:
    void DeleteThis() override {}
  };
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& default_value,
                                 bool) override {
    asked.push_back(node + "\\" + name);
    value.value = default_value;
    return &value;
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }
  std::vector<std::string> asked;
  Value value;

 protected:
  void DeleteThis() override {}
};

class ShellServiceFacadeTest : public ::testing::Test {
 protected:
  ShellServiceFacadeTest() {
    setting.core.Provide(IPasswordHandler::iid, &passwords);
    setting.core.Provide(product_platform::IUiSessionsProvider::iid, &sessions);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    product_platform::ILogic* made = nullptr;
    kShellServiceFacadeRegistration.creator(&made, setting.context);
    logic = made;
    logic->AcquireDependencies();
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IShellCommands::iid, &raw), 0);
    commands = static_cast<IShellCommands*>(raw);
    EXPECT_EQ(logic->QueryInterface(IShellService::iid, &raw), 0);
    service = static_cast<IShellService*>(raw);
  }
  ~ShellServiceFacadeTest() override {
    commands->Release();
    service->Release();
    logic->Release();
  }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  product_platform::test::LogicTestSetting setting;
  PasswordHandlerDouble passwords;
  SessionsDouble sessions;
  DefaultsStorage storage;
  ExitDouble exit;
  product_platform::ILogic* logic = nullptr;
  IShellCommands* commands = nullptr;
  IShellService* service = nullptr;
};

TEST_F(ShellServiceFacadeTest, TheRecordStaysOutOfProductionAndNamesItsNeeds) {
  const product_platform::LogicRegistration& r = kShellServiceFacadeRegistration;
  EXPECT_EQ(r.clsid, 0x8E9A921Eu);
  EXPECT_EQ(r.requiredInterfaces[0], 0xD566B123u);
  EXPECT_EQ(r.requiredInterfaces[3], 0x1D1D6868u);
  EXPECT_EQ(r.publishedInterfaces[0], 0x067D55ACu);
  EXPECT_EQ(r.publishedInterfaces[1], 0x099D32E9u);
  EXPECT_EQ(TaskManagerNameOf(oru::string16_t(u"Firewall")).view(), std::u16string_view(u"FirewallGroup"));
  EXPECT_EQ(TaskManagerNameOf(oru::string16_t(u"Scan")).view(), std::u16string_view(u"Scan"));
}

TEST_F(ShellServiceFacadeTest, PasswordAnswersThatAreNoPermissionAreNeverASuccess) {
  const struct {
    oru::result_t answer;
    oru::result_t result;
  } cases[] = {{2, oru::eUnspecified}, {0x7FFF, oru::eUnspecified}, {oru::eInvalidArgument, oru::eInvalidArgument},
               {oru::eUnexpected, oru::eUnexpected}};
  for (const auto& c : cases) {
    passwords.answer = c.answer;
    EXPECT_EQ(commands->ImportCommand(oru::string16_t(u"settings.cfg"), nullptr), c.result) << c.answer;
    EXPECT_EQ(commands->ExitCommand(nullptr), c.result) << c.answer;
    EXPECT_EQ(commands->StopCommand(oru::string16_t(u"Scan"), nullptr), c.result) << c.answer;
  }
  EXPECT_EQ(clock.TickCount64(), 0u);  // no pause
  EXPECT_TRUE(Traced(500, "CheckPassword returned rc: 0x2"));
  EXPECT_TRUE(exit.reasons.empty());
  EXPECT_EQ(passwords.reasons[0], kImportReason);
  EXPECT_EQ(passwords.reasons[1], kExitReason);
  EXPECT_EQ(passwords.reasons[2], kStopReason);
}

TEST_F(ShellServiceFacadeTest, AGoodPasswordOrNoPasswordExits) {
  setting.locator.Provide(IExitFacade::iid, &exit);
  for (const oru::result_t answer : {oru::sOk, kPasswordProtectionOff}) {
    passwords.answer = answer;
    EXPECT_EQ(commands->ExitCommand(nullptr), 0);
  }
  EXPECT_EQ(service->Exit(), 0);
  EXPECT_EQ(exit.reasons, (std::vector<uint32_t>{2, 2, 2}));
  EXPECT_TRUE(Traced(700, "Exit command"));
}

TEST_F(ShellServiceFacadeTest, AWrongPasswordPausesFiveSecondsOneAttemptAfterAnother) {
  passwords.answer = oru::sFalse;
  std::atomic<uint64_t> first_done{0};
  std::atomic<uint64_t> second_done{0};
  std::atomic<oru::result_t> first_rc{0};
  std::atomic<oru::result_t> second_rc{0};
  std::thread first([&] {
    first_rc = commands->StopCommand(oru::string16_t(u"Scan"), nullptr);
    first_done = clock.TickCount64();
  });
  clock.AwaitPendingWaits(1);
  std::thread second([&] {
    second_rc = commands->ExitCommand(nullptr);
    second_done = clock.TickCount64();
  });
  clock.Advance(5000);
  first.join();
  clock.AwaitPendingWaits(1);  // the second attempt's pause has begun
  clock.Advance(5000);
  second.join();
  EXPECT_EQ(first_rc.load(), kAccessDenied);
  EXPECT_EQ(second_rc.load(), kAccessDenied);
  const uint64_t earlier = std::min(first_done.load(), second_done.load());
  const uint64_t later = std::max(first_done.load(), second_done.load());
  EXPECT_EQ(earlier, 5000u);
  EXPECT_EQ(later, 10000u);
}

TEST_F(ShellServiceFacadeTest, NoPauseWhileStopping) {
  passwords.answer = oru::sFalse;
  setting.core.SetStopping(true);
  EXPECT_EQ(commands->ImportCommand(oru::string16_t(u"a"), nullptr), kAccessDenied);
  EXPECT_EQ(clock.TickCount64(), 0u);
}

TEST_F(ShellServiceFacadeTest, PasswordProtectionState) {
  EXPECT_EQ(commands->IsPasswordProtectionEnabled(), kPasswordProtectionOff);
  EXPECT_TRUE(Traced(700, "Password protection is not available"));
  ProtectionDouble protection;
  setting.locator.Provide(halcor_common::authentication::IPasswordProtectionManager::iid, &protection);
  EXPECT_EQ(commands->IsPasswordProtectionEnabled(), 0);
  protection.answer = 1;
  EXPECT_EQ(commands->IsPasswordProtectionEnabled(), kPasswordProtectionOff);
  EXPECT_TRUE(Traced(700, "Password protection disabled"));
}

TEST_F(ShellServiceFacadeTest, UninstallConfirmationAsksTheSecureDesktop) {
  LauncherDouble launcher;
  setting.locator.Provide(halcor_common::ISecureDesktopLauncher::iid, &launcher);
  EXPECT_EQ(commands->RequestUninstallConfirmation(), 1);
  ASSERT_EQ(launcher.calls.size(), 1u);
  EXPECT_EQ(launcher.calls[0].reason, 16);
  EXPECT_EQ(launcher.calls[0].mode, 0);
  EXPECT_TRUE(launcher.calls[0].noInfo);
}

TEST_F(ShellServiceFacadeTest, WaitingForAUserInterfacePollsEverySecond) {
  std::atomic<oru::result_t> rc{1};
  std::thread waiter([&] { rc = service->WaitForUiConnected(); });
  sessions.AwaitAsked(1);
  clock.AwaitPendingWaits(1);
  clock.Advance(1000);
  sessions.AwaitAsked(2);
  clock.AwaitPendingWaits(1);
  sessions.connected = true;
  clock.Advance(1000);
  waiter.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(sessions.asked.load(), 3);
  EXPECT_TRUE(Traced(700, "WaitForUiConnected completed"));
}

TEST_F(ShellServiceFacadeTest, WaitingEndsWhenTheProductStops) {
  setting.core.SetStopping(true);
  EXPECT_EQ(service->WaitForUiConnected(), static_cast<oru::result_t>(0x80000063));
  EXPECT_TRUE(Traced(700, "WaitForUiConnected cancelled"));
}

TEST_F(ShellServiceFacadeTest, NoUpdateYetReadsAllOnes) {
  uint64_t time = 0;
  EXPECT_EQ(commands->GetLastSuccessfulUpdate(&time), 0);
  EXPECT_EQ(time, 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(storage.asked, std::vector<std::string>{"\\LastSuccessfulUpdate"});
}

TEST_F(ShellServiceFacadeTest, AbsentOptionalPartsAreNotSupported) {
  oru::string16_t text;
  EXPECT_EQ(service->GetServiceFilters(&text), oru::eNotSupported);
  EXPECT_EQ(service->GetHotfixText(&text), oru::eNotSupported);
  EXPECT_EQ(commands->DisconnectFromPortal(), oru::eNotSupported);
  EXPECT_EQ(service->StopTask(oru::string16_t()), oru::eInvalidArgument);
}

}  // namespace
}  // namespace edition
