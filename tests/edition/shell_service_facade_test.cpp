#include "edition/shell_service_facade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/security/self_defence_control.h"
#include "oru_host/storage/settings_manager.h"
#include "runtime/belvok_root.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "security/public/password_protection.h"
#include "security/public/secure_desktop.h"
#include "ui_bridge/public/exit.h"
#include "win32/system/clock.h"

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

// The framework's root the records' texts and the task manager live on.
struct RootInstalled {
  RootInstalled() { bv_oru::SetBelvokRoot(root.Object()); }
  ~RootInstalled() { bv_oru::SetBelvokRoot(nullptr); }
  belvok_host::BelvokRoot root;
};

std::string Narrow(const cStringObj& text) {
  std::string narrow;
  for (uint32_t i = 0; i < text.length; ++i) narrow.push_back(static_cast<char>(text.data[i]));
  return narrow;
}

// What the framework's own task manager was asked: the slot, the profile
// name (when the slot takes one) and the words that follow.
struct TmCall {
  uint32_t slot;
  std::string name;
  std::vector<uintptr_t> words;
};

class ShellServiceFacadeTest : public ::testing::Test {
 protected:
  ShellServiceFacadeTest() {
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    for (const uint32_t slot : {2u, 3u, 7u, 8u, 20u}) {
      loaded.root.TaskManagerObject().SetHandler(slot, [this, slot](const belvok_host::HostObject::Words& args) {
        return TaskManagerCalled(slot, args);
      });
    }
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
    for (const uint32_t slot : {2u, 3u, 7u, 8u, 20u}) loaded.root.TaskManagerObject().SetHandler(slot, nullptr);
  }

  uintptr_t TaskManagerCalled(uint32_t slot, const belvok_host::HostObject::Words& args) {
    std::lock_guard lock(tm_mutex);
    auto* record = reinterpret_cast<cSerializable*>(args[slot == 20 ? 2 : 1]);
    TmCall call{slot, slot == 20 ? std::string() : reinterpret_cast<const char*>(args[0]),
                std::vector<uintptr_t>(args.begin() + 1, args.begin() + 5)};
    if (slot == 2 && record != nullptr && record->IsBasedOn(cProfileBase::eIID)) {
      static_cast<cProfileBase*>(record)->number3 = group_profile ? 1 : 0;
    }
    if (slot == 2 && record != nullptr && record->IsBasedOn(cBLSettings::eIID)) {
      static_cast<cBLSettings*>(record)->CopyFields(stored);
    }
    if (slot == 3 && record != nullptr && record->IsBasedOn(cBLSettings::eIID)) {
      stored.CopyFields(*static_cast<cBLSettings*>(record));
    }
    if (slot == 20) {
      const auto* params = static_cast<const cAskActionParams*>(record);
      asked.push_back({args[0], args[1], record->GetSerId(), Narrow(params->taskType), Narrow(params->taskName),
                       params->value2, params->ids[0],
                       record->IsBasedOn(cUiNamedRequest::eIID) ? Narrow(static_cast<cUiNamedRequest*>(record)->name)
                                                                : std::string("-")});
    }
    tm_calls.push_back(std::move(call));
    const auto found = answers.find(slot);
    return found == answers.end() ? 0 : static_cast<uint32_t>(found->second);
  }
  std::vector<TmCall> TmCalls() {
    std::lock_guard lock(tm_mutex);
    return tm_calls;
  }
  // The slots the task manager was asked, in order.
  std::vector<uint32_t> TmSlots() {
    std::vector<uint32_t> slots;
    for (const TmCall& call : TmCalls()) slots.push_back(call.slot);
    return slots;
  }
  void ClearTm() {
    std::lock_guard lock(tm_mutex);
    tm_calls.clear();
    asked.clear();
  }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  struct Asked {
    uintptr_t task;
    uintptr_t action;
    uint32_t ser_id;
    std::string text1;
    std::string text2;
    uint32_t flag;
    uint32_t task_id;
    std::string name;
    friend bool operator==(const Asked&, const Asked&) = default;
  };

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  RootInstalled loaded;
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  std::mutex tm_mutex;
  std::vector<TmCall> tm_calls;  // under tm_mutex
  std::vector<Asked> asked;      // under tm_mutex
  std::map<uint32_t, oru::result_t> answers;  // the task manager's raw answer by slot; 0 otherwise
  bool group_profile = false;
  cBLSettings stored;
  product_platform::test::LogicTestSetting setting;
  PasswordHandlerDouble passwords;
  SessionsDouble sessions;
  DefaultsStorage storage;
  ExitDouble exit;
  product_platform::ILogic* logic = nullptr;
  IShellCommands* commands = nullptr;
  IShellService* service = nullptr;
};

