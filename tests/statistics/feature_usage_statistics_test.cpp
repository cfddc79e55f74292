/*
 * Runs FeatureUsageStatisticsLogic with a feature usage storage on a temporary folder and doubles
 * for consent, scheduling and transport. Tests store JSON texts per feature, through the engine or
 * through controls, then trigger sending by bus events or direct engine calls. They compare three
 * things: what reached the transport, what is left in the storage and what was traced. Storing
 * works at any time, but sending needs Startup() first and is refused with 0x80000063 before it
 * and after Stop().
 */
#include "statistics/feature_usage_statistics_logic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/eula_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/scheduler_double.h"
#include "doubles/service_storage_host.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/interface_helpers.h"
#include "statistics/public/vpn_statistics_records.h"

namespace statistics::feature_usage {
namespace {

using product_platform::FireEvent;
namespace group = protection_statistics::feature_usage::event_group;
namespace action = protection_statistics::feature_usage::event_action;

class PermissionDouble : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t id) override {
    std::lock_guard lock(m_mutex);
    asked.push_back(id);
    return answer;
  }
  std::mutex m_mutex;
  // Handed back to the caller of a control as it is: 0 lets the event be stored, while 1 becomes
  // the result of AddEvent or AddData and nothing is stored.
  oru::result_t answer = 0;
  std::vector<uint32_t> asked;

 protected:
  void DeleteThis() override {}
};

// S and T pass the length explicitly, so a text's size in bytes survives the conversion; the chunk
// tests depend on exact sizes.
oru::string8_t S(const std::string& text) { return oru::string8_t(text.data(), static_cast<uint32_t>(text.size())); }
std::string T(const oru::string8_t& text) { return std::string(text.data(), text.size()); }

// A JSON event text of exactly `length` bytes (at least 8).
std::string JsonOfLength(size_t length, char fill = 'x') { return "{\"k\":\"" + std::string(length - 8, fill) + "\"}"; }

