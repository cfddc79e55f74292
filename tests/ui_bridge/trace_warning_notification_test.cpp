#include "ui_bridge/trace_warning_notification.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/notification_records.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[TraceWarningNotification]\t" + text; }

// Keeps the runnable armed; the test runs it as the timer would.
class TimerDouble final : public oru::UncountedObjectImpl<ITimer> {
 public:
  oru::result_t Set(oru::IRunnable*, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t SetRepeated(oru::IRunnable* runnable, uint32_t period) override {
    calls.push_back("SetRepeated " + std::to_string(period));
    armed = oru::objptr_t<oru::IRunnable>::share(runnable);
    return oru::sOk;
  }
  oru::result_t Cancel(oru::IRunnable*) override {
    calls.push_back("Cancel");
    armed.reset();
    return oru::sOk;
  }
  oru::result_t CancelAndWait(oru::IRunnable*) override {
    calls.push_back("CancelAndWait");
    armed.reset();
    return oru::sOk;
  }
  // Four hours passed.
  void Fire() {
    if (armed) armed->Run();
  }
  std::vector<std::string> calls;
  oru::objptr_t<oru::IRunnable> armed;

 protected:
  void DeleteThis() override {}
};

class ChannelsDouble final : public oru::UncountedObjectImpl<ITraceChannels> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetChannelState(uint32_t channel, uint32_t* value, bool* enabled) override {
    *value = 0;
    *enabled = on.count(channel) != 0;
    return oru::sOk;
  }
  std::set<uint32_t> on;

 protected:
  void DeleteThis() override {}
};

class RecordsDouble final : public oru::UncountedObjectImpl<IReportWriter> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t WriteReport(const oru::anydescrptr_holder_t<>& report) override {
    if (const UserNotificationReport* r = report.get<UserNotificationReport>()) records.push_back(*r);
    return oru::sOk;
  }
  std::vector<UserNotificationReport> records;

 protected:
  void DeleteThis() override {}
};

class TraceWarningNotificationTest : public ::testing::Test {
 protected:
  TraceWarningNotificationTest() {
    clock.SetSystemTime(kNow);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(ITraceChannels::iid, &channels);
    setting.locator.Provide(ITraceChannelSource::iid, &channel_source);
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &ui_sessions);
    setting.locator.Provide(IReportWriter::iid, &records);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
  }
  ~TraceWarningNotificationTest() override {
    if (logic != nullptr) logic->Release();
  }
  void Make() {
    product_platform::ILogic* made = nullptr;
    kTraceWarningNotificationRegistration.creator(&made, setting.context);
    logic = static_cast<TraceWarningNotification*>(made);
    logic->AcquireDependencies();
  }
  ITraceChannelEvents* Channels() { return channel_source.First<ITraceChannelEvents>(); }
  void UiConnected() {
    UiSessionInfo info;
    ui_sessions.First<IUiSessionEvents>()->OnUiConnected(&info);
  }

  static constexpr uint64_t kNow = 0x01DB'0000'2222'0000ull;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  TimerDouble timer;
  ChannelsDouble channels;
  test::SubscriptionDouble<ITraceChannelSource> channel_source;
  test::SubscriptionDouble<product_platform::IUiSessionEventsSubscription> ui_sessions;
  RecordsDouble records;
  bl_lib::test::BalloonQueueDouble balloons;
  TraceWarningNotification* logic = nullptr;
};

