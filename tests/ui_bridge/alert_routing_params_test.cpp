/*
 * Drives the routing logic against an invented process tree: 4 is the root, 600 its child and 700,
 * the tested service, a child of 600. Processes go into a monitor double, which holds parent, SID
 * and running state, and into the identity model, which holds the session. Most checks fire the
 * routing event with a marker value already in the routing argument, so the outcome tells three
 * things apart: marker untouched, default (invalid) routing, or a session's GUI. Direct calls to
 * Route add the result code, and trace lines show which rule decided.
 */
#include "ui_bridge/alert_routing_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "belvok_host/kernel_functions.h"
#include "core/framework/fire_event.h"
#include "core/public/ask_action_params.h"
#include "doubles/event_bus.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/process_monitor_double.h"
#include "doubles/record_ids.h"
#include "ui_bridge/public/ask_action_structures.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::MonitoredProcess;

// The prefix is part of the text being matched. Lines written by the service check are expected
// without it, so those checks pass their text bare.
std::string Line(const std::string& text) { return "bl\t[AlertRoutingParams]\t" + text; }

constexpr uint32_t kSelf = 700;      // this service's process
constexpr uint32_t kServices = 600;  // its parent, the service control manager
// What Route returns when the locator has no process monitor to give.
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

// Owns one logic instance per test, together with process-wide overrides that have to be undone
// afterwards.
class AlertRoutingParamsTest : public win32::test::IdentityFixture {
 protected:
  // The order matters: the user is set before the first Add, which hands it to the identity model,
  // and the monitor and the tree are in place before the logic is created. The services process id
  // is reset here and again in the destructor, so that what one test found does not reach the
  // next.
  AlertRoutingParamsTest() {
    ResetServicesProcessId();
    belvok_host::SetSessionIsolationLevel(4);
    win32::SetCurrentProcessIdOverride(kSelf);
    user = User(u"alice", 1501);
    setting.locator.Provide(IProcessMonitor::iid, &monitor);
    Add({.pid = 4, .parent = 0, .sid = win32::MakeSid(5, {18})}, 0);
    Add({.pid = kServices, .parent = 4, .sid = win32::MakeSid(5, {18})}, 0);
    Add({.pid = kSelf, .parent = kServices, .sid = win32::MakeSid(5, {18})}, 0);
    product_platform::ILogic* made = nullptr;
    // Creates the logic through its registration record, as a host would. The reference that comes
    // back is released in the destructor.
    kAlertRoutingParamsRegistration.creator(&made, setting.context);
    logic = static_cast<AlertRoutingParams*>(made);
  }
  ~AlertRoutingParamsTest() override {
    // The destructor body runs before the members are destroyed, so the logic lets go while the
    // locator, the bus and the monitor still exist. The overrides set in the constructor are put
    // back after that.
    logic->Release();
    belvok_host::SetSessionIsolationLevel(6);
    win32::SetCurrentProcessIdOverride(0);
    ResetServicesProcessId();
  }

  // In the monitor, and in the identity model with its session.
  void Add(MonitoredProcess process, uint32_t session) {
    // The identity model gets the pid under the common user whatever SID the record carries; the
    // SID under test is in the monitor's copy. This call comes first because the next one moves
    // the record away.
    win32::AddProcess(process.pid, user, u"C:\\p.exe", session);
    monitor.Add(std::move(process));
  }
  // Fired as the task-manager events fire it.
  GuiId Fire(cSerializable* action, GuiId routing = GuiId::FromValue(0x1234)) {
    // The routing is passed by address and comes back changed or not. The default 0x1234 is
    // neither the invalid id nor a session used here, so getting it back means that the handler
    // wrote nothing.
    product_platform::FireEvent(bus[IAskActionRoutingEvents::iid], &IAskActionRoutingEvents::SetRoutingParams, action,
                                &routing);
    return routing;
  }
  // Fills the first id and leaves the other four at their defaults.
  GuiId FireFor(uint32_t pid) {
    cAskActionParams params;
    params.ids[0] = pid;
    return Fire(&params);
  }

  oru::test::LoadedBelvokRoot loaded;  // the kernel functions
  LogicTestSetting setting;
  // Built from the setting's locator, so it has to be declared after the setting.
  EventBus bus{setting.locator, {IAskActionRoutingEvents::iid}};
  test::ProcessMonitorDouble monitor;
  win32::Identity user;
  AlertRoutingParams* logic = nullptr;
};

