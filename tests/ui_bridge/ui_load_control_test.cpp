#include "ui_bridge/ui_load_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/public/belvok_object_ops.h"
#include "core/public/system_info_provider.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "oru_host/framework/timer.h"
#include "runtime/event_sink_list.h"
#include "ui_bridge/belvok_tm_facade.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kStart = 0x01DB'0000'0000'0000ull;  // the clock at start-up

std::string Line(const std::string& text) { return "bl\t[UiLoadControl]\t" + text; }

// What the sinks heard, in order, across the event kinds.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class ReadySink final : public oru::UncountedObjectImpl<IUiLoadControlEvents, IGuiReadyEvents, IGuiDisconnectedEvents> {
 public:
  explicit ReadySink(EventLog& log) : m_log(log) {}
  void OnReadyBootCompleted() override { m_log.Add("OnReadyBootCompleted"); }
  void OnGuiReady(uint32_t pid) override { m_log.Add("OnGuiReady " + std::to_string(pid)); }
  void OnGuiDisconnected(uint32_t pid) override { m_log.Add("OnGuiDisconnected " + std::to_string(pid)); }

 protected:
  void DeleteThis() override {}

 private:
  EventLog& m_log;
};

class SystemInfo final : public oru::UncountedObjectImpl<ISystemInfoProvider> {
 public:
  oru::result_t GetFlushOnStopFlag(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t IsOs64Bit(uint32_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsOsChanged(bool* changed) override {
    *changed = os_changed;
    return oru::sOk;
  }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetMachineIdentifier(const char16_t*, oru::string16_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsStoredIdentifierRejected(const char16_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsOnBattery(bool* on_battery) override {
    *on_battery = false;
    return oru::sOk;
  }
  oru::result_t GetOsEdition(uint32_t*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* out) override {
    out->clear();
    for (const auto& s : sessions) out->push_back(s);
    return oru::sOk;
  }
  std::vector<ActiveSessionInfo> sessions;
  bool os_changed = false;

 protected:
  void DeleteThis() override {}
};

class LifeCycle final : public oru::UncountedObjectImpl<IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = 1;
    return oru::sOk;
  }
  bool IsInitMode() override { return init_mode; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  bool init_mode = false;

 protected:
  void DeleteThis() override {}
};

// The process-id service: a client object's pid, or a failure.
class ProcessIds final : public oru::UncountedObjectImpl<IBvRemoteApi> {
 public:
  const RemoteApiFunction* GetFunctionTable() override { return nullptr; }
  oru::result_t GetClientProcessId(belvok::ObjectRef* client, uint32_t* pid) override {
    const auto found = pids.find(client);
    if (found == pids.end()) return failure;
    *pid = found->second;
    return oru::sOk;
  }
  std::map<belvok::ObjectRef*, uint32_t> pids;
  oru::result_t failure = static_cast<oru::result_t>(0x80000043);

 protected:
  void DeleteThis() override {}
};

class SessionSource final
    : public oru::UncountedObjectImpl<
          product_platform::SinkSubscriptionImpl<product_platform::ISessionChangeEventsSubscription>> {
 public:
  void Fire(uint8_t code, uint64_t key) {
    for (oru::IObject* sink : sinks().TakeSnapshot()) static_cast<ISessionChangeEvents*>(sink)->OnSessionChange(code, key);
  }

 protected:
  void DeleteThis() override {}
};

class UiLoadControlTest : public ::testing::Test {
 protected:
  UiLoadControlTest() {
    clock.SetSystemTime(kStart);
    setting.locator.Provide(ITimer::iid, timer.get());
    setting.locator.Provide(ISystemInfoProvider::iid, &system);
    setting.locator.Provide(product_platform::ISessionChangeEventsSubscription::iid, &session_source);
    setting.core.Provide(IProductLifeCycleState::iid, &life_cycle);
    setting.core.Provide(IBvRemoteApi::iid, &process_ids);
    for (uint32_t i = 0; i < 4; ++i) process_ids.pids[Client(i)] = 101 + i;
  }
  ~UiLoadControlTest() override {
    if (logic != nullptr) {
      logic->OnProductGoingToStop();
      logic->Release();
    }
  }

  void Create() {
    GuiSessionFacilities facilities;
    facilities.processSession = [this](uint32_t pid) {
      const auto found = sessions.find(pid);
      return found != sessions.end() ? found->second : 0xFFFFFFFF;
    };
    facilities.makeGuard = [this](const std::u16string& name, uint32_t session) {
      guards_made.emplace_back(name, session);
      return std::shared_ptr<void>(new int(0), [this](void* p) {
        ++guards_closed;
        delete static_cast<int*>(p);
      });
    };
    logic = new UiLoadControl(setting.context, std::move(facilities));
    ASSERT_EQ(bus[IGuiReadyEvents::iid]->Subscribe(static_cast<IGuiReadyEvents*>(&sink)), 0);
    ASSERT_EQ(bus[IGuiDisconnectedEvents::iid]->Subscribe(static_cast<IGuiDisconnectedEvents*>(&sink)), 0);
    ASSERT_EQ(logic->Subscribe(static_cast<IUiLoadControlEvents*>(&sink)), 0);
  }
  void LogonAgo(int64_t seconds) {
    system.sessions = {{1, kStart - static_cast<uint64_t>(seconds * static_cast<int64_t>(kSecond))}};
  }
  static belvok::ObjectRef* Client(uint32_t i) {
    static belvok::ObjectRef clients[4];
    return &clients[i];
  }
  void Connect(uint32_t i) { EXPECT_EQ(logic->OnMessage(kGuiConnectedMessage, Client(i)), 0); }
  void Disconnect(uint32_t i) { EXPECT_EQ(logic->OnMessage(kGuiDisconnectedMessage, Client(i)), 0); }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  oru::objptr_t<oru_host::Timer> timer = oru_host::Timer::Create(nullptr);
  SystemInfo system;
  LifeCycle life_cycle;
  ProcessIds process_ids;
  SessionSource session_source;
  EventBus bus{setting.locator, {IGuiReadyEvents::iid, IGuiDisconnectedEvents::iid}};
  EventLog log;
  ReadySink sink{log};
  std::map<uint32_t, uint32_t> sessions{{101, 1}, {102, 1}, {103, 2}};
  std::vector<std::pair<std::u16string, uint32_t>> guards_made;
  int guards_closed = 0;
  UiLoadControl* logic = nullptr;
};

TEST_F(UiLoadControlTest, UisConnectingSoonAfterTheLogonAreHeldUntilTheTimer) {
  LogonAgo(30);
  Create();
  logic->Initialize();
  EXPECT_TRUE(setting.HasLine(700, Line("Uptime from last session logon is 30 second(s)")));
  EXPECT_TRUE(setting.HasLine(700, Line("Postpone on gui connected events, timeout = 60")));
  EXPECT_TRUE(logic->IsGuiLoadPostponed());
  Connect(0);
  Connect(1);
  EXPECT_TRUE(setting.HasLine(700, Line("GUI (101 (0x65)) connected")));
  EXPECT_TRUE(log.Events().empty());
  clock.Advance(59999);
  EXPECT_TRUE(log.Events().empty());
  clock.Advance(1);
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"OnReadyBootCompleted", "OnGuiReady 101", "OnGuiReady 102"}));
  EXPECT_FALSE(logic->IsGuiLoadPostponed());
  Connect(2);
  EXPECT_EQ(log.Events().back(), "OnGuiReady 103");
  logic->Initialize();
  EXPECT_TRUE(setting.HasLine(700, Line("Already initialized")));
}

