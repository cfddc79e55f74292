#include "device_modes/busy_user_notification_decider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/bl_settings.h"
#include "device_modes/decider_doubles.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/statistics_transport_doubles.h"
#include "oru_host/ui_transport/busy_user_sources.h"
#include "win32/system/clock.h"

namespace device_modes {
namespace {

using test::Activity;
using test::ActivitiesDouble;
using test::BalloonRegistryDouble;
using test::FeatureUsageDouble;
using test::ResumeDouble;
using test::UiNotificationRegistryDouble;
using Journal = std::vector<std::string>;

constexpr oru::result_t kMissingProvider = static_cast<oru::result_t>(0x80000063);

class ForegroundDouble final : public oru::UncountedObjectImpl<IForegroundApplicationProvider> {
 public:
  oru::result_t GetForegroundApplication(uint32_t session, ApplicationInfo* application) override {
    asked.push_back(session);
    if (result < 0) return result;
    application->path = oru::string16_t(path.c_str());
    application->name = oru::string16_t(u"Editor");
    return oru::sOk;
  }
  oru::result_t result = oru::sOk;
  std::u16string path = u"C:\\Tools\\editor.exe";
  std::vector<uint32_t> asked;

 protected:
  void DeleteThis() override {}
};

class FlagsDouble final : public oru::UncountedObjectImpl<IFeatureFlags> {
 public:
  oru::result_t IsFeatureEnabled(const oru::string8_t& name) override {
    return std::string(name.c_str()) == kDndForceIpmNotificationsFeature ? answer : oru::sFalse;
  }
  oru::result_t answer = oru::sFalse;

 protected:
  void DeleteThis() override {}
};

class StatesDouble final : public oru::UncountedObjectImpl<IFeatureStateProvider> {
 public:
  oru::result_t GetFeatureState(const oru::string8_t& name, uint32_t* value) override {
    *value = std::string(name.c_str()) == "Gaming" ? state : 0;
    return oru::sOk;
  }
  uint32_t state = 1;