TEST_F(ShellServiceFacadeTest, TheRecordNamesItsNeeds) {
  const product_platform::LogicRegistration& r = kShellServiceFacadeRegistration;
  EXPECT_EQ(r.clsid, 0x8E9A921Eu);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces), (bl_test::Ids{0xD566B123, 0x1D1D6868, 0xE2E06DE0}));
  // No operation calls these two: the facade goes without them, as the
  // fixture's facade does all along.
  const bl_test::Ids optional = bl_test::IdsOf(r.optionalInterfaces);
  ASSERT_GE(optional.size(), 5u);
  EXPECT_EQ(optional[3], 0xB5BBE138u);
  EXPECT_EQ(optional[4], 0x3E466506u);
  EXPECT_EQ(setting.CountContaining("No implementer of 0xb5bbe138"), 1u);
  EXPECT_EQ(setting.CountContaining("No implementer of 0x3e466506"), 1u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x067D55AC, 0x099D32E9}));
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
  EXPECT_EQ(commands->ConnectToPortal(u"user", u"secret"), oru::eNotSupported);
  EXPECT_EQ(commands->DisconnectFromPortal(), oru::eNotSupported);
  EXPECT_EQ(service->StopTask(oru::string16_t()), oru::eInvalidArgument);
}

// The portal's sign-in logic, answering what it is told to.
class FakeHbxConnect : public hbx::IHbxConnect {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  oru::result_t QueryInterface(oru::iid_t, void** out) override {
    *out = nullptr;
    return oru::eNoInterface;
  }
  oru::result_t Connect(const oru::string8_t& login, const oru::string8_t& password) override {
    calls.push_back("Connect " + std::string(login.c_str()) + " " + std::string(password.c_str()));
    return answer;
  }
  oru::result_t Disconnect() override {
    calls.push_back("Disconnect");
    return answer;
  }
  oru::result_t answer = 0;
  std::vector<std::string> calls;
};

TEST_F(ShellServiceFacadeTest, PortalCommandsGoToTheSignInLogicWithItsAnswer) {
  // The facade takes its optional parts once, at its start.
  FakeHbxConnect portal;
  setting.core.Provide(hbx::IHbxConnect::iid, &portal);
  product_platform::ILogic* made = nullptr;
  kShellServiceFacadeRegistration.creator(&made, setting.context);
  made->AcquireDependencies();
  void* raw = nullptr;
  ASSERT_EQ(made->QueryInterface(IShellCommands::iid, &raw), 0);
  auto* with_portal = static_cast<IShellCommands*>(raw);
  for (const oru::result_t answer : {oru::result_t{0}, static_cast<oru::result_t>(0xA2CE0010)}) {
    portal.answer = answer;
    EXPECT_EQ(with_portal->ConnectToPortal(u"user@example.invalid", u"p\u00e4ss"), answer);
    EXPECT_EQ(with_portal->DisconnectFromPortal(), answer);
  }
  with_portal->Release();
  made->Release();
  EXPECT_EQ(portal.calls, (std::vector<std::string>{"Connect user@example.invalid p\xc3\xa4ss", "Disconnect",
                                                    "Connect user@example.invalid p\xc3\xa4ss", "Disconnect"}));
}


TEST_F(ShellServiceFacadeTest, StoppingATaskAsksTheTaskManagerAndKeepsTwoFailures) {
  constexpr uint32_t kBelvokNotFound = 0x800000C5;
  const struct {
    const char16_t* name;
    bool group;
    uint32_t answer;  // the task manager's, raw
    oru::result_t expected;
    uint32_t slot;
    const char* target;
  } cases[] = {
      {u"Firewall", false, 0, 0, 7, "FirewallGroup"},
      {u"Scan", false, 1, 0, 7, "Scan"},
      {u"Firewall", true, 0, 0, 8, "FirewallGroup"},
      {u"Scan", false, 0x80000042, oru::eNotSupported, 7, "Scan"},
      {u"Scan", true, 0x8000004F, static_cast<oru::result_t>(0x8000004F), 8, "Scan"},
      {u"Scan", false, 0x80000046, oru::eUnspecified, 7, "Scan"},
      {u"Scan", true, kBelvokNotFound, oru::eUnspecified, 8, "Scan"},
  };
  passwords.answer = oru::sOk;
  for (const auto& c : cases) {
    const std::string label = Narrow(cStringObj(c.name)) + " " + std::to_string(c.answer);
    ClearTm();
    group_profile = c.group;
    answers = {{c.slot, static_cast<oru::result_t>(c.answer)}};
    EXPECT_EQ(commands->StopCommand(oru::string16_t(c.name), nullptr), c.expected) << label;
    const std::vector<TmCall> calls = TmCalls();
    ASSERT_EQ(calls.size(), 2u) << label;
    EXPECT_EQ(calls[0].slot, 2u);
    EXPECT_EQ(calls[0].name, Narrow(cStringObj(c.name))) << "the record is read under the given name";
    EXPECT_EQ(calls[1].slot, c.slot) << label;
    EXPECT_EQ(calls[1].name, c.target) << label;
    if (c.slot == 7) {
      EXPECT_EQ(calls[1].words, (std::vector<uintptr_t>{4, 0, 0, 0})) << label;
    }
  }
  EXPECT_TRUE(Traced(700, "Stop Firewall command"));
  EXPECT_EQ(passwords.reasons.back(), kStopReason);
}

