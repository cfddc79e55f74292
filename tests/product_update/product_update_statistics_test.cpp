/*
 * Checks how update statistics are queued, permitted, filled and sent, with doubles in place of
 * the services they ask. The fixture puts the doubles on a fake locator, and MakeSources bundles
 * pointers and callbacks that read fixture fields, so a test changes an answer by setting a field.
 * Steps go in through AddStatisticsEvent, wait for OnStatisticsAllowed and come out at the
 * recording transport, where AsEvent reads them back; ProductUpdateSchedules is the other way in,
 * by schedule id. The module tracer holder and the test mode are process-wide, so the fixture
 * resets both around each test.
 */
#include "product_update/product_update_statistics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "product_update/logic_trace.h"
#include "doubles/scheduler_double.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/system_info_provider_double.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"
#include "product_update/product_update_schedules.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "statistics/public/statistics_permission.h"

namespace bl::product_update {
namespace {

// Gives the scripted `answer` to each question and keeps the type texts, so a test can count how
// often the host was consulted. The tests refuse with 1, which is not a negative code: a caller
// that looked for failures alone would take it as consent.
class PermissionDouble final : public oru::UncountedObjectImpl<statistics::IStatisticsPermission> {
 public:
  oru::result_t IsSendAllowed(const char* type_text) override {
    asked.emplace_back(type_text);
    return answer;
  }
  std::vector<std::string> asked;
  oru::result_t answer = 0;

 protected:
  // The double is a member of the fixture, which owns its storage; a delete here would free memory
  // that was not allocated on its own.
  void DeleteThis() override {}
};

class MachineIdDouble final : public oru::UncountedObjectImpl<diagnostics::IMachineId> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& out, bool) override {
    out = oru::string16_t(u"{MACHINE}");
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

class UiSinkDouble final : public oru::UncountedObjectImpl<statistics::ui::IUiStatistics> {
 public:
  oru::result_t PageNavigationEvent(const oru::string8_t&) override { return 0; }
  oru::result_t ClickEvent(const oru::string8_t&) override { return 0; }
  oru::result_t AlertEvent(const statistics::ui::AlertDescription&, const oru::types::vector_t<uint8_t>&) override {
    return 0;
  }
  oru::result_t SettingsChangeEvent(const oru::string8_t& name, const oru::variant_t&, const oru::variant_t&) override {
    names.emplace_back(name.c_str());
    return 0;
  }
  oru::result_t NotificationEvent(uint32_t, const oru::types::vector_t<uint8_t>&) override { return 0; }
  std::vector<std::string> names;