 protected:
  void DeleteThis() override {}
};

class BusyUserNotificationDeciderTest : public ::testing::Test {
 protected:
  BusyUserNotificationDeciderTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(statistics::feature_usage::IFeatureUsageStatistics::iid,
                            static_cast<statistics::feature_usage::IFeatureUsageStatistics*>(&usage));
    setting.locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IForegroundApplicationEventsSubscription::iid, &foreground_events);
    setting.locator.Provide(IFeatureFlagsEventsSubscription::iid, &flag_events);
    setting.locator.Provide(updates::IFeatureAvailabilitySubscription::iid, &state_events);
    setting.core.Provide(IUserActivities::iid, static_cast<IUserActivities*>(&activities));
    setting.core.Provide(IUserActivitySubscription::iid, static_cast<IUserActivitySubscription*>(&activities));
    setting.core.Provide(bl_lib::IBalloonShowDecisionMakerRegistry::iid, &balloons);
    setting.core.Provide(bl_lib::IUINotificationShowDecisionMakerRegistry::iid, &notifications);
    setting.core.Provide(IForegroundApplicationProvider::iid, &foreground);
    setting.core.Provide(IFeatureFlags::iid, &flags);
    setting.core.Provide(IFeatureStateProvider::iid, &states);
    EXPECT_EQ(meta.GetMetaInfo(0xEBE71A42, &payload_descriptor), oru::sOk);
  }
  ~BusyUserNotificationDeciderTest() override {
    if (logic != nullptr) {
      Run();
      logic->Release();
    }
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // Every job, also those the jobs post.
  void Run() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  void Make() {
    product_platform::ILogic* made = nullptr;
    kBusyUserNotificationDeciderRegistration.creator(&made, setting.context);
    logic = static_cast<BusyUserNotificationDecider*>(made);
    logic->AcquireDependencies();
  }
  void ChangeDnd(uint32_t before, uint32_t after) {
    cBLSettings old_settings;
    old_settings.dnd.doNotDisturb = before;
    cBLSettings new_settings;
    new_settings.dnd.doNotDisturb = after;
    product_platform::FireEvent(bus[bl_lib::IProductSettingsChangedEvents::iid],
                                &bl_lib::IProductSettingsChangedEvents::OnSettingsChanged,
                                static_cast<const cSerializable*>(&old_settings),
                                static_cast<const cSerializable*>(&new_settings));
    Run();
  }
  // Session 1 in full screen, the decider told.
  void BusyInFullScreen(uint8_t category = 0x11) {
    activities.Set(session, {Activity(kUserActivityFullscreen, u"C:\\Games\\game.exe", u"Game", category)});
    Run();
  }
  uint32_t Balloon(uint32_t handling, uint32_t notification = 0x100, uint32_t number = 1, bool reevaluation = false) {
    bl_lib::BalloonInfo balloon;
    balloon.displayType = handling;
    balloon.notificationType = notification;
    balloon.sequenceNumber = number;
    balloon.payload = oru::anydescrptr_holder_t<>(&payload, payload_descriptor, nullptr);
    bl_lib::UiState ui;
    ui.guiId = session;
    uint32_t answer = 99;
    EXPECT_EQ(balloons.First()->Decide(balloon, &ui, reevaluation, &answer), oru::sOk);
    balloon.payload = oru::anydescrptr_holder_t<>();
    return answer;
  }
  bool PostponeAlert(uint32_t id, IAlertPostponeCallback* callback) {
    AlertRequestView view;
    view.value = &payload;
    view.serid = id;
    return static_cast<IBusyUserAlertDecisionMaker*>(logic)->Postpone(nullptr, &view, callback);
  }
  static bl_lib::IdList Ids(std::initializer_list<uint32_t> ids) {
    bl_lib::IdList list;
    for (uint32_t id : ids) list.push_back(id);
    return list;
  }
  bool Has(const std::string& text) const {
    return setting.HasLine(700, "bl\t[uin.BusyUserNotificationDecider]\t" + text);
  }
  size_t Containing(const std::string& text) const { return setting.CountContaining(text); }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeMetaInfoProvider meta;
  FeatureUsageDouble usage;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  ui_bridge::test::SubscriptionDouble<IForegroundApplicationEventsSubscription> foreground_events;
  ui_bridge::test::SubscriptionDouble<IFeatureFlagsEventsSubscription> flag_events;
  ui_bridge::test::SubscriptionDouble<updates::IFeatureAvailabilitySubscription> state_events;
  ActivitiesDouble activities;
  BalloonRegistryDouble balloons;
  UiNotificationRegistryDouble notifications;
  ForegroundDouble foreground;
  FlagsDouble flags;
  StatesDouble states;
  product_platform::test::EventBus bus{
      setting.locator, {bl_lib::IProductSettingsChangedEvents::iid, bl_lib::IProductSettingsSetEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  const GuiId session = GuiId::FromSession(1);
  GamingModeActivatedDetails payload;
  const oru::SerObjDescriptor* payload_descriptor = nullptr;
  BusyUserNotificationDecider* logic = nullptr;
};

TEST_F(BusyUserNotificationDeciderTest, WhileTheUserIsBusyEachBalloonGetsWhatItsHandlingAsks) {
  Make();
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionShow) << "not busy";
  BusyInFullScreen();
  struct Case {
    uint32_t handling;
    uint32_t notification;
    oru::result_t flag;
    uint32_t expected;
    bool important;
  };
  const Case cases[] = {
      {1, 0x100, oru::sFalse, bl_lib::kShowDecisionPostpone, false},
      {2, 0x100, oru::sFalse, bl_lib::kShowDecisionDrop, false},
      {3, 0x100, oru::sFalse, bl_lib::kShowDecisionShow, false},
      {0, 0x100, oru::sFalse, bl_lib::kShowDecisionShow, true},
      {1, 0x40020, oru::sOk, bl_lib::kShowDecisionShow, true},
      {1, 0x40020, oru::sFalse, bl_lib::kShowDecisionPostpone, false},
  };
  uint32_t number = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.handling) + "/" + std::to_string(c.notification));
    flags.answer = c.flag;
    setting.tracer.ClearRecords();
    EXPECT_EQ(Balloon(c.handling, c.notification, ++number), c.expected);
    EXPECT_EQ(Has("Balloon " + std::to_string(c.notification) + " is important - show"), c.important);
  }
  flags.answer = oru::sFalse;
  ChangeDnd(1, 0);
  EXPECT_TRUE(Has("Dnd mode changed to 0"));
  EXPECT_EQ(Balloon(1, 0x100, 50), bl_lib::kShowDecisionShow) << "the switch is off";
  EXPECT_EQ(usage.Journal(), (Journal{"DndMode/activated", "DndMode/turnedOff", "finish", "DndMode/deactivated",
                                      "finish"}))
      << "the switch off closes the busy period";
}