TEST_F(AlertRoutingParamsTest, TheRecordAndTheSubscription) {
  EXPECT_EQ(kAlertRoutingParamsRegistration.clsid, 0x3F7455F4u);
  // Compares the leading ids, so entries that follow them in the record do not fail the check.
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(kAlertRoutingParamsRegistration.subscribedEvents), bl_test::Ids{0xA2E2F478}));
  // The subscription already exists once the fixture is built; no test step makes it.
  EXPECT_EQ(bus.Sinks(IAskActionRoutingEvents::iid), 1u);
}

// Walks through what makes a process a service (default routing) and what does not (routing to its
// session).
TEST_F(AlertRoutingParamsTest, TheSessionDecidesUnlessTheProcessIsAService) {
  const GuiId kDefault = GuiId::Invalid();
  struct Case {
    const char* name;
    MonitoredProcess process;
    uint32_t session;
    uint32_t isolation;
    GuiId expected;
    const char* trace;  // at 700
  };
  // The isolation level matters for session 0. Process 102 at level 5 counts as a service merely
  // for being there, while 107, with the same parent and user at level 4, is routed to GUI 0.
  // Process 108 has the service control manager as parent, as 103 has, but its sandbox mark wins
  // and it is routed to its session. A null trace means that the text is not checked.
  const Case cases[] = {
      {"a user process in session 1", {.pid = 101, .parent = 4, .sid = user.user}, 1, 4, GuiId::FromSession(1),
       "Process 101 (0x65) will be routed to gui 0x1"},
      {"session 0 without user processes", {.pid = 102, .parent = 4, .sid = user.user}, 0, 5, kDefault,
       "Process 102 (0x66) is a service. It will be routed by default."},
      {"a child of the service control manager", {.pid = 103, .parent = kServices, .sid = user.user}, 0, 4, kDefault,
       "Process 103 (0x67) is a service. It will be routed by default."},
      {"LocalSystem", {.pid = 104, .parent = 4, .sid = win32::MakeSid(5, {18})}, 0, 4, kDefault, nullptr},
      {"LocalService", {.pid = 105, .parent = 4, .sid = win32::MakeSid(5, {19})}, 0, 4, kDefault, nullptr},
      {"NetworkService", {.pid = 106, .parent = 4, .sid = win32::MakeSid(5, {20})}, 0, 4, kDefault, nullptr},
      {"an ancestry reaching the system process", {.pid = 107, .parent = 4, .sid = user.user}, 0, 4,
       GuiId::FromSession(0), "Process 107 (0x6b) will be routed to gui 0x0"},
      {"a sandboxed process", {.pid = 108, .parent = kServices, .sid = user.user, .sandbox = 0}, 0, 4,
       GuiId::FromSession(0), nullptr},
  };
  for (const Case& c : cases) {
    Add(c.process, c.session);
    belvok_host::SetSessionIsolationLevel(c.isolation);
    // Cleared before each event, so a matching line belongs to the current case.
    setting.tracer.ClearRecords();
    EXPECT_EQ(FireFor(c.process.pid), c.expected) << c.name;
    if (c.trace != nullptr) {
      EXPECT_TRUE(setting.HasLine(700, Line(c.trace))) << c.name;
    }
  }
  // The records still hold the last case here, since clearing happens at the start of a round.
  EXPECT_TRUE(setting.HasLine(700, "Process 108 (0x6c) is from sandbox (NOT a service)"));
}

// Process 104 is a service by its account although its parent is 4, and the trace names both
// facts. Process 107 has the same parent and an ordinary user, and fails the check.
TEST_F(AlertRoutingParamsTest, TheServiceCheckNamesWhatMadeItAService) {
  Add({.pid = 104, .parent = 4, .sid = win32::MakeSid(5, {18})}, 0);
  Add({.pid = 107, .parent = 4, .sid = user.user}, 0);
  EXPECT_EQ(FireFor(104), GuiId::Invalid());
  EXPECT_EQ(FireFor(107), GuiId::FromSession(0));
  EXPECT_TRUE(setting.HasLine(700, "PID of services.exe is 600 (0x258)"));
  EXPECT_TRUE(setting.HasLine(
      700, "Process 104 (0x68) is a service: m_ParentNativePid (4 (0x4)), m_sUserName(NT AUTHORITY\\SYSTEM)"));
  EXPECT_TRUE(setting.HasLine(700, "Process 107 (0x6b) is NOT a service"));
}

