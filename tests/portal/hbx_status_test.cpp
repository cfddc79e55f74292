/*
 * Checks how the HbxStatus logic folds the agent's connection status and the portal switch of the
 * message service into one value, and how that value is stored, traced and announced. The fixture
 * builds the logic through its registration record over doubles, and the tests drive it through
 * the event bus, the agent's sink or the content sink. Order matters: the agent has no sink until
 * the delayed start has run, so a test calls Make, then DelayedStart, and only then reports
 * changes. Results are read back from the status sink, GetHbxStatus, the storage double and the
 * trace lines.
 */
#include "portal/hbx_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/portal_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"

namespace hbx {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[HbxStatus]\t" + text; }

class StatusSink final : public oru::UncountedObjectImpl<IHbxStatusEvents> {
 public:
  oru::result_t OnHbxStatusChanged(const uint32_t& status) override {
    seen.push_back(status);
    return oru::sOk;
  }
  std::vector<uint32_t> seen;

 protected:
  // The sinks are fixture members or locals of a test, so the object's own delete hook must leave
  // their memory alone.
  void DeleteThis() override {}
};

class HbxStatusTest : public ::testing::Test {
 protected:
  // The message service is left out here and only given its allocator, so that Make can decide
  // whether the logic finds one at all.
  HbxStatusTest() {
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(&agent));
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, &agent_events);
    ipm_service.allocator = &setting.allocator;
  }
  // The doubles must be in the locator before AcquireDependencies runs. A failed ASSERT in here
  // leaves only this function, and the calling test goes on with whatever was set up so far.
  void Make(bool with_ipm = true) {
    if (with_ipm) setting.locator.Provide(ipm::IIPMService::iid, &ipm_service);
    product_platform::ILogic* made = nullptr;
    kHbxStatusRegistration.creator(&made, setting.context);
    logic.attach(made);
    logic->AcquireDependencies();
    ASSERT_EQ(logic->QueryInterface(IHbxStatusEventSubscription::iid, subscription.put_void()), 0);
    // Subscribed before the delayed start, so that the first computed status is heard as well.
    ASSERT_EQ(subscription->Subscribe(static_cast<IHbxStatusEvents*>(&sink)), 0);
  }
  void DelayedStart() {
    product_platform::FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  uint32_t Status() {
    oru::objptr_t<IHbxStatus> status;
    EXPECT_EQ(logic->QueryInterface(IHbxStatus::iid, status.put_void()), 0);
    // A start value that is no valid status: a getter that answered 0 without writing its result
    // would be noticed.
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(status->GetHbxStatus(&value), 0);
    return value;
  }
  // Null until the delayed start has subscribed the logic to the agent, so fire DelayedStart
  // before calling through it.
  IHbxConnectionStatusEvents* AgentSink() { return agent_events.First<IHbxConnectionStatusEvents>(); }

  LogicTestSetting setting;
  EventBus bus{setting.locator, {bl_lib::IDelayedStartupEvents::iid}};
  test::StorageDouble storage;
  test::AgentDouble agent;
  test::IpmServiceDouble ipm_service;
  ui_bridge::test::SubscriptionDouble<IHbxConnectionStatusEventSubscription> agent_events;
  StatusSink sink;
  // Declared after the doubles because members are destroyed in reverse order: the logic and its
  // subscription are released while the storage, agent and sink still exist.
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IHbxStatusEventSubscription> subscription;
};

TEST(PortalStatusOfTest, RegisteredWinsElseTheSwitchDecides) {
  struct Case {
    uint32_t agent;
    bool switch_on;
    uint32_t status;
  };
  // An agent status of 3 or 4 gives 2, and for 4 the table shows that the switch makes no
  // difference. Below that the switch chooses: agent 0 gives 1 with the switch on and 0 with it
  // off.
  const Case kCases[] = {{4, false, 2}, {3, false, 2}, {4, true, 2}, {0, true, 1},
                         {0, false, 0}, {1, false, 0}, {2, false, 0}, {1, true, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.agent) + (c.switch_on ? " on" : " off"));
    EXPECT_EQ(PortalStatusOf(c.agent, c.switch_on), c.status);
  }
}