TEST_F(UiLoadControlTest, TheStartDecidesTheHold) {
  const struct {
    const char* name;
    std::vector<ActiveSessionInfo> sessions;
    bool init_mode;
    bool held;
    const char* line;
  } cases[] = {
      {"logon 10 minutes ago", {{1, kStart - 600 * kSecond}}, false, false, "Uptime from last session logon is 600 second(s)"},
      {"logon in the future", {{1, kStart + 5 * kSecond}}, false, true, "System time change detected"},
      {"no logon time", {{1, 0}}, false, false, "Initialize"},
      {"init mode", {{1, kStart - 10 * kSecond}}, true, false, "Postpone on gui connected events, timeout = 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.sessions = c.sessions;
    life_cycle.init_mode = c.init_mode;
    Create();
    logic->Initialize();
    EXPECT_TRUE(setting.HasLine(700, Line(c.line)));
    EXPECT_EQ(logic->IsGuiLoadPostponed(), c.held);
    logic->OnProductGoingToStop();
    logic->Release();
    logic = nullptr;
  }
  EXPECT_TRUE(setting.HasLine(700, Line("Postpone on gui connected events, timeout = 90")));
}

TEST_F(UiLoadControlTest, WithoutTheProviderTheStartIsReady) {
  setting.locator.Provide(ISystemInfoProvider::iid, nullptr);
  Create();
  logic->Initialize();
  EXPECT_FALSE(setting.Lines(300).empty());
  EXPECT_FALSE(logic->IsGuiLoadPostponed());
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"OnReadyBootCompleted"}));
}

TEST_F(UiLoadControlTest, ALogonHoldsAgainAndItsLogoffEndsTheHold) {
  LogonAgo(600);
  Create();
  logic->Initialize();
  session_source.Fire(kSessionLogon, 0x100000002);
  EXPECT_TRUE(setting.HasLine(700, Line("Session 4294967298 logon")));
  EXPECT_TRUE(setting.HasLine(700, Line("Postpone on gui connected events")));
  EXPECT_TRUE(logic->IsGuiLoadPostponed());
  Connect(0);
  session_source.Fire(kSessionLogoff, 7);
  EXPECT_TRUE(logic->IsGuiLoadPostponed()) << "another key";
  session_source.Fire(kSessionLogoff, 0x100000002);
  EXPECT_FALSE(logic->IsGuiLoadPostponed());
  EXPECT_EQ(log.Events(),
            (std::vector<std::string>{"OnReadyBootCompleted", "OnReadyBootCompleted", "OnGuiReady 101"}));
  clock.Advance(90000);
  EXPECT_EQ(log.Events().size(), 3u) << "the timer was cancelled";
}