TEST_F(TraceWarningNotificationTest, AWatchedChannelRepeatsTheWarningForConnectedUis) {
  EXPECT_EQ(kTraceWarningNotificationRegistration.clsid, 0xE1C2385Bu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kTraceWarningNotificationRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0x23A148D8}));
  Make();
  channels.on = {1};
  EXPECT_EQ(Channels()->OnChannelEnabled(1), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Traces turned on")));
  EXPECT_EQ(timer.calls, std::vector<std::string>{"SetRepeated 14400000"});
  // No UI yet: the repetition shows nothing.
  timer.Fire();
  EXPECT_TRUE(setting.HasLine(800, Line("No any active UI. Skip warning notification")));
  EXPECT_TRUE(balloons.added.empty());
  UiConnected();
  EXPECT_TRUE(setting.HasLine(700, Line("OnUiConnected. FileChannel enabled - notify UI")));
  EXPECT_EQ(balloons.removed_tags, std::vector<std::string>{"TracesWarning"});
  ASSERT_EQ(balloons.added.size(), 1u);
  const bl_lib::BalloonInfo& warning = balloons.added[0];
  EXPECT_EQ(warning.notificationType, 0x00030964u);
  ASSERT_NE(warning.payload.get<BoolValue>(), nullptr);
  EXPECT_TRUE(warning.payload.get<BoolValue>()->value);
  EXPECT_EQ(warning.payload.descriptor()->serid, 0x84038CC5u);
  EXPECT_EQ(warning.displayType, 1u);
  EXPECT_EQ(std::string(warning.toast.tag.c_str()), "TracesWarning");
  EXPECT_EQ(warning.toast.displayMode, bl_lib::kToastForceShow);
  timer.Fire();
  EXPECT_EQ(balloons.added.size(), 2u) << "again after four hours";
}

TEST_F(TraceWarningNotificationTest, OtherChannelsChangeNothingAndOffWithdrawsTheWarning) {
  Make();
  channels.on = {2};
  Channels()->OnChannelEnabled(2);
  UiConnected();
  EXPECT_TRUE(timer.calls.empty());
  EXPECT_TRUE(balloons.added.empty());
  Channels()->OnChannelDisabled(2);
  EXPECT_TRUE(timer.calls.empty());
  // A watched channel going off cancels at once, even with another still on.
  channels.on = {3, 4};
  Channels()->OnChannelEnabled(4);
  Channels()->OnChannelDisabled(3);
  EXPECT_TRUE(setting.HasLine(700, Line("Traces turned off")));
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel repeated warning notifications, wait = no")));
  EXPECT_EQ(timer.calls, (std::vector<std::string>{"SetRepeated 14400000", "Cancel"}));
  EXPECT_EQ(balloons.removed_tags, std::vector<std::string>{"TracesWarning"});
}

TEST_F(TraceWarningNotificationTest, StartUpAndStop) {
  channels.on = {4};
  Make();
  product_platform::FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted,
                              true);
  EXPECT_EQ(timer.calls, std::vector<std::string>{"SetRepeated 14400000"});
  product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                              &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(timer.calls.back(), "CancelAndWait");
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel repeated warning notifications, wait = yes")));
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel repeated warning completed")));
}

TEST_F(TraceWarningNotificationTest, TheReportModeWritesARecordInsteadOfTheBalloon) {
  Make();
  oru::objptr_t<ITraceWarningNotification> control;
  ASSERT_EQ(logic->QueryInterface(ITraceWarningNotification::iid, control.put_void()), 0);
  EXPECT_FALSE(control->SetReportMode(true));
  EXPECT_TRUE(control->SetReportMode(true));
  channels.on = {1};
  UiConnected();
  EXPECT_TRUE(setting.HasLine(700, Line("TraceWarning notification. WriteReport")));
  EXPECT_TRUE(balloons.added.empty());
  ASSERT_EQ(records.records.size(), 1u);
  const UserNotificationReport& r = records.records[0];
  EXPECT_EQ(r.number, 0x964u);
  EXPECT_EQ(r.group, 3u);
  EXPECT_EQ(r.reserved1, 0u);
  EXPECT_EQ(r.reserved2, 0u);
  EXPECT_EQ(r.time, kNow);
}

TEST_F(TraceWarningNotificationTest, WithoutTheHostsTimerTheLogicIsNotMade) {
  setting.locator.Provide(ITimer::iid, nullptr);
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kTraceWarningNotificationRegistration.creator(&made, setting.context), oru::GetInterfaceException);
}

}  // namespace
}  // namespace ui_bridge