TEST_F(HbxStatusTest, TheDelayedStartSubscribesAndStoresTheFirstStatus) {
  EXPECT_EQ(kHbxStatusRegistration.clsid, 0xF341B1A7u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kHbxStatusRegistration.requiredInterfaces), bl_test::Ids{0xE2E06DE0}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kHbxStatusRegistration.subscribedEvents), bl_test::Ids{0xBD759B4F}));
  // Set before the delayed start, which reads the switch. The agent stays at 0, so the switch
  // alone lifts the status from 0 to 1.
  ipm_service.has_switch = true;
  ipm_service.switch_on = true;
  Make();
  EXPECT_EQ(bus.Sinks(bl_lib::IDelayedStartupEvents::iid), 1u);
  DelayedStart();
  EXPECT_EQ(agent_events.Sinks().size(), 1u);
  EXPECT_EQ(ipm_service.subscribed_serids, std::vector<oru::types::serid_t>{0x895F5115});
  // The same 1 must turn up in the getter, the storage, the trace and the sink, because one change
  // feeds them all.
  EXPECT_EQ(Status(), 1u);
  EXPECT_EQ(storage.Read("", "HbxStatus"), 1u);
  EXPECT_TRUE(setting.HasLine(
      700, Line("Status changed from 0 to 1 (HBX client connection status=0; HBX is enabled by IPM)")));
  EXPECT_EQ(sink.seen, std::vector<uint32_t>{1});
}