TEST_F(ShellServiceFacadeTest, AProfileThatCannotBeReadIsAnInvalidArgument) {
  for (const uint32_t answer : {0x800000C5u, 0x80000040u}) {
    ClearTm();
    answers = {{2, static_cast<oru::result_t>(answer)}};
    EXPECT_EQ(service->StopTask(oru::string16_t(u"Scan")), oru::eInvalidArgument) << answer;
    EXPECT_EQ(TmSlots(), std::vector<uint32_t>{2}) << "nothing was stopped";
  }
  ClearTm();
  EXPECT_EQ(service->StopTask(oru::string16_t()), oru::eInvalidArgument);
  EXPECT_TRUE(TmCalls().empty());
}

TEST_F(ShellServiceFacadeTest, UserInterfaceRequestsGoToTheAskActionWithTask0) {
  constexpr uint32_t kAll = 0xFFFFFFFF;
  const struct {
    std::function<oru::result_t(IShellCommands*)> request;
    Asked expected;
  } cases[] = {
      {[](IShellCommands* c) { return c->RequestUiText(oru::string16_t(u"Report")); },
       {0, 0x130312, cUiNamedRequest::eIID, "", "", 0, kAll, "Report"}},
      {[](IShellCommands* c) { return c->RequestUiTexts(oru::string16_t(u"one"), oru::string16_t(u"two"), true); },
       {0, 0x130A00, cAskActionParams::eIID, "one", "two", 1, kAll, "-"}},
      {[](IShellCommands* c) { return c->RequestUiFlag(true); },
       {0, 0x130321, cAskActionParams::eIID, "", "", 1, kAll, "-"}},
      {[](IShellCommands* c) { return c->RequestUiFlag(false); },
       {0, 0x130321, cAskActionParams::eIID, "", "", 0, kAll, "-"}},
      {[](IShellCommands* c) { return c->RequestUiGui(); },
       {0, 0x130300, cUiNamedRequest::eIID, "", "", 0, kAll, "gui"}},
      {[](IShellCommands* c) { return c->RequestUiSafeBanking(); },
       {0, 0x130300, cUiNamedRequest::eIID, "", "", 0, kAll, "SafeBanking"}},
      {[](IShellCommands* c) { return c->RequestUiPlain(); },
       {0, 0x130200, cUiNamedRequest::eIID, "", "", 0, kAll, ""}},
  };
  for (const auto& c : cases) {
    ClearTm();
    EXPECT_EQ(c.request(commands), 0) << std::hex << c.expected.action;
    std::lock_guard lock(tm_mutex);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], c.expected) << std::hex << c.expected.action;
  }
}

TEST_F(ShellServiceFacadeTest, AskActionAnswersAreConvertedFromTheFrameworksCodes) {
  const struct {
    uint32_t answer;
    oru::result_t expected;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}, {0x800000C5, static_cast<oru::result_t>(0x8000004C)},
               {0x80000040, static_cast<oru::result_t>(0x80000040)}};
  for (const auto& c : cases) {
    answers = {{20, static_cast<oru::result_t>(c.answer)}};
    EXPECT_EQ(commands->RequestUiGui(), c.expected) << c.answer;
  }
  setting.locator.Provide(IBelvokBridge::iid, nullptr);
  EXPECT_TRUE(oru::Failed(commands->RequestUiPlain())) << "no task manager to ask";
}