TEST_F(AlertRoutingParamsTest, AnEndedProcessIsReplacedByItsNearestLivingAncestor) {
  // The walk goes 203, 202, 201 and stops at the first running process. The ended ones are put in
  // session 0 and the ancestor in session 1, so the result shows whose session was used.
  Add({.pid = 201, .parent = 4, .sid = user.user}, 1);
  Add({.pid = 202, .parent = 201, .running = false, .sid = user.user}, 0);
  Add({.pid = 203, .parent = 202, .running = false, .sid = user.user}, 0);
  EXPECT_EQ(FireFor(203), GuiId::FromSession(1));
  EXPECT_TRUE(setting.HasLine(700, Line("Pid 203 (0xcb) is substituted with ancestor pid  201 (0xc9)")));
}

TEST_F(AlertRoutingParamsTest, FailuresKeepTheDefaultRouting) {
  // A parent cycle of ended processes: the walk gives up.
  Add({.pid = 301, .parent = 302, .running = false, .sid = user.user}, 1);
  Add({.pid = 302, .parent = 301, .running = false, .sid = user.user}, 1);
  // Starts from a valid session, so the check below proves that Route itself writes the default
  // before it fails.
  GuiId routing = GuiId::FromSession(9);
  EXPECT_EQ(logic->Route(301, &routing), oru::eInvalidArgument);
  EXPECT_EQ(routing, GuiId::Invalid());
  EXPECT_EQ(FireFor(301), GuiId::Invalid());
  EXPECT_TRUE(setting.HasLine(300, Line("AskAction failed to set routing params, error 0x80000046")));

  // An unknown process, and one whose session cannot be had.
  EXPECT_EQ(logic->Route(999, &routing), 0);
  EXPECT_EQ(routing, GuiId::Invalid());
  // Added to the monitor alone, bypassing the fixture's Add, so the process is known but has no
  // session. Route still reports success, with the default routing.
  monitor.Add({.pid = 401, .parent = 4, .sid = user.user});
  EXPECT_EQ(logic->Route(401, &routing), 0);
  EXPECT_EQ(routing, GuiId::Invalid());
  EXPECT_TRUE(setting.HasLine(300, Line("Failed to get session of the process: go to the default routing")));

  // No process monitor.
  setting.locator.Provide(IProcessMonitor::iid, nullptr);
  // The monitor was present when the logic was created, so this failure shows that it is looked up
  // at the time of the call.
  EXPECT_EQ(logic->Route(101, &routing), kNotReady);
  EXPECT_EQ(FireFor(101), GuiId::Invalid());
}

// The asking process is the first of the record's five ids; the others
// do not route.
TEST_F(AlertRoutingParamsTest, TheProcessIsTheFirstOfTheIds) {
  Add({.pid = 101, .parent = 4, .sid = user.user}, 1);
  struct Case {
    size_t id;
    GuiId routing;
  };
  // With 101 in the first slot the result is its session, 1. In slot 1 or 4 the first id keeps its
  // default and the routing becomes invalid.
  for (const Case c : {Case{0, GuiId::FromSession(1)}, Case{1, GuiId::Invalid()}, Case{4, GuiId::Invalid()}}) {
    SCOPED_TRACE(c.id);
    cAskActionParams params;
    params.ids[c.id] = 101;
    EXPECT_EQ(Fire(&params), c.routing);
  }
}

TEST_F(AlertRoutingParamsTest, OnlyAnAskActionWithAProcessIsRouted) {
  Add({.pid = 101, .parent = 4, .sid = user.user}, 1);
  // Not specified: the default, without asking the monitor.
  EXPECT_EQ(FireFor(0xFFFFFFFF), GuiId::Invalid());
  // Checked before the other events, which do make the logic ask the monitor.
  EXPECT_EQ(monitor.ProcessRequests(), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Process was not specified: go to the default routing")));
  // Around a cancelable ask action.
  cAskActionParams params;
  params.ids[0] = 101;
  cCancelableAskAction cancelable;
  // The handler looks through the wrapper and finds the same parameters one level down.
  cancelable.nestedAskAction = &params;
  EXPECT_EQ(Fire(&cancelable), GuiId::FromSession(1));
  // Anything else leaves the routing as it was.
  cCancelableAskAction empty;
  cProfileBase other;
  EXPECT_EQ(Fire(&empty), GuiId::FromValue(0x1234));
  EXPECT_EQ(Fire(&other), GuiId::FromValue(0x1234));
  EXPECT_EQ(Fire(nullptr), GuiId::FromValue(0x1234));
}

}  // namespace
}  // namespace ui_bridge