TEST_F(BusyUserNotificationDeciderTest, TheGamingFeatureMustBeOnForTheDeciderToAct) {
  Make();
  states.state = 2;
  BusyInFullScreen();
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionShow);
  states.state = 1;
  ASSERT_NE(state_events.First<updates::IFeatureAvailabilityEvents>(), nullptr);
  const updates::FeatureAvailability features[] = {{oru::string8_t("Gaming"), 1}};
  state_events.First<updates::IFeatureAvailabilityEvents>()->OnFeaturesChanged(features, 1);
  Run();
  EXPECT_TRUE(Has("Feature state changed"));
  EXPECT_EQ(Balloon(1, 0x100, 2), bl_lib::kShowDecisionPostpone);
}

// The same switches over the host's own sources instead of the doubles.
TEST_F(BusyUserNotificationDeciderTest, TheHostsFeatureSourcesSwitchTheDecider) {
  const oru::objptr_t<oru_host::BusyUserSources> host = oru_host::BusyUserSources::Create();
  setting.locator.Provide(IFeatureFlagsEventsSubscription::iid,
                          static_cast<IFeatureFlagsEventsSubscription*>(host.get()));
  setting.locator.Provide(updates::IFeatureAvailabilitySubscription::iid,
                          static_cast<updates::IFeatureAvailabilitySubscription*>(host.get()));
  setting.locator.Provide(IForegroundApplicationEventsSubscription::iid,
                          static_cast<IForegroundApplicationEventsSubscription*>(host.get()));
  setting.core.Provide(IFeatureFlags::iid, static_cast<IFeatureFlags*>(host.get()));
  setting.core.Provide(IFeatureStateProvider::iid, static_cast<IFeatureStateProvider*>(host.get()));
  host->SetFeatureState("Gaming", 2);
  Make();
  EXPECT_EQ(host->FeatureFlagSinks(), 1u);
  EXPECT_EQ(host->FeatureStateSinks(), 1u);
  EXPECT_EQ(host->ForegroundSinks(), 1u);
  BusyInFullScreen();
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionShow) << "the feature is not on";

  host->SetFeatureState("Gaming", 1);
  Run();
  EXPECT_TRUE(Has("Feature state changed"));
  EXPECT_EQ(Balloon(1, 0x40020, 2), bl_lib::kShowDecisionPostpone) << "the force flag is off";
  host->SetFeatureFlag(kDndForceIpmNotificationsFeature, true);
  Run();
  EXPECT_EQ(Balloon(1, 0x40020, 3), bl_lib::kShowDecisionShow) << "the force flag makes it important";
}

TEST_F(BusyUserNotificationDeciderTest, OneStatisticsRecordPerChangedBalloonDecision) {
  Make();
  activities.Put(session, {Activity(kUserActivityFullscreen, u"C:\\Games\\game.exe", u"Game"),
                           Activity(kUserActivityHeavyApplicationUsage, u"D:/work/build.exe", u"Build")});
  foreground.path = u"C:\\" + std::u16string(300, u'x');
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionPostpone);
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionPostpone);
  EXPECT_TRUE(Has("Decision for balloon [id: 1, serId: 0xebe71a42, notificationId: 256, ui id: 1] is 1, "
                  "has changed: no"));
  ASSERT_EQ(transport.SentCount(), 1u);
  EXPECT_EQ(checker.Asked(), Journal{"0x7687ee15"});
  const auto records = transport.Sent();
  const auto* sent = records[0].get<BusyUserNotificationStatistics>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->notificationId, 0xEBE71A42u);
  EXPECT_EQ(sent->notificationType, 0u);
  ASSERT_EQ(sent->userActivities.size(), 2u);
  EXPECT_EQ(sent->userActivities[0].type, 3u);
  EXPECT_EQ(sent->userActivities[1].type, 2u) << "heavy usage is reported as application usage";
  EXPECT_EQ(std::u16string(sent->userActivities[0].foregroundApp.name.c_str()), u"game.exe");
  EXPECT_EQ(std::u16string(sent->userActivities[1].foregroundApp.name.c_str()), u"build.exe");
  EXPECT_EQ(std::u16string(sent->userActivities[1].foregroundApp.description.c_str()), u"Build");
  EXPECT_EQ(sent->foregroundApp.name.size(), 255u);
  EXPECT_EQ(foreground.asked, std::vector<uint32_t>{1});
  EXPECT_EQ(Containing("Sending busy user statistics Notification 0xebe71a42, fapp: xxx"), 1u);

  // Asked again by the aggregator: neither the table nor the busy period changes.
  EXPECT_EQ(Balloon(1, 0x100, 1, true), bl_lib::kShowDecisionPostpone);
  EXPECT_EQ(Balloon(3, 0x100, 1, true), bl_lib::kShowDecisionShow);
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionPostpone);
  EXPECT_EQ(transport.SentCount(), 1u) << "the Postpone is still in the table";

  activities.Put(session, {});
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionShow);
  EXPECT_EQ(transport.SentCount(), 2u) << "a Display after a Postpone is a change";
}