 protected:
  void DeleteThis() override {}
};

// The cast is unchecked, so this is for items known to be ProductUpdateEvent. The reference points
// at what the holder keeps, which is why the tests hold the vector from Sent() in a local while
// they look at its records.
const ProductUpdateEvent& AsEvent(const oru::anydescrptr_holder_t<>& sent) {
  return *static_cast<const ProductUpdateEvent*>(sent.value());
}

std::vector<uint8_t> Bytes(const oru::types::vector_t<uint8_t>& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

class StatisticsTest : public ::testing::Test {
 protected:
  // The two variables feed the records: the localization is split into language and customization,
  // and the id text "42" is expected back as the number 42. Forgetting the test mode keeps a mode
  // read in an earlier test out of this one.
  StatisticsTest() {
    m_host.Provide(IEnvironment::iid, &m_environment);
    m_host.Provide(statistics::IStatisticsSendChecker::iid, &m_checker);
    m_host.Provide(::IMetaInfoProvider::iid, &m_meta);
    m_host.Provide(statistics::IStatisticsPermission::iid, &m_permission);
    m_host.Provide(ISystemInfoProvider::iid, &m_system);
    m_host.Provide(IStructureSerializer::iid, m_serializer.get());
    m_host.Provide(IXmlStorageFactory::iid, m_xml.get());
    m_loaded.root.SetHostLocator(&m_host);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    testing::ForgetProductUpdateTestMode();
    m_environment.SetVariable(u"Localization", u"en-Latn-US-abc");
    m_environment.SetVariable(u"PpcsID", u"42");
  }
  // m_tracer is a member and dies right after this body, so a holder left set would go on pointing
  // at a destroyed tracer.
  ~StatisticsTest() override {
    oru::detail::GetModuleTracerHolder().reset();
    testing::ForgetProductUpdateTestMode();
  }

  // The result refers to the fixture's members, so the statistics built from it must not outlive
  // the fixture. m_should_show and m_content_id are read when the callbacks run and not when the
  // sources are made. No licence source is set here; the licence test adds its own.
  ProductUpdateStatistics::Sources MakeSources() {
    ProductUpdateStatistics::Sources sources;
    sources.locator = &m_host;
    sources.tracer = m_logic_tracer.get();
    sources.scheduler = &m_scheduler;
    sources.customBuildInfo = &m_custom;
    sources.machineId = &m_machine;
    sources.uiStatistics = &m_ui;
    sources.shouldShowUpgradeSuccess = [this] { return m_should_show; };
    sources.newVersion = [] { return std::u16string(u"21.4.1.2"); };
    sources.contentId = [this] { return m_content_id; };
    return sources;
  }

  // The sending's messages at 700 under the logic's name, without it.
  std::vector<std::string> Texts700() const {
    std::vector<std::string> out;
    for (const auto& line : m_tracer.Lines()) {
      // The part "full stat" selects the messages about a batch. "Stat send failed" does not
      // contain it, so the test for that failure looks through Traced instead.
      if (line.level == 700 && test::IsLogicLine(line.text) && line.text.find("full stat") != std::string::npos) {
        out.push_back(line.text.substr(test::kLogicPrefix.size()));
      }
    }
    return out;
  }
  // Through the logic's tracer, and through the module's.
  bool Traced(uint32_t level, const std::string& part) const { return test::LogicTraced(m_tracer, level, part); }
  bool ModuleTraced(uint32_t level, const std::string& part) const {
    return test::ModuleTraced(m_tracer, level, part);
  }

  // Members are initialised in the order of declaration and several use earlier ones: m_meta feeds
  // m_storage_serializer, which feeds m_serializer, and m_tracer feeds m_logic_tracer, which feeds
  // m_ui. Moving one above what it uses would read an object not yet constructed.
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::FakeEnvironment m_environment;
  oru::test::RecordingStatisticsTransport m_transport;
  oru::test::ScriptedSendChecker m_checker{&m_transport};
  oru::test::FakeMetaInfoProvider m_meta;
  oru::objptr_t<oru_host::StorageSerializer> m_storage_serializer = oru_host::StorageSerializer::Create(&m_meta);
  oru::objptr_t<IStructureSerializer> m_serializer = oru_host::CreateStructureSerializer(m_storage_serializer.get());
  oru::objptr_t<IXmlStorageFactory> m_xml = oru_host::CreateXmlStorageFactory();
  PermissionDouble m_permission;
  oru::test::SystemInfoProviderDouble m_system;
  bl::test::SchedulerDouble m_scheduler;
  oru::test::CustomBuildInfoDouble m_custom;
  MachineIdDouble m_machine;
  UiSinkDouble m_ui_sink;
  oru::test::MemoryTracer m_tracer{1000};
  oru::objptr_t<oru::ITracer> m_logic_tracer = test::MakeLogicTracer(&m_tracer);
  UiStatisticsList m_ui{&m_ui_sink, m_logic_tracer.get()};
  uint32_t m_should_show = 0;
  std::u16string m_content_id;
};

TEST_F(StatisticsTest, StepsQueuedBeforeThePermissionEventGoInOrderWhenAllowed) {
  ProductUpdateStatistics stats(MakeSources());
  stats.AddStatisticsEvent(kOfferStored, 0, 0, 11, u"");
  stats.AddStatisticsEvent(kRemindLater, 0, 0, 12, u"");
  EXPECT_EQ(m_transport.SentCount(), 0u);
  EXPECT_EQ(stats.PendingCount(), 2u);
  stats.OnStatisticsAllowed();
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(AsEvent(sent[0]).eventType, 1u);
  EXPECT_EQ(AsEvent(sent[0]).applicationIdTo, 11u);
  EXPECT_EQ(AsEvent(sent[1]).eventType, 3u);
  // One question covers the whole batch: two steps went out, but the host was asked a single time.
  EXPECT_EQ(m_permission.asked, (std::vector<std::string>{"0x701e6b9a"}));
  EXPECT_EQ(stats.PendingCount(), 0u);
  // The UI statistics are deferred to their schedule.
  const auto adds = m_scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].id, 0x172BE923u);
  EXPECT_EQ(adds[0].name, "ProductUpdateSendUIStatDeferredSchedule");
}

TEST_F(StatisticsTest, ARefusalIsDeferredToTheScheduleOnlyAfterTheUpgradeSuccessWasShown) {
  struct Case {
    uint32_t should_show;
    const char* trace;
    bool scheduled;
  };
  for (const Case& c : {Case{2, "Send full stat deferred to schedule", true}, Case{1, "Send full stat deferred", false}}) {
    SCOPED_TRACE(c.should_show);
    m_tracer.ClearRecords();
    bl::test::SchedulerDouble scheduler;
    m_should_show = c.should_show;
    m_permission.answer = 1;
    auto sources = MakeSources();
    sources.scheduler = &scheduler;
    ProductUpdateStatistics stats(std::move(sources));
    stats.OnStatisticsAllowed();
    // The scheduler is new for each case, but the permission double and the transport are shared,
    // so their counts carry over from the case before. The checks below compare with these
    // starting values and not with 0.
    const size_t asked_before = m_permission.asked.size();
    const size_t sent_before = m_transport.SentCount();
    stats.AddStatisticsEvent(kSetupStarted, 0, 0, 5, u"");
    EXPECT_EQ(m_transport.SentCount(), sent_before);
    EXPECT_EQ(Texts700().back(), c.trace);
    bool found = false;
    for (const auto& added : scheduler.Adds()) found = found || added.id == 0xD7BF4AEE;
    EXPECT_EQ(found, c.scheduled);
    if (!c.scheduled) continue;
    // The schedule's run sends without asking the host again.
    ProductUpdateSchedules schedules(&scheduler, m_logic_tracer.get(), nullptr, &stats);
    schedules.OnSchedule(0xD7BF4AEE);
    EXPECT_EQ(m_transport.SentCount(), sent_before + 1);
    // The single question came from AddStatisticsEvent. The permission double would still refuse
    // at this point, so the step can go out only because the schedule's run does not ask.
    EXPECT_EQ(m_permission.asked.size(), asked_before + 1);
    EXPECT_EQ(stats.PendingCount(), 0u);
  }
}

TEST_F(StatisticsTest, AForcedSendBeforeThePermissionEventSendsNothing) {
  ProductUpdateStatistics stats(MakeSources());
  m_tracer.ClearRecords();
  stats.SendStatistics(true);
  EXPECT_EQ(Texts700(), (std::vector<std::string>{"Try send full stat stat", "Empty full stat stat"}));
  stats.AddStatisticsEvent(kOfferStored, 0, 0, 1, u"");
  // Forcing skips the question to the host but not the wait for the permission event: the step
  // stays queued, so the count is still 1 and a later OnStatisticsAllowed can send it.
  stats.SendStatistics(true);
  EXPECT_EQ(m_transport.SentCount(), 0u);
  EXPECT_EQ(stats.PendingCount(), 1u);
}

TEST_F(StatisticsTest, AFailureWhileSendingIsTracedAndNeverReachesTheStepsProducer) {
  // The producers are the delivery's own steps: setup's result taken, an
  // installation started. A throwing source must not cut them short.
  auto sources = MakeSources();
  // Captured by reference, so clearing it later repairs the source inside statistics that already
  // exist.
  bool fail = true;
  sources.newVersion = [&fail]() -> std::u16string {
    if (fail) throw std::runtime_error("version unreadable");
    return u"21.4.1.2";
  };
  ProductUpdateStatistics stats(std::move(sources));
  stats.OnStatisticsAllowed();
  m_tracer.ClearRecords();
  // The version is read while the record is filled, so the throw happens inside this call. The
  // logic's tracer gets the fact at 700, and the module's tracer gets the exception's own text at
  // 300.
  EXPECT_NO_THROW(stats.AddStatisticsEvent(kSetupFailed, 3, 0, 1, u""));
  EXPECT_TRUE(Traced(700, "Stat send failed"));
  EXPECT_TRUE(ModuleTraced(300, "version unreadable"));
  EXPECT_EQ(m_transport.SentCount(), 0u);
  // The failed batch is gone; the next step goes out on its own.
  fail = false;
  stats.AddStatisticsEvent(kRemindLater, 0, 0, 2, u"");
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(AsEvent(sent[0]).eventType, 3u);
  EXPECT_EQ(stats.PendingCount(), 0u);
}

TEST_F(StatisticsTest, RecordsAreFilledWithTheProductAndTheComputer) {
  m_system.SetOs64Bit(true);
  m_system.SetOsEdition(48, 101);
  m_custom.SetApplicationId(1234);
  m_environment.SetVariable(u"InstalledByTfuCampaignId", u"00112233-4455-6677-8899-AABBCCDDEEFF");
  m_content_id = u"{01020304-0506-0708-090A-0B0C0D0E0F10}";
  ProductUpdateStatistics stats(MakeSources());
  stats.OnStatisticsAllowed();
  stats.AddStatisticsEvent(kSetupSucceeded, 0, 7, 1234, u"00112233-4455-6677-8899-AABBCCDDEEFF");
  stats.AddStatisticsEvent(kSetupFailed, 3, 0x80001, 99, u"");
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  const ProductUpdateEvent& ok = AsEvent(sent[0]);
  EXPECT_EQ(ok.eventType, 4u);
  EXPECT_EQ(ok.errorCode, 7u);
  EXPECT_EQ(ok.osBits, 64u);
  EXPECT_EQ(ok.osType, 1u);
  EXPECT_EQ(ok.osEdition, 48u);
  EXPECT_EQ(ok.osEditionEx, 101u);
  EXPECT_EQ(ok.applicationId, 1234u);
  EXPECT_EQ(ok.ppcsId, 42u);
  EXPECT_STREQ(ok.machineId.c_str(), "{MACHINE}");
  EXPECT_STREQ(ok.newProductFullVersion.c_str(), "21.4.1.2");
  EXPECT_STREQ(ok.localization.c_str(), "en-Latn-US");
  EXPECT_STREQ(ok.localizationCustomization.c_str(), "abc");
  // The first three groups of the GUID are stored with their bytes reversed and the last eight
  // bytes in text order: 00112233 becomes 33 22 11 00, 4455 becomes 55 44, and 8899 stays 88 99.
  EXPECT_EQ(Bytes(ok.TFUCampaignID), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99,
                                                           0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  const ProductUpdateEvent& failed = AsEvent(sent[1]);
  EXPECT_EQ(failed.eventType, 5u);
  EXPECT_EQ(failed.errorCategory, 3u);
  // This step was added with an empty campaign id, so the field comes from the content id, braces
  // accepted: 01020304 becomes 4, 3, 2, 1. The InstalledByTfuCampaignId variable is set too and is
  // not what ends up here.
  EXPECT_EQ(Bytes(failed.TFUCampaignID),
            (std::vector<uint8_t>{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(Traced(700, "Edition: 48, edition ex: 101"));
  EXPECT_TRUE(Traced(700, "Loc: en-Latn-US-abc, lang: en-Latn-US, cust: abc"));
  EXPECT_TRUE(ModuleTraced(700, "ProductUpdate<"));
}

class LicenseInfoDouble final : public oru::UncountedObjectImpl<ILicenseInfo> {
 public:
  oru::result_t GetLicenseInfo(oru::string8_t* id, uint32_t* type) override {
    *id = oru::string8_t("L-1");
    *type = 3;
    // Both outputs are written even when `answer` is a failure. That makes the failing case
    // meaningful: the record must stay at "" and 0 although "L-1" and 3 were handed out.
    return answer;
  }
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

TEST_F(StatisticsTest, TheLicenceComesFromTheProductsLicenceInformationWhenItAnswers) {
  LicenseInfoDouble license;
  struct Case {
    bool has_source;
    oru::result_t answer;
    const char* id;
    uint32_t type;
  };
  for (const Case& c : {Case{true, 0, "L-1", 3}, Case{true, static_cast<oru::result_t>(0x80000040), "", 0},
                        Case{false, 0, "", 0}}) {
    license.answer = c.answer;
    ProductUpdateStatistics::Sources sources = MakeSources();
    sources.licenseInfo = c.has_source ? &license : nullptr;
    ProductUpdateStatistics stats(std::move(sources));
    ProductUpdateEvent record;
    stats.FillProductUpdateEvent(record, ProductUpdateStatistics::Step{1, 0, 0, 0, u""});
    EXPECT_STREQ(record.licenseId.c_str(), c.id);
    EXPECT_EQ(record.licenseType, c.type);
  }
}

TEST_F(StatisticsTest, LocalisationTextsSplitOrAreTakenWhole) {
  struct Case {
    const char* text;
    bool splits;
    const char* language;
    const char* customization;
  };
  // Case matters in both parts: "EN" is refused for its language and "en-US-ABC" for its
  // customization, while the digits of "es-419" belong to the language. For a refused text the
  // outputs are not looked at; the caller takes the text whole, as "EN" shows below.
  const std::vector<Case> cases = {
      {"en-Latn-US-abc", true, "en-Latn-US", "abc"}, {"de", true, "de", ""},  {"es-419", true, "es-419", ""},
      {"sr-Latn", true, "sr-Latn", ""},             {"EN", false, "", ""},   {"en-US-ABC", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string language;
    std::string customization;
    EXPECT_EQ(SplitLocalization(c.text, &language, &customization), c.splits) << c.text;
    if (!c.splits) continue;
    EXPECT_EQ(language, c.language) << c.text;
    EXPECT_EQ(customization, c.customization) << c.text;
  }
  m_environment.SetVariable(u"Localization", u"EN");
  ProductUpdateStatistics stats(MakeSources());
  ProductUpdateEvent record;
  stats.FillProductUpdateEvent(record, ProductUpdateStatistics::Step{1, 0, 0, 0, u""});
  EXPECT_TRUE(Traced(300, "Cannot split loc EN"));
  EXPECT_STREQ(record.localization.c_str(), "EN");
  EXPECT_TRUE(record.localizationCustomization.empty());
  EXPECT_EQ(record.osBits, 32u);  // the provider cannot tell
}

TEST_F(StatisticsTest, ACampaignIdThatIsNoGuidCostsOnlyItsField) {
  ProductUpdateStatistics stats(MakeSources());
  // Both steps wait in one batch. The unreadable id empties its own field and the neighbour still
  // goes out, unlike a throwing source, which loses the batch.
  stats.AddStatisticsEvent(kSetupSucceeded, 0, 0, 1, u"not-a-guid");
  stats.AddStatisticsEvent(kSetupSucceeded, 0, 0, 2, u"00112233-4455-6677-8899-AABBCCDDEEFF");
  stats.OnStatisticsAllowed();
  const auto sent = m_transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(AsEvent(sent[0]).TFUCampaignID.empty());
  EXPECT_EQ(AsEvent(sent[1]).TFUCampaignID.size(), 16u);
  EXPECT_TRUE(Traced(300, "Invalid GUID. Not enough hexes"));
}

TEST_F(StatisticsTest, UiStatisticsGoOnTheirScheduleOnlyOnceSendingIsAllowed) {
  ProductUpdateStatistics stats(MakeSources());
  ProductUpdateSchedules schedules(&m_scheduler, m_logic_tracer.get(), nullptr, &stats);
  m_ui.Append("TWQCoInstall", true, true);
  schedules.OnSchedule(0x172BE923);
  // The run before the permission leaves the record in the list: the later run delivers it without
  // a second Append.
  EXPECT_TRUE(m_ui_sink.names.empty());
  stats.OnStatisticsAllowed();
  schedules.OnSchedule(0x172BE923);
  EXPECT_EQ(m_ui_sink.names, (std::vector<std::string>{"ProductUpdateUIStat:TWQCoInstall"}));
}

TEST_F(StatisticsTest, SchedulesComeBackAsEventsOrStatistics) {
  struct Case {
    uint32_t id;
    bool removed;
    bool posted;
  };
  // The first four ids are one-shot, so they are removed when they run and then posted. 0x111F36DD
  // is posted but stays scheduled, and an id the code does not know causes neither.
  const std::vector<Case> cases = {
      {0xF46C0B9C, true, true},  {0x7858E01B, true, true},  {0x073F0574, true, true},
      {0x32B57E41, true, true},  {0x111F36DD, false, true}, {0x12345678, false, false},
  };
  ProductUpdateStatistics stats(MakeSources());
  for (const Case& c : cases) {
    bl::test::SchedulerDouble scheduler;
    std::vector<uint32_t> posted;
    ProductUpdateSchedules schedules(&scheduler, m_logic_tracer.get(), [&](uint32_t id) { posted.push_back(id); }, &stats);
    schedules.OnSchedule(c.id);
    EXPECT_EQ(scheduler.Removes(), c.removed ? std::vector<uint32_t>{c.id} : std::vector<uint32_t>{}) << c.id;
    EXPECT_EQ(posted, c.posted ? std::vector<uint32_t>{c.id} : std::vector<uint32_t>{}) << c.id;
  }
  // A forced send from the statistics schedule.
  stats.AddStatisticsEvent(kOfferStored, 0, 0, 1, u"");
  m_permission.answer = 1;
  stats.OnStatisticsAllowed();
  EXPECT_EQ(m_transport.SentCount(), 0u);
  ProductUpdateSchedules schedules(&m_scheduler, m_logic_tracer.get(), nullptr, &stats);
  schedules.OnSchedule(0xD7BF4AEE);
  EXPECT_EQ(m_transport.SentCount(), 1u);
}

TEST_F(StatisticsTest, RemovingAllLeavesTheStatisticsSchedules) {
  ProductUpdateSchedules schedules(&m_scheduler, m_logic_tracer.get(), nullptr, nullptr);
  // The five ids are the update's own. The two statistics schedules, 0x172BE923 and 0xD7BF4AEE,
  // are not among them, so statistics already deferred keep their run.
  schedules.RemoveAllSchedules();
  EXPECT_EQ(m_scheduler.Removes(),
            (std::vector<uint32_t>{0xF46C0B9C, 0x7858E01B, 0x073F0574, 0x32B57E41, 0x111F36DD}));
  EXPECT_FALSE(schedules.ScheduleExists(0xF46C0B9C));
  EXPECT_TRUE(Traced(700, "Schedule 0xf46c0b9c exists: 0"));
}

TEST_F(StatisticsTest, ScheduleParametersTakeTheStartDelayInMinutes) {
  struct Case {
    const char16_t* delay;  // null: not set
    bool test_mode;
    uint32_t minutes;
  };
  for (const Case& c : {Case{nullptr, false, 15}, Case{nullptr, true, 1}, Case{u"3", false, 3}}) {
    oru::test::FakeEnvironment environment;
    // This environment lives for one iteration, so the fixture's own is put back on the locator at
    // the end of the body. The test mode is forgotten before the variables are set, so that the
    // delay is worked out from this case's values.
    m_host.Provide(IEnvironment::iid, &environment);
    testing::ForgetProductUpdateTestMode();
    if (c.delay != nullptr) environment.SetVariable(u"ProductUpdateStartDelay", c.delay);
    if (c.test_mode) environment.SetVariable(u"ProductUpdateTest", u"1");
    const auto params =
        ProductUpdateSchedules::InitScheduleParams("ProductUpdateFirstNotificationSchedule", GetProductUpdateStartDelay());
    EXPECT_EQ(params.delayMinutes, c.minutes);
    EXPECT_EQ(params.enabled, 1u);
    EXPECT_EQ(params.flag1, 1u);
    EXPECT_EQ(params.flag2, 1u);
    EXPECT_EQ(params.name, "ProductUpdateFirstNotificationSchedule");
    m_host.Provide(IEnvironment::iid, &m_environment);
  }
  // The delay argument is far finer than a minute, and a small one is not simply cut off: 10 gives
  // 0 minutes, but 10,000,000 already gives 1.
  EXPECT_EQ(ProductUpdateSchedules::InitScheduleParams("x", 10).delayMinutes, 0u);
  EXPECT_EQ(ProductUpdateSchedules::InitScheduleParams("x", 10'000'000).delayMinutes, 1u);
}

}  // namespace
}  // namespace bl::product_update