class FeatureUsageStatisticsTest : public ::testing::Test {
 protected:
  FeatureUsageStatisticsTest() {
    // The reference received here is owned by the fixture and released in its destructor, which
    // lets tests read the storage even after the logic is gone.
    EXPECT_EQ(oru::CreateLocatorObject(storage_host.locator(), &store), 0);
    setting.locator.Provide(IFeatureUsageStorage::iid, static_cast<IFeatureUsageStorage*>(store));
    setting.locator.Provide(oru::IJsonStorageFactory2::iid, json.get());
    setting.locator.Provide(oru::IStorageSerializerFactory::iid, serializers.get());
    setting.locator.Provide(IMetaInfoProvider::iid, meta.get());
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, &permission);
    setting.locator.Provide(IStatisticsSendChecker::iid, &checker);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, &persistent);
    environment.SetVariable(u"PpcsID", u"42");
    build_info.SetApplicationId(1234);
    product_platform::ILogic* made = nullptr;
    kFeatureUsageStatisticsRegistration.creator(&made, setting.context);
    // The creator returns the general ILogic; the tests need the concrete type to reach engine()
    // and the control factories.
    logic = static_cast<FeatureUsageStatisticsLogic*>(made);
    // Called after the locators are filled, since the logic collects its collaborators from them.
    logic->AcquireDependencies();
  }
  ~FeatureUsageStatisticsTest() override {
    // The logic goes before the storage it works on. It is null here when a test has already
    // released it.
    if (logic != nullptr) logic->Release();
    store->Release();
  }

  // Startup, Stop and Scheduled go through the bus, so they reach the logic by its own
  // subscriptions and not by a direct call.
  void Startup() { FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true); }
  void Stop() { FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop); }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }

  void Store(const std::string& feature, const std::vector<std::string>& texts) {
    // A failed ASSERT_EQ leaves only this helper, not the calling test, so later checks in the
    // test still run.
    for (const std::string& text : texts) ASSERT_EQ(logic->engine().AddAction(S(feature), S(text)), 0);
  }
  void Setting(const std::string& feature, const std::string& name, const std::string& value) {
    // Writes straight to the storage, bypassing the engine, so a test can give a feature a policy
    // that no control would set.
    store->SetSetting(S(feature), bl_storage::FeatureUsageSettingsItem{S(name), S(value)});
  }
  std::vector<std::string> Stored(const std::string& feature) {
    bl_storage::FeatureUsageStatisticsActions actions;
    std::vector<std::string> out;
    // A feature the storage does not know gives an empty list, so callers cannot tell it from one
    // whose texts have all left.
    if (!store->GetStatistics(S(feature), &actions)) return out;
    for (const oru::string8_t& a : actions.actions) out.push_back(T(a));
    return out;
  }
  // The sent structures, in order.
  std::vector<FeatureUsageStatistics> Sent() {
    std::vector<FeatureUsageStatistics> out;
    for (const auto& holder : transport.Sent()) {
      const auto* record = holder.get<FeatureUsageStatistics>();
      // Records of another type yield null and are skipped, so counts from Sent() cover feature
      // usage structures only.
      if (record != nullptr) out.push_back(*record);
    }
    return out;
  }
  // Searches the whole trace of the test so far. A negative check therefore means the text has not
  // appeared since the fixture was built, not just since the last step.
  bool Traced(const std::string& text) const {
    for (const auto& line : setting.tracer.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
  oru::objptr_t<IFeatureUsageControl> Control(const std::u16string& feature) {
    oru::objptr_t<IFeatureUsageControl> control;
    EXPECT_EQ(logic->CreateControl(oru::string16_t(feature.c_str()), control.put()), 0);
    return control;
  }

  // Members are constructed from top to bottom and some need an earlier one: storage_host takes
  // folder, bus takes setting.locator, serializers takes meta and checker takes transport. Keep
  // that order when adding or moving members.
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::test::ServiceStorageHost storage_host{folder};
  bl_storage::FeatureUsageStorage* store = nullptr;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{
      setting.locator,
      {bl::ISchedulerEvents::iid, bl_lib::IProductGoingToStopEvents::iid, bl_lib::IProductStartedEvents::iid}};
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::JsonStorageFactory> json = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::StorageSerializerFactory> serializers = oru_host::StorageSerializerFactory::Create(meta.get());
  oru::test::FakeEnvironment environment;
  oru::test::CustomBuildInfoDouble build_info;
  PermissionDouble permission;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  bl::test::SchedulerDouble scheduler;
  agreements::test::UnusedPersistentStorage persistent;
  FeatureUsageStatisticsLogic* logic = nullptr;
};

TEST_F(FeatureUsageStatisticsTest, TheRecordNamesItsInterfacesAndEvents) {
  const product_platform::LogicRegistration& r = kFeatureUsageStatisticsRegistration;
  EXPECT_EQ(r.clsid, 0xAF1A3D5Fu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xD802FAB0, 0xE2E06DE0}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xA46DBBC9}));
  for (const uint32_t e : {0x7179329Bu, 0x3483E482u, 0xCDFA4100u}) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  // Removing the storage must make creation itself fail with an exception, rather than give a
  // logic that fails later.
  setting.locator.Provide(IFeatureUsageStorage::iid, nullptr);
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(r.creator(&made, setting.context), oru::GetInterfaceException);
}