TEST_F(BusyUserNotificationDeciderTest, WithoutTheForegroundApplicationTheStatisticsWaitForThatSessionsNextEvent) {
  Make();
  activities.Put(session, {Activity(kUserActivityFullscreen)});
  foreground.result = static_cast<oru::result_t>(0x80004005);
  EXPECT_EQ(Balloon(1), bl_lib::kShowDecisionPostpone);
  EXPECT_TRUE(Has("Will delay statistics"));
  EXPECT_EQ(Containing("Failed to get foreground application in session 1, rc = 0x80004005"), 1u);
  EXPECT_EQ(transport.SentCount(), 0u);

  foreground.result = oru::sOk;
  auto* events = foreground_events.First<IForegroundApplicationEvents>();
  ASSERT_NE(events, nullptr);
  events->OnForegroundApplicationChanged(GuiId::FromSession(2));
  EXPECT_EQ(transport.SentCount(), 0u) << "another session";
  events->OnForegroundApplicationChanged(session);
  EXPECT_TRUE(Has("Will send delayed statistics for balloon 0xebe71a42 in ui session 1"));
  ASSERT_EQ(transport.SentCount(), 1u);
  auto records = transport.Sent();
  EXPECT_EQ(std::u16string(records[0].get<BusyUserNotificationStatistics>()->foregroundApp.name.c_str()),
            u"editor.exe");

  setting.core.Provide(IForegroundApplicationProvider::iid, nullptr);
  EXPECT_EQ(Balloon(2, 0x100, 2), bl_lib::kShowDecisionDrop);
  EXPECT_EQ(Containing("rc = 0x80000063"), 1u);
  ASSERT_EQ(transport.SentCount(), 2u) << "no provider: sent without the foreground application";
  records = transport.Sent();
  EXPECT_TRUE(records[1].get<BusyUserNotificationStatistics>()->foregroundApp.name.empty());
  static_cast<void>(kMissingProvider);
}