TEST_F(UiLoadControlTest, AHeldUiThatDisconnectsIsOnlyReportedGone) {
  LogonAgo(0);
  Create();
  logic->Initialize();
  Connect(0);
  Connect(1);
  Disconnect(0);
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"OnGuiDisconnected 101"}));
  clock.Advance(90000);
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"OnGuiDisconnected 101", "OnReadyBootCompleted", "OnGuiReady 102"}));
}

TEST_F(UiLoadControlTest, OneGuardPerSessionCountedByItsUis) {
  LogonAgo(600);
  Create();
  logic->Initialize();
  Connect(0);
  Connect(1);
  ASSERT_EQ(guards_made.size(), 1u);
  EXPECT_EQ(guards_made[0].first.substr(guards_made[0].first.size() - 4), u".GUI");
  EXPECT_EQ(guards_made[0].second, 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Create GUI duplicate instance guard, pid = 101, sessionId = 1, ref count = 1")));
  EXPECT_TRUE(setting.HasLine(700, Line("Create GUI duplicate instance guard, pid = 102, sessionId = 1, ref count = 2")));
  Disconnect(0);
  EXPECT_TRUE(setting.HasLine(700, Line("Release GUI duplicate instance guard, pid = 101, sessionId = 1, ref count = 1")));
  EXPECT_EQ(guards_closed, 0);
  Disconnect(1);
  EXPECT_TRUE(setting.HasLine(700, Line("Release GUI duplicate instance guard, pid = 102, sessionId = 1, ref count = 0")));
  EXPECT_EQ(guards_closed, 1);

  sessions.erase(103);
  Connect(2);
  EXPECT_EQ(guards_made.size(), 1u) << "a pid without a session gets no guard";
  EXPECT_EQ(log.Events().back(), "OnGuiReady 103");
}

TEST_F(UiLoadControlTest, AClientWithoutAProcessIdIsIgnored) {
  LogonAgo(600);
  Create();
  logic->Initialize();
  process_ids.pids.erase(Client(3));
  Connect(3);
  EXPECT_TRUE(setting.HasLine(300, Line("Failed to get GUI PID, err = 0x80000043")));
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"OnReadyBootCompleted"}));
}

// A remote client's object whose sized property reads answer from its map.
struct ClientObject {
  struct Ref {
    belvok::ObjectRef object;
    ClientObject* owner;
  };
  Ref ref{};
  std::vector<belvok::Operation> system_table = std::vector<belvok::Operation>(8, nullptr);
  std::map<uint32_t, uint32_t> properties;

  ClientObject() {
    system_table[belvok::kOpReadSizedProperty] = reinterpret_cast<belvok::Operation>(&Read);
    ref.object.system_table = system_table.data();
    ref.owner = this;
  }
  static oru::result_t Read(belvok::SystemRef system, uint32_t id, void* buffer, uint32_t size) {
    const ClientObject* self = reinterpret_cast<const Ref*>(belvok::ObjectOfSystem(system))->owner;
    const auto found = self->properties.find(id);
    if (found == self->properties.end() || size != sizeof(uint32_t)) return oru::eNotFound;
    std::memcpy(buffer, &found->second, size);
    return oru::sOk;
  }
};

TEST_F(UiLoadControlTest, TheClientsOwnPidPropertyComesBeforeTheService) {
  LogonAgo(600);
  Create();
  logic->Initialize();
  const struct {
    const char* name;
    std::map<uint32_t, uint32_t> properties;
    bool known_to_service;
    const char* expected;
  } cases[] = {
      {"the property", {{kPropertyClientPid, 4321}}, true, "OnGuiReady 4321"},
      {"no property: the service", {{kPropertyClientType, 0}}, true, "OnGuiReady 777"},
      {"neither", {}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientObject client;
    client.properties = c.properties;
    if (c.known_to_service) process_ids.pids[&client.ref.object] = 777;
    const size_t before = log.Events().size();
    EXPECT_EQ(logic->OnMessage(kGuiConnectedMessage, &client.ref.object), 0);
    if (c.expected != nullptr) {
      ASSERT_EQ(log.Events().size(), before + 1);
      EXPECT_EQ(log.Events().back(), c.expected);
    } else {
      EXPECT_EQ(log.Events().size(), before);
      EXPECT_TRUE(setting.HasLine(300, Line("Failed to get GUI PID, err = 0x80000043")));
    }
    process_ids.pids.erase(&client.ref.object);
  }
}

}  // namespace
}  // namespace ui_bridge