TEST_F(ShellServiceFacadeTest, TheProductProfileFlagIsWrittenOnlyWhenItChanges) {
  EXPECT_EQ(commands->SetProductProfileFlag(true), 0);
  EXPECT_EQ(TmSlots(), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(TmCalls()[1].name, "Product");
  EXPECT_EQ(stored.word28, 1u);
  ClearTm();
  EXPECT_EQ(commands->SetProductProfileFlag(true), 0);
  EXPECT_EQ(TmSlots(), std::vector<uint32_t>{2}) << "nothing to write";
  ClearTm();
  EXPECT_EQ(commands->SetProductProfileFlag(false), 0);
  EXPECT_EQ(stored.word28, 0u);
  answers = {{3, static_cast<oru::result_t>(0x800000C2)}};
  EXPECT_EQ(commands->SetProductProfileFlag(true), static_cast<oru::result_t>(0x8000006B));
  answers = {{2, static_cast<oru::result_t>(0x80000040)}};
  ClearTm();
  EXPECT_EQ(commands->SetProductProfileFlag(false), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(TmSlots(), std::vector<uint32_t>{2});
}

TEST_F(ShellServiceFacadeTest, TheProtectionPairIsWrittenThenTakenUpByTheSelfDefence) {
  const auto control = oru_host::SelfDefenceControlHost::Create();
  setting.locator.Provide(ISelfDefenceControl::iid, control.get());
  stored.word30 = 0;
  stored.word31 = 1;
  bool result = true;
  EXPECT_EQ(service->SetProductProfileFlags(false, &result), 0);
  EXPECT_FALSE(result) << "already so: nothing written, nothing reloaded";
  EXPECT_EQ(TmSlots(), std::vector<uint32_t>{2});
  EXPECT_TRUE(control->Reloads().empty());

  ClearTm();
  EXPECT_EQ(service->SetProductProfileFlags(true, &result), 0);
  EXPECT_TRUE(result);
  EXPECT_EQ(TmSlots(), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(stored.word30, 1u);
  EXPECT_EQ(stored.word31, 0u);
  EXPECT_EQ(control->Reloads(), std::vector<bool>{false});

  control->SetReloadAnswer(static_cast<oru::result_t>(0x80000005), true);
  result = true;
  EXPECT_EQ(service->SetProductProfileFlags(false, &result), static_cast<oru::result_t>(0x80000005));
  EXPECT_FALSE(result);
}

TEST_F(ShellServiceFacadeTest, FailuresOfTheProtectionPairEndAsTheirCodes) {
  bool result = true;
  // No self-defence control: the settings are written, the lookup fails.
  EXPECT_EQ(service->SetProductProfileFlags(true, &result), oru::eNoInterface);
  EXPECT_FALSE(result);
  EXPECT_EQ(TmSlots(), (std::vector<uint32_t>{2, 3}));
  for (const uint32_t slot : {2u, 3u}) {
    ClearTm();
    stored.word30 = 0;
    answers = {{slot, static_cast<oru::result_t>(0x80000040)}};
    result = true;
    EXPECT_EQ(service->SetProductProfileFlags(true, &result), static_cast<oru::result_t>(0x80000040)) << slot;
    EXPECT_FALSE(result);
  }
  EXPECT_EQ(service->SetProductProfileFlags(true, nullptr), oru::eInvalidArgument);
}

TEST_F(ShellServiceFacadeTest, SettingsAreImportedThroughTheHostsSettingsManager) {
  EXPECT_EQ(service->ImportSettings(oru::string16_t(u"/tmp/settings.cfg")), oru::eNoInterface);
  const auto manager = oru_host::SettingsManagerHost::Create();
  setting.locator.Provide(halcor_common::ISettingsManager::iid, manager.get());
  passwords.answer = oru::sOk;
  EXPECT_EQ(commands->ImportCommand(oru::string16_t(u"/tmp/settings.cfg"), nullptr), 0);
  manager->SetAnswer(3, static_cast<oru::result_t>(0x80000051));
  passwords.answer = kPasswordProtectionOff;
  EXPECT_EQ(commands->ImportCommand(oru::string16_t(u"/tmp/other.cfg"), nullptr),
            static_cast<oru::result_t>(0x80000051));
  ASSERT_EQ(manager->Calls().size(), 2u);
  EXPECT_EQ(manager->Calls()[0].slot, 3u);
  EXPECT_EQ(manager->Calls()[0].path, u"/tmp/settings.cfg");
  EXPECT_EQ(manager->Calls()[1].path, u"/tmp/other.cfg");
  EXPECT_EQ(passwords.reasons, (std::vector<int32_t>{kImportReason, kImportReason}));
  EXPECT_TRUE(Traced(700, "Import /tmp/settings.cfg command"));
}

}  // namespace
}  // namespace edition