TEST_F(BusyUserNotificationDeciderTest, PostponedAlertsAreWokenOnceTheUserIsFreeBeforeTheSinksAreAskedAgain) {
  Make();
  logic->SetDelayedAlerts(Ids({0x7E35C5BE, 0x415EEE89}));
  EXPECT_TRUE(Has("Delayed alerts:  0x415eee89 0x7e35c5be"));
  Journal journal;
  balloons.JournalInto(&journal, "balloon sinks");
  notifications.JournalInto(&journal, "ui sinks");
  ResumeDouble first(&journal, "first");
  ResumeDouble second(&journal, "second");
  ResumeDouble unlisted(&journal, "unlisted");
  EXPECT_FALSE(PostponeAlert(0x7E35C5BE, &first)) << "not busy";

  BusyInFullScreen();
  journal.clear();
  EXPECT_TRUE(PostponeAlert(0x7E35C5BE, &first));
  EXPECT_TRUE(Has("Alert 0x7e35c5be is postponed because user is busy"));
  EXPECT_FALSE(PostponeAlert(0x12345678, &unlisted));
  bool postponed = false;
  EXPECT_EQ(logic->PostponeIfUserBusy(&second, &postponed), oru::sOk);
  EXPECT_TRUE(postponed);
  EXPECT_EQ(journal, Journal{});

  activities.Set(session, {});
  Run();
  EXPECT_TRUE(Has("Wake up postponed alerts"));
  EXPECT_EQ(journal, (Journal{"first", "second", "balloon sinks", "ui sinks"}));
  activities.Set(session, {});
  Run();
  EXPECT_EQ(journal, (Journal{"first", "second", "balloon sinks", "ui sinks", "balloon sinks", "ui sinks"}))
      << "each callback is woken once";

  // Busy when asked, free right after: woken at once.
  journal.clear();
  activities.Put(session, {Activity(kUserActivityVideoCall)});
  activities.after_query = [this] { activities.Put(session, {}); };
  EXPECT_EQ(logic->PostponeIfUserBusy(&first, &postponed), oru::sOk);
  EXPECT_TRUE(postponed);
  EXPECT_EQ(journal, Journal{"first"});
  balloons.JournalInto(nullptr, "");
  notifications.JournalInto(nullptr, "");
}

TEST_F(BusyUserNotificationDeciderTest, ABusyPeriodIsReportedWithItsActivitiesAndDecisions) {
  Make();
  EXPECT_EQ(Balloon(1, 0x100, 1), bl_lib::kShowDecisionShow) << "before the period: discarded";
  BusyInFullScreen(0x11);
  ASSERT_EQ(usage.Journal(), Journal{"DndMode/activated"});
  const auto* started = usage.Details<BusyPeriodStartedDetails>(0);
  ASSERT_NE(started, nullptr);
  EXPECT_STREQ(started->reason.c_str(), "fullscreen");
  EXPECT_STREQ(started->categoryId.c_str(), "00000000-0000-0000-0000-000000000011");

  clock.Advance(10'000);
  activities.Set(GuiId::FromSession(2), {Activity(kUserActivityVideoCall)});
  Run();
  clock.Advance(5'000);
  activities.Set(session, {});  // full screen stops after 15 s
  Run();
  clock.Advance(3'000);
  BusyInFullScreen(0x11);  // and comes back
  EXPECT_EQ(Balloon(1, 0x100, 2), bl_lib::kShowDecisionPostpone);
  EXPECT_EQ(Balloon(0, 0x200, 3), bl_lib::kShowDecisionShow);
  clock.Advance(2'000);
  activities.Set(session, {});
  activities.Set(GuiId::FromSession(2), {});
  Run();

  ASSERT_EQ(usage.Journal(), (Journal{"DndMode/activated", "DndMode/deactivated", "finish"}));
  const auto* ended = usage.Details<BusyPeriodEndedDetails>(1);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->duration, 20u);
  EXPECT_STREQ(ended->categoryId.c_str(), "00000000-0000-0000-0000-000000000011");
  EXPECT_EQ(ended->postponedOrDropped, 1u);
  EXPECT_EQ(ended->displayed, 1u);
  ASSERT_EQ(ended->activities.size(), 2u);
  EXPECT_STREQ(ended->activities[0].reason.c_str(), "fullscreen");
  EXPECT_EQ(ended->activities[0].duration, 17u) << "the returning activity continues its seconds";
  EXPECT_STREQ(ended->activities[1].reason.c_str(), "videoCall");
  EXPECT_EQ(ended->activities[1].duration, 10u);
  ASSERT_EQ(ended->decisions.size(), 2u);
  EXPECT_STREQ(ended->decisions[0].id.c_str(), "256");
  EXPECT_STREQ(ended->decisions[0].kind.c_str(), "balloon");
  EXPECT_STREQ(ended->decisions[0].decision.c_str(), "postpone");
  EXPECT_STREQ(ended->decisions[1].decision.c_str(), "display");
}

TEST(BusyReasonKeyTest, EachTypeHasItsKeyAndOthersAreRefused) {
  EXPECT_STREQ(BusyReasonKey(kUserActivityHeavyApplicationUsage), "applicationUsage");
  EXPECT_STREQ(BusyReasonKey(kUserActivityQuietTime), "quietHours");
  EXPECT_THROW(BusyReasonKey(8), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace device_modes