TEST_F(HbxStatusTest, TheSameValueTwiceIsTracedAndToldOnce) {
  Make();
  DelayedStart();  // 0 stays 0
  // The computed status equals the one the logic began with, and an unchanged value is not
  // announced.
  EXPECT_TRUE(sink.seen.empty());
  EXPECT_EQ(AgentSink()->OnConnectionStatusChanged(4), 0);
  EXPECT_EQ(AgentSink()->OnConnectionStatusChanged(4), 0);
  EXPECT_EQ(sink.seen, std::vector<uint32_t>{2});
  // Both trace lines end with the inputs of the decision. Agent status 4 gives 2 even though the
  // switch is off.
  const std::string tail = " (HBX client connection status=4; HBX is disabled by IPM)";
  EXPECT_EQ(setting.CountLine(Line("Status changed from 0 to 2" + tail)), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Status is not changed: 2" + tail)));
}

TEST_F(HbxStatusTest, AStoredRegistrationIsReplacedAtTheDelayedStart) {
  storage.Seed("", "HbxStatus", 2);
  agent.status = 0;
  Make(false);  // no in-product message service: the switch is off
  // The stored 2 is answered before the delayed start, so it is what callers get until the first
  // real computation. That computation takes agent 0 and no switch, gives 0, and counts as a
  // change from 2.
  EXPECT_EQ(Status(), 2u);
  DelayedStart();
  EXPECT_EQ(sink.seen, std::vector<uint32_t>{0});
  EXPECT_EQ(Status(), 0u);
}

TEST_F(HbxStatusTest, ContentUpdatesReadTheSwitchAndRefuseOtherContent) {
  Make();
  DelayedStart();
  ipm::IContentUpdatesSubscriber* content_sink = ipm_service.Sink();
  ASSERT_NE(content_sink, nullptr);
  oru::anydescrptr_holder_t<> on;
  on.clone_from(ipm::PortalSwitch{oru::string8_t(), false, true}, &setting.allocator);
  EXPECT_EQ(content_sink->OnContentUpdated(on, false), 0);
  // The agent is still at 0, so the switch in the content decides: on gives 1, and the absent
  // content below brings it back to 0.
  EXPECT_EQ(sink.seen, std::vector<uint32_t>{1});
  // Absent content is off.
  EXPECT_EQ(content_sink->OnContentUpdated(oru::anydescrptr_holder_t<>(), false), 0);
  EXPECT_EQ(sink.seen, (std::vector<uint32_t>{1, 0}));

  oru::anydescrptr_holder_t<> other;
  other.clone_from(ipm::AppConfigSettings{}, &setting.allocator);
  // Content of another type is answered with an error and one level 300 line. The status is not
  // touched, so the sink still holds just the two earlier entries.
  EXPECT_EQ(content_sink->OnContentUpdated(other, false), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(sink.seen.size(), 2u);
}

TEST_F(HbxStatusTest, TheContentSubscriptionIsTheServicesOwnAndEndsWithTheLogic) {
  Make();
  DelayedStart();
  ASSERT_NE(ipm_service.Sink(), nullptr);
  EXPECT_TRUE(static_cast<HbxStatus*>(logic.get())->IsSubscribed(0xF8F56BF1));
  // Called directly, so that the end of the subscription can be seen while the logic itself is
  // still alive.
  static_cast<HbxStatus*>(logic.get())->DisconnectAll();
  EXPECT_EQ(ipm_service.Sink(), nullptr) << "unsubscribed by the subscriber it gave";
}

TEST_F(HbxStatusTest, AFailedWriteChangesNothingAndTellsNoOne) {
  Make();
  // Set after Make, so that building the logic is not disturbed and only later writes fail.
  storage.set_result = static_cast<oru::result_t>(0x80010105);
  EXPECT_EQ(AgentSink(), nullptr);
  DelayedStart();
  EXPECT_EQ(AgentSink()->OnConnectionStatusChanged(3), 0);
  // The delayed start finds 0 unchanged, so the single error line belongs to the attempt to store
  // 2 for agent status 3.
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_TRUE(setting.HasLine(
      700, Line("Status is not changed: 2 (HBX client connection status=3; HBX is disabled by IPM)")));
  EXPECT_EQ(setting.CountContaining("Status changed"), 0u);
  EXPECT_TRUE(sink.seen.empty());
  // The trace names the computed 2, but the logic keeps answering 0: a status that could not be
  // stored is neither taken over nor announced.
  EXPECT_EQ(Status(), 0u) << "what the subscribers hear is what the logic answers";
}

// Asks the status from another thread while it is told of a change.
class AskingSink final : public oru::UncountedObjectImpl<IHbxStatusEvents> {
 public:
  explicit AskingSink(IHbxStatus* status) : m_status(status) {}
  oru::result_t OnHbxStatusChanged(const uint32_t&) override {
    // Asked from a second thread, because a lock that its owner may take again would let a direct
    // call through and hide the problem.
    std::future<uint32_t> asked = std::async(std::launch::async, [this] {
      uint32_t value = 0xFFFFFFFF;
      m_status->GetHbxStatus(&value);
      return value;
    });
    // Bounded, so that a sink called under the logic's lock fails the test.
    if (asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready) answers.push_back(asked.get());
    return oru::sOk;
  }
  std::vector<uint32_t> answers;

 protected:
  void DeleteThis() override {}

 private:
  // Borrowed without a reference: the test's own pointer has to outlive this sink.
  IHbxStatus* m_status;
};

TEST_F(HbxStatusTest, SubscribersAreToldOutsideTheLogicsLock) {
  Make();
  oru::objptr_t<IHbxStatus> status;
  ASSERT_EQ(logic->QueryInterface(IHbxStatus::iid, status.put_void()), 0);
  AskingSink asking(status.get());
  ASSERT_EQ(subscription->Subscribe(static_cast<IHbxStatusEvents*>(&asking)), 0);
  DelayedStart();
  EXPECT_EQ(AgentSink()->OnConnectionStatusChanged(4), 0);
  // The only answer is 2, which shows that the new status is already in place when subscribers are
  // called. The delayed start adds none, since 0 stays 0.
  EXPECT_EQ(asking.answers, std::vector<uint32_t>{2});
  // The sink is a local and goes before the fixture's logic does, so it has to be taken off the
  // list first.
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IHbxStatusEvents*>(&asking)), 0);
}

TEST_F(HbxStatusTest, UnsubscribingAStrangerAnswersNotFound) {
  Make();
  StatusSink stranger;
  // Only a sink that was subscribed can be removed. The one Make subscribed answers 0, the one
  // never subscribed answers eNotFound.
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IHbxStatusEvents*>(&stranger)), oru::eNotFound);
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IHbxStatusEvents*>(&sink)), 0);
}

}  // namespace
}  // namespace hbx