TEST_F(FeatureUsageStatisticsTest, ChunksLeaveWithinTheLimitAndAnOversizedFirstTextGoesAlone) {
  Startup();
  // With the limit of 100, 60 + 30 = 90 leaves because 50 more would make 140, and the remaining
  // 50 is below the limit and stays. 60 + 40 = 100 still fits into one structure, and reaching the
  // limit is enough to send it. The 150 fits nowhere, so it leaves alone; then 30 leaves because
  // 30 + 80 = 110, and 80 stays.
  const struct {
    const char* name;
    std::vector<size_t> stored;
    std::vector<std::vector<size_t>> sent;  // lengths of each structure's events
    std::vector<size_t> left;
  } cases[] = {
      {"60, 30 and 50 with 100", {60, 30, 50}, {{60, 30}}, {50}},
      {"exactly 100", {60, 40}, {{60, 40}}, {}},
      {"150 first", {150, 30, 80}, {{150}, {30}}, {80}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string feature = "f" + std::to_string(n++);
    std::vector<std::string> texts;
    for (const size_t length : c.stored) texts.push_back(JsonOfLength(length));
    Store(feature, texts);
    // Gives the feature a setting, so that the check at the end of the loop can see whether
    // settings survive or vanish.
    Setting(feature, "SendByTimeout", "1");
    // The transport keeps the structures of earlier cases, so this case's own begin at index
    // `before`.
    const size_t before = Sent().size();
    // None of the expected remainders (50, 0 and 80) equals this start value, so the check on
    // `size` fails if the call does not write it.
    uint32_t size = 0xFFFF;
    logic->engine().SendByPartial(S(feature), 100, &size);
    const auto sent = Sent();
    ASSERT_EQ(sent.size() - before, c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) {
      const std::string document = T(sent[before + i].eventsJson);
      for (size_t k = 0; k < c.sent[i].size(); ++k) {
        char key[32];
        // Events are keyed by position with four digits, from "0000". Finding each expected key
        // and missing the next one fixes the number of events: for two events, "0000" and "0001"
        // are present and "0002" is not.
        std::snprintf(key, sizeof(key), "\"%04zu\"", k);
        EXPECT_NE(document.find(key), std::string::npos) << document;
      }
      char beyond[32];
      std::snprintf(beyond, sizeof(beyond), "\"%04zu\"", c.sent[i].size());
      EXPECT_EQ(document.find(beyond), std::string::npos) << document;
    }
    size_t left_total = 0;
    std::vector<size_t> left;
    for (const std::string& text : Stored(feature)) {
      left.push_back(text.size());
      left_total += text.size();
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(size, left_total);
    // Emptied by the chunks: the feature's settings went with it.
    bl_storage::FeatureUsageStatisticsSettings settings;
    // Settings last exactly as long as texts remain: they are gone in the "exactly 100" case and
    // still there in the other two.
    EXPECT_EQ(store->GetSettings(S(feature), &settings), !c.left.empty());
  }
}

TEST_F(FeatureUsageStatisticsTest, TheUiControlSendsThirtyTwoEventsOnTheThirtyThirdAddition) {
  Startup();
  oru::objptr_t<IUiStatisticsControl> control;
  ASSERT_EQ(logic->CreateProtectionUsageControl(control.put()), 0);
  oru::string8_t one;
  ASSERT_EQ(control->FormatEvent(group::Alert, action::Shown, oru::anydescrptr_holder_t<>(), &one), 0);
  EXPECT_TRUE(Stored("NotificationAndProtection").empty());  // formatting stores nothing
  EXPECT_NE(T(one).find("\"source\":\"Alert\""), std::string::npos) << T(one);
  EXPECT_NE(T(one).find("\"action\":\"Shown\""), std::string::npos) << T(one);
  // Events of about 1000 bytes: the data is a ping record with a long id.
  statistics::vpn::PingStatistics ping;
  // The holder refers to `ping` and does not copy it, so the id assigned further down shows up in
  // later events built from the same `data`.
  const oru::anydescrptr_holder_t<> data(&ping, oru::SerObjDescriptorImpl<statistics::vpn::PingStatistics>::GetDescriptor(),
                                         nullptr);
  oru::string8_t text;
  ASSERT_EQ(control->FormatEvent(group::Alert, action::Shown, data, &text), 0);
  ASSERT_LT(text.size(), 1000u);
  // Each added character lengthens the text by one byte, so filling the id with the difference
  // brings the event to exactly 1000 bytes.
  ping.id = S(std::string(1000 - text.size(), 'i'));
  ASSERT_EQ(control->FormatEvent(group::Alert, action::Shown, data, &text), 0);
  EXPECT_EQ(text.size(), 1000u) << T(text);
  const size_t per_event = text.size();
  // Together these two checks make the 33rd event the deciding one: 32 events take 32000 bytes and
  // stay within 32768, while 33 take 33000 and do not.
  ASSERT_GT(per_event * 33, 32768u);
  ASSERT_LE(per_event * 32, 32768u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(control->AddEvent(group::Alert, action::Shown, data), 0);
  EXPECT_EQ(Sent().size(), 0u);
  ASSERT_EQ(control->AddEvent(group::Alert, action::Shown, data), 0);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(T(sent[0].feature), "NotificationAndProtection");
  // Keys start at "0000", so "0031" is the 32nd event. The 33rd, which triggered the sending, is
  // not part of it and stays stored.
  EXPECT_NE(T(sent[0].eventsJson).find("\"0031\""), std::string::npos);
  EXPECT_EQ(T(sent[0].eventsJson).find("\"0032\""), std::string::npos);
  EXPECT_EQ(Stored("NotificationAndProtection").size(), 1u);
  // The protection control's policy.
  bl_storage::FeatureUsageStatisticsSettings settings;
  // The test never calls Setting() for this feature, so both values were written by the logic on
  // behalf of the control. They are read by index, which makes their order part of the check.
  ASSERT_TRUE(store->GetSettings(S("NotificationAndProtection"), &settings));
  ASSERT_EQ(settings.settings.size(), 2u);
  EXPECT_EQ(T(settings.settings[0].Name), "SendByPartial");
  EXPECT_EQ(T(settings.settings[0].Value), "32768");
  EXPECT_EQ(T(settings.settings[1].Name), "SendByTimeout");
  EXPECT_EQ(T(settings.settings[1].Value), "86400");
}

TEST_F(FeatureUsageStatisticsTest, TheStartupPassFollowsEachFeaturesPolicy) {
  // Only the exact text "1" keeps the data through start-up. "true" and "1 " with a trailing space
  // count as no, and so does having no settings.
  const struct {
    const char* skip_value;  // null: no settings at all
    bool kept;
  } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"1 ", false}, {nullptr, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string feature = "s" + std::to_string(n++);
    Store(feature, {JsonOfLength(20)});
    if (c.skip_value != nullptr) Setting(feature, "SkipSendByStartup", c.skip_value);
  }
  // Before start-up a finish keeps the data.
  auto control = Control(u"s1");
  // The refusal must not cost data: the text is still stored afterwards and leaves with the
  // start-up pass.
  EXPECT_EQ(control->Finish(), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(Stored("s1").size(), 1u);
  Startup();
  n = 0;
  for (const auto& c : cases) {
    const std::string feature = "s" + std::to_string(n++);
    SCOPED_TRACE(feature);
    EXPECT_EQ(Stored(feature).empty(), !c.kept);
  }
  EXPECT_TRUE(Traced("ResendOldData: ckip send of statistics, name=\"s0\""));
  // Both s1 and s4 are sent, but only s4, which has no settings, leaves this trace; s1 has the
  // explicit value "0".
  EXPECT_TRUE(Traced("Not need skip send statistics, name=\"s4\""));
  EXPECT_FALSE(Traced("Not need skip send statistics, name=\"s1\""));
  // Four of the five features leave, one structure each; s0 is held back.
  EXPECT_EQ(Sent().size(), 4u);
  // Start-up also registers a single periodic task. Its id is the one OnSchedule must carry to
  // start the daily pass.
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Adds()[0].id, 0xB906E4CDu);
  EXPECT_EQ(scheduler.Adds()[0].name, "Check feature usage statistics");
  EXPECT_EQ(scheduler.Adds()[0].period_seconds, 86400u);
}

TEST_F(FeatureUsageStatisticsTest, APartialValueThatIsNoNumberMeansTheDefaultLimit) {
  // "0" is a number, yet it is treated like the unreadable "x". The texts add up to 33000 bytes,
  // just over the default limit, so each feature sends 20000 + 12000 = 32000 and keeps 1000.
  for (const char* value : {"0", "x"}) {
    SCOPED_TRACE(value);
    const std::string feature = std::string("p") + value;
    Store(feature, {JsonOfLength(20000), JsonOfLength(12000), JsonOfLength(1000)});
    Setting(feature, "SendByPartial", value);
  }
  Startup();
  for (const char* value : {"0", "x"}) {
    const std::string feature = std::string("p") + value;
    // 32768: the first two leave together, the third stays.
    EXPECT_EQ(Stored(feature).size(), 1u) << value;
  }
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(FeatureUsageStatisticsTest, TheEventsDocumentHoldsTheEventsInOrderWithTheProductIds) {
  Startup();
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::u16string ppcs;
    oru::result_t app_result;
    std::string document;
    uint32_t ppcs_id;
    uint32_t app_id;
  } cases[] = {
      {"two events", {"{\"a\":1}", "{\"b\":\"x\"}"}, u"42", 0, "{\"Context\":{\"0000\":{\"a\":1},\"0001\":{\"b\":\"x\"}}}", 42, 1234},
      {"a text that is no JSON is dropped", {"{\"a\":1}", "not json", "{\"c\":true}"}, u"abc", 0,
       "{\"Context\":{\"0000\":{\"a\":1},\"0001\":{\"c\":true}}}", 0, 1234},
      {"no application id", {"{\"a\":1}"}, u"%PpcsID%", static_cast<oru::result_t>(0x80000040),
       "{\"Context\":{\"0000\":{\"a\":1}}}", 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ids change between cases while the logic stays the same, so they must be read for each
    // sending and not once at creation.
    environment.SetVariable(u"PpcsID", c.ppcs);
    // A failing application id does not stop the sending: the structure leaves with appId 0. A
    // PpcsID that is no number likewise becomes 0.
    build_info.Fail(c.app_result);
    const std::string feature = "d" + std::to_string(n++);
    Store(feature, c.texts);
    // With "not json" between two valid texts, numbering closes the gap: the third text gets
    // "0001", not "0002". The dropped text also leaves the storage, as the emptiness check below
    // shows.
    ASSERT_EQ(logic->engine().SendAll(S(feature)), 0);
    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(T(sent.back().feature), feature);
    EXPECT_EQ(T(sent.back().eventsJson), c.document);
    EXPECT_EQ(sent.back().ppcsId, c.ppcs_id);
    EXPECT_EQ(sent.back().appId, c.app_id);
    EXPECT_TRUE(Stored(feature).empty());
  }
  EXPECT_TRUE(Traced("failed to get product id"));
  EXPECT_TRUE(Traced("Skip statistics action that is no JSON, name=\"d1\""));

  bl_storage::FeatureUsageStatisticsActions none;
  none.name = S("empty");
  // The builder is called directly to cover an empty action list; the result is still a complete
  // document with an empty Context.
  FeatureUsageRecordBuilder builder(&setting.locator, &setting.tracer);
  EXPECT_EQ(T(builder.BuildEventsJson(none)), "{\"Context\":{}}");
  EXPECT_TRUE(Traced("Serialized json as {\"Context\":{}}"));
}

TEST_F(FeatureUsageStatisticsTest, TheVocabularyNamesSingleValuesAndFlagCombinations) {
  using protection_statistics::feature_usage::EventActionToString;
  using protection_statistics::feature_usage::EventGroupToString;
  EXPECT_EQ(EventGroupToString(group::Popup), "Popup");
  // Casting raw numbers ties the strings to numeric values and not just to enumerator names. A
  // value without a single name of its own gives several, joined by "|" in a fixed order.
  EXPECT_EQ(EventGroupToString(static_cast<group::Enum>(13)),
            "Alert|Balloon|ProductWindow|Protection|Click|Onboarding|Popup");
  EXPECT_EQ(EventActionToString(action::Set), "Set");
  EXPECT_EQ(EventActionToString(static_cast<action::Enum>(16)), "Shown");
  EXPECT_EQ(EventActionToString(static_cast<action::Enum>(15)),
            "Shown|Action|SwitchedOn|SwitchedOff|Started|Finished|Stopped|Set|IpmAction|Paused|Resumed|BrowseBack|"
            "StartStage|FinishStage|Apply");
}

TEST_F(FeatureUsageStatisticsTest, ControlsStoreOnlyWithConsentAndShareOneSimpleControl) {
  auto first = Control(u"f");
  auto second = Control(u"f");
  // Each call returns its own control object, but the trace shows the second call reusing the
  // inner one that the first call created for "f".
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(Traced("GetOrCreateControl: featureName=\"f\" created new"));
  EXPECT_TRUE(Traced("GetOrCreateControl: featureName=\"f\" return exists"));
  // Start-up is not needed for storing, only for sending; this test never calls Startup().
  ASSERT_EQ(first->AddEvent(oru::string16_t(u"key"), oru::string16_t(u"value")), 0);
  ASSERT_EQ(Stored("f").size(), 1u);
  EXPECT_NE(Stored("f")[0].find("\"key\":\"key\""), std::string::npos) << Stored("f")[0];
  EXPECT_NE(Stored("f")[0].find("\"value\":\"value\""), std::string::npos);
  EXPECT_EQ(permission.asked.back(), 0x4449545Bu);

  permission.answer = 1;
  EXPECT_EQ(second->AddEvent(oru::string16_t(u"k2"), oru::string16_t(u"v2")), 1);
  // Consent is checked before the query is traced, so a refused key does not appear in the trace
  // either.
  EXPECT_FALSE(Traced("AddEvent query with key=\"k2\""));
  oru::objptr_t<IUiStatisticsControl> ui;
  ASSERT_EQ(logic->CreateProtectionUsageControl(ui.put()), 0);
  // The refusal holds for all three kinds of control, and each returns the checker's answer
  // unchanged.
  EXPECT_EQ(ui->AddEvent(group::Alert, action::Shown, oru::anydescrptr_holder_t<>()), 1);
  oru::objptr_t<IStructuredFeatureUsageControl> structured;
  ASSERT_EQ(logic->CreateStructuredFeatureUsageControl(u"g", structured.put()), 0);
  EXPECT_EQ(structured->AddData(oru::string16_t(u"src"), oru::string16_t(u"act"), oru::anydescrptr_holder_t<>()), 1);
  // This one text is from before consent was withdrawn: refusal blocks new events and leaves
  // stored ones alone.
  EXPECT_EQ(Stored("f").size(), 1u);
  EXPECT_TRUE(Stored("NotificationAndProtection").empty());
  EXPECT_TRUE(Stored("g").empty());

  permission.answer = 0;
  // The same control works again without being recreated, so consent is asked at the time of
  // adding and not fixed at creation.
  EXPECT_EQ(structured->AddData(oru::string16_t(u"src"), oru::string16_t(u"act"), oru::anydescrptr_holder_t<>()), 0);
  ASSERT_EQ(Stored("g").size(), 1u);
  EXPECT_NE(Stored("g")[0].find("\"source\":\"src\""), std::string::npos);
  EXPECT_TRUE(Traced("AddData query: source = 'src'; action = 'act';"));
  EXPECT_EQ(Sent().size(), 0u);  // structured data waits for Finish
}

TEST_F(FeatureUsageStatisticsTest, AControlHeldPastTheLogicAnswersNotReady) {
  Startup();
  auto plain = Control(u"kept");
  oru::objptr_t<IUiStatisticsControl> ui;
  ASSERT_EQ(logic->CreateProtectionUsageControl(ui.put()), 0);
  oru::objptr_t<IStructuredFeatureUsageControl> structured;
  ASSERT_EQ(logic->CreateStructuredFeatureUsageControl(u"kept", structured.put()), 0);
  logic->Release();
  // Keeps the fixture's destructor from releasing the logic a second time.
  logic = nullptr;

  // Once the logic is gone, adding reports success but stores nothing, while Finish reports
  // 0x80000063. Callers that hold a control too long get no error from AddEvent or AddData.
  EXPECT_EQ(plain->AddEvent(oru::string16_t(u"key"), oru::string16_t(u"value")), 0);
  EXPECT_EQ(plain->Finish(), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(ui->AddEvent(group::Alert, action::Shown, oru::anydescrptr_holder_t<>()), 0);
  EXPECT_EQ(structured->AddData(oru::string16_t(u"src"), oru::string16_t(u"act"), oru::anydescrptr_holder_t<>()), 0);
  EXPECT_EQ(structured->Finish(), static_cast<oru::result_t>(0x80000063));
  EXPECT_TRUE(Stored("kept").empty());
  EXPECT_EQ(Sent().size(), 0u);
}

TEST_F(FeatureUsageStatisticsTest, TheDailyPassSendsTimeoutFeaturesWholeAndStopsWithTheProduct) {
  Store("timed", {JsonOfLength(10), JsonOfLength(10)});
  Setting("timed", "SendByTimeout", "86400");
  Setting("timed", "SendByPartial", "100");
  // Holds the texts back at start-up, so whatever is sent later must come from the daily pass.
  Setting("timed", "SkipSendByStartup", "1");
  Store("plain", {JsonOfLength(10)});
  Setting("plain", "SkipSendByStartup", "1");
  Startup();
  EXPECT_EQ(Sent().size(), 0u);
  // The scheduler event may carry other tasks' ids; one that is not the logic's own must have no
  // effect.
  Scheduled(0x12345678);
  EXPECT_EQ(Sent().size(), 0u);

  // While the core reports stopping, even the right id sends nothing, and the texts wait for a
  // later pass.
  setting.core.SetStopping(true);
  Scheduled(0xB906E4CD);
  EXPECT_EQ(Sent().size(), 0u);
  setting.core.SetStopping(false);

  // A declined send keeps the data.
  checker.SetAnswer("0x4449545b", 1);
  EXPECT_EQ(logic->engine().SendAll(S("timed")), static_cast<oru::result_t>(0x8000006B));
  EXPECT_EQ(Stored("timed").size(), 2u);
  checker.SetAnswer("0x4449545b", 0);

  Scheduled(0xB906E4CD);
  // "timed" holds only 20 bytes against its partial limit of 100, and its SendByTimeout setting is
  // what makes it leave. "plain" has no such setting and stays.
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(T(Sent()[0].feature), "timed");  // below its partial limit, still sent whole
  EXPECT_TRUE(Stored("timed").empty());
  EXPECT_EQ(Stored("plain").size(), 1u);

  // Stopping removes the periodic task and puts the engine back into the state it had before
  // start-up.
  Stop();
  EXPECT_TRUE(Traced("Disable"));
  ASSERT_EQ(scheduler.Removes().size(), 1u);
  EXPECT_EQ(scheduler.Removes()[0], 0xB906E4CDu);
  Store("late", {JsonOfLength(10)});  // stored while not ready
  EXPECT_EQ(logic->engine().SendAll(S("late")), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(Stored("late").size(), 1u);
}

TEST_F(FeatureUsageStatisticsTest, AFeaturesStoredTextsAreCappedOldestFirst) {
  // Three texts of 300 KiB make 900 KiB and are all kept; a fourth would make 1200 KiB, so the cap
  // lies between the two and one text has to go.
  const std::string big = JsonOfLength(300 * 1024);
  Store("cap", {big, big, big});
  EXPECT_EQ(Stored("cap").size(), 3u);
  Store("cap", {JsonOfLength(300 * 1024, 'y')});
  const auto left = Stored("cap");
  ASSERT_EQ(left.size(), 3u);
  // The text begins with six characters before the filler, so index 6 is the first filler
  // character. Finding 'y' there shows that the newest text was kept and an older one dropped.
  EXPECT_EQ(left.back()[6], 'y');
  EXPECT_TRUE(Traced("the oldest action dropped, name=\"cap\""));
}

}  // namespace
}  // namespace statistics::feature_usage
