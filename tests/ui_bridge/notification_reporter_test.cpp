/*
 * Checks how the name of a product state becomes a queued balloon: the reporter applies its skip
 * rules, gets a notification id from the converter, leaves out hidden states and adds a balloon
 * with a tag, a display mode and a payload. The tests also call the predicates that it gives the
 * queue to drop or merge balloons, and the mode in which it writes a report record as well. The
 * last two tests use the real converters. A reporter needs its dependencies and the settings event
 * before it reports anything, and Make supplies both.
 */
#include "ui_bridge/notification_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/public/scheduler_interfaces.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "ui_bridge/state_to_notification_converter.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[NotificationReporter]\t" + text; }

class ConstructionDouble final : public oru::UncountedObjectImpl<bl_lib::IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = start_kind;
    return oru::sOk;
  }
  bool IsInitMode() override { return init_mode; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  // With 3 the reporter holds ProtectionNotRunning back as the first start after install; with 1
  // it does not.
  uint32_t start_kind = 1;
  bool init_mode = false;

 protected:
  void DeleteThis() override {}
};

// Answers both converter interfaces from its maps; unknown names: 0.
class ConverterDouble final
    : public oru::UncountedObjectImpl<IStateToNotificationConverter, IStateToReportProductStateConverter> {
 public:
  // The reporter takes 0 as "no notification", so a name missing from the map tests that path. The
  // real converter throws for a name it does not know.
  uint32_t ConvertState(const oru::string8_t& name) override {
    const auto it = ids.find(name.c_str());
    return it != ids.end() ? it->second : 0;
  }
  uint32_t GetReportState(const oru::string8_t& name) override {
    const auto it = indices.find(name.c_str());
    return it != indices.end() ? it->second : 0;
  }
  std::map<std::string, uint32_t> ids;
  std::map<std::string, uint32_t> indices;

 protected:
  void DeleteThis() override {}
};

class StatesDouble final : public oru::UncountedObjectImpl<bl_lib::IProductStateInfo> {
 public:
  oru::result_t GetStates(bl_lib::StateList& list) override {
    list.clear();
    for (const std::string& s : states) list.push_back(oru::string8_t(s.c_str()));
    return oru::sOk;
  }
  oru::result_t HasState(const char* name, bool* has) override {
    *has = std::find(states.begin(), states.end(), name) != states.end();
    return oru::sOk;
  }
  // Read at each call, so a test can let a state go away after its balloon was queued.
  std::vector<std::string> states;

 protected:
  void DeleteThis() override {}
};

class ReportSinkDouble final : public oru::UncountedObjectImpl<IReportWriter> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t WriteReport(const oru::anydescrptr_holder_t<>& report) override {
    // The typed get yields null for a report of another type, which then goes unrecorded.
    if (const ProductStateReport* r = report.get<ProductStateReport>()) reports.push_back(*r);
    return oru::sOk;
  }
  std::vector<ProductStateReport> reports;

 protected:
  void DeleteThis() override {}
};

class NotificationReporterTest : public ::testing::Test {
 protected:
  NotificationReporterTest() {
    // The report record carries the system time; a fixed clock lets a test compare it exactly.
    clock.SetSystemTime(kNow);
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &construction);
    setting.core.Provide(IStateToNotificationConverter::iid,
                         static_cast<IStateToNotificationConverter*>(&converter));
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
    setting.core.Provide(bl_lib::IProductStateInfo::iid, &states);
    setting.locator.Provide(IReportWriter::iid, &sink);
    // BasesOld is left out, so it converts to 0.
    converter.ids = {{"ProductNotProtected", 0x3000F},
                     {"ProductHasUnreadNews", 0x40020},
                     {"ProtectionNotRunning", 0x10023},
                     {"ThreatsMalwareUntreated", 0x10024},
                     {"ThreatsPackedUntreated", 0x30012},
                     {"BasesCorrupted", 0x20009}};
    // Broken has an index but no id here. The test that needs it adds the id itself.
    converter.indices = {{"BasesCorrupted", 11}, {"Broken", 21}};
  }
  ~NotificationReporterTest() override {
    if (logic != nullptr) logic->Release();
  }
  // With settings_applied false the reporter never hears the settings event and skips what it is
  // given. Make overwrites the logic pointer, so an earlier reporter has to be released first.
  void Make(bool settings_applied = true) {
    product_platform::ILogic* made = nullptr;
    kNotificationReporterRegistration.creator(&made, setting.context);
    logic = static_cast<NotificationReporter*>(made);
    logic->AcquireDependencies();
    if (settings_applied) static_cast<bl_lib::IProductSettingsSetEvents*>(logic)->OnSettingsSet(nullptr);
  }
  INotificationReporter* Reporter() { return logic; }
  // Fits only balloons that carry a ProductStateNotification. For another payload type the typed
  // get yields null, which must not be dereferenced. An index past the end makes at() throw.
  const ProductStateNotification& Payload(size_t i) { return *balloons.added.at(i).payload.get<ProductStateNotification>(); }

  static constexpr uint64_t kNow = 0x01DB'0000'1234'0000ull;
  win32::ManualClock clock;
  // Holds for the fixture's whole life, and is declared after the clock that it refers to, so it
  // is lifted before that clock is destroyed.
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  ConstructionDouble construction;
  ConverterDouble converter;
  bl_lib::test::BalloonQueueDouble balloons;
  StatesDouble states;
  ReportSinkDouble sink;
  NotificationReporter* logic = nullptr;
};

TEST_F(NotificationReporterTest, TheRecord) {
  EXPECT_EQ(kNotificationReporterRegistration.clsid, 0x80F2ED81u);
  const std::vector<uint32_t> required(kNotificationReporterRegistration.requiredInterfaces,
                                       kNotificationReporterRegistration.requiredInterfaces + 4);
  EXPECT_EQ(required, (std::vector<uint32_t>{0x3CA4ECE4, 0xFCB8FEA9, 0x3B24E030, 0x13BDB951}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kNotificationReporterRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0x5301FE4F, 0xB270753D}));
  Make();
  // Make leaves one drop predicate and one merge predicate with the queue. Later tests reach them
  // through DropBalloon and Merges.
  EXPECT_EQ(balloons.drop_checks.size(), 1u);
  EXPECT_EQ(balloons.merges.size(), 1u);
}

TEST_F(NotificationReporterTest, AReportBecomesATaggedBalloon) {
  Make();
  EXPECT_EQ(Reporter()->ReportOldNotification("ProductHasUnreadNews"), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("ReportNotification ProductHasUnreadNews, is missed: false, is old: true")));
  EXPECT_TRUE(setting.HasLine(700, Line("IsNeedToHideBaloon(0x40020, ProductHasUnreadNews) = false")));
  ASSERT_EQ(balloons.added.size(), 1u);
  const bl_lib::BalloonInfo& balloon = balloons.added[0];
  EXPECT_EQ(balloon.notificationType, 0x40020u);
  EXPECT_EQ(std::string(balloon.toast.tag.c_str()), "ProductState:ProductHasUnreadNews");
  EXPECT_EQ(balloon.toast.displayMode, bl_lib::kToastGhost);
  EXPECT_EQ(balloon.toast.timeToLive, 604800000u);
  EXPECT_EQ(balloon.displayType, 1u);
  EXPECT_EQ(Payload(0).isOld, 1u);
  EXPECT_EQ(Payload(0).nameCrc32, bl::MakeScheduleIdOf("ProductHasUnreadNews"));
  EXPECT_EQ(std::string(Payload(0).name.c_str()), "ProductHasUnreadNews");
  // The comparison above only shows that the payload uses this function; a fixed sample pins the
  // function's own result.
  EXPECT_EQ(bl::MakeScheduleIdOf("abc"), 0xCA6598D0u);
}

TEST_F(NotificationReporterTest, DisplayModesAndTheOldMalwareId) {
  Make();
  // One state reported in two ways: the plain report becomes a ghost toast, the missed one is
  // shown.
  Reporter()->ReportNotification("ThreatsPackedUntreated");
  Reporter()->ReportMissedNotification("ThreatsPackedUntreated");
  // Reported as old, this state gets an id of its own: the converter gives 0x10024, yet the
  // balloon carries 0x10012.
  Reporter()->ReportOldNotification("ThreatsMalwareUntreated");
  Reporter()->ReportNotification("ProductNotProtected");
  ASSERT_EQ(balloons.added.size(), 4u);
  EXPECT_EQ(balloons.added[0].toast.displayMode, bl_lib::kToastGhost);
  EXPECT_EQ(balloons.added[1].toast.displayMode, bl_lib::kToastShow);
  EXPECT_EQ(balloons.added[2].notificationType, 0x10012u);
  // A plain report that is shown, whereas the plain ThreatsPackedUntreated above was a ghost. The
  // mode thus depends on the state as well as on the kind of report.
  EXPECT_EQ(balloons.added[3].toast.displayMode, bl_lib::kToastShow);
  EXPECT_EQ(balloons.added[3].displayType, 0u);
}

TEST_F(NotificationReporterTest, SkippedReports) {
  struct Case {
    const char* name;
    bool settings;
    bool init_mode;
    uint32_t start_kind;
    const char* state;
    const char* line;
  };
  // Each row breaks one condition and meets the others, so the expected line names the rule that
  // stopped the report. In the last row the converter has no entry for BasesOld and gives 0.
  const Case cases[] = {
      {"settings not applied", false, false, 1, "ProductNotProtected", "Skip ProductNotProtected product settigs not ready"},
      {"init mode", true, true, 1, "ProductNotProtected", "Skip ProductNotProtected in init mode"},
      {"first after install", true, false, 3, "ProtectionNotRunning",
       "Skip ProtectionNotRunning first start after install"},
      {"no notification", true, false, 1, "BasesOld", "No notification should be reported for state BasesOld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    construction.init_mode = c.init_mode;
    construction.start_kind = c.start_kind;
    Make(c.settings);
    Reporter()->ReportNotification(c.state);
    EXPECT_TRUE(setting.HasLine(700, Line(c.line)));
    EXPECT_TRUE(balloons.added.empty());
    // Make would overwrite the pointer and lose the reference. Setting it to null keeps the
    // destructor from releasing a reporter twice.
    logic->Release();
    logic = nullptr;
  }
  // After the first report, ProtectionNotRunning is reported.
  construction.start_kind = 3;
  Make();
  Reporter()->ReportNotification("ProductNotProtected");
  // The start kind is still 3, but the report just before has ended the holding back, so both
  // balloons are queued. In the third row above this state came first and was skipped.
  Reporter()->ReportNotification("ProtectionNotRunning");
  EXPECT_EQ(balloons.added.size(), 2u);
}

TEST_F(NotificationReporterTest, HiddenStatesAreNeverQueued) {
  Make();
  oru::objptr_t<INotificationReporterControl> control;
  // The reference in control goes at the end of the test body, before the destructor releases the
  // reporter.
  ASSERT_EQ(logic->QueryInterface(INotificationReporterControl::iid, control.put_void()), 0);
  EXPECT_EQ(control->HideBalloon("ProductNotProtected"), 0);
  // The name is still converted, as the id in the trace shows, and the report stops only before
  // the queue.
  Reporter()->ReportNotification("ProductNotProtected");
  EXPECT_TRUE(setting.HasLine(700, Line("IsNeedToHideBaloon(0x3000f, ProductNotProtected) = true")));
  EXPECT_TRUE(balloons.added.empty());
}

TEST_F(NotificationReporterTest, SameStatesMergeAndGoneStatesAreWithdrawnAndDropped) {
  Make();
  Reporter()->ReportNotification("ProductNotProtected");
  Reporter()->ReportNotification("ProductNotProtected");
  Reporter()->ReportNotification("BasesCorrupted");
  ASSERT_EQ(balloons.added.size(), 3u);
  // Runs the reporter's own merge predicate: two balloons of one state merge, those of different
  // states do not.
  EXPECT_TRUE(balloons.Merges(balloons.added[1], balloons.added[0]));
  EXPECT_FALSE(balloons.Merges(balloons.added[2], balloons.added[0]));
  // Gone from the change record's first list: its balloons are withdrawn.
  bl_lib::StateList current;
  current.push_back(oru::string8_t("BasesCorrupted"));
  bl_lib::StateList previous;
  previous.push_back(oru::string8_t("ProductNotProtected"));
  previous.push_back(oru::string8_t("BasesCorrupted"));
  // ProductNotProtected stands in the previous list but not in the current one, so balloons with
  // its tag are withdrawn. BasesCorrupted is in both and keeps its own.
  static_cast<bl_lib::IProductStateEvents*>(logic)->OnProductStateChanged(current, previous);
  EXPECT_EQ(balloons.removed_tags, std::vector<std::string>{"ProductState:ProductNotProtected"});
  // One still queued at pull time is dropped once its state went away.
  states.states = {"BasesCorrupted"};
  // The drop predicate asks for the states as they are now. ProductNotProtected is no longer
  // listed, so its balloon is dropped, while that of BasesCorrupted, tried below, stays.
  EXPECT_TRUE(balloons.DropBalloon(balloons.added[0]));
  EXPECT_TRUE(setting.HasLine(
      700, Line("Balloon is suppressed because product state ProductNotProtected not actual now")));
  EXPECT_FALSE(balloons.DropBalloon(balloons.added[2]));
}

TEST_F(NotificationReporterTest, TheReportModeSendsTheProductStateRecord) {
  Make();
  oru::objptr_t<INotificationReporterControl> control;
  ASSERT_EQ(logic->QueryInterface(INotificationReporterControl::iid, control.put_void()), 0);
  control->EnableProductStateReport();
  // In report mode one call has two effects: a record goes to the sink, and the balloon is queued
  // as before.
  Reporter()->ReportOldNotification("BasesCorrupted");
  EXPECT_TRUE(setting.HasLine(700, Line("state = BasesCorrupted, productState = 11")));
  ASSERT_EQ(sink.reports.size(), 1u);
  const ProductStateReport& r = sink.reports[0];
  // Index 11 leads to this pair of codes. With codeHigh in the upper 16 bits and codeLow in the
  // lower they make 0x20967, the notification type that the next test uses for BasesCorrupted.
  EXPECT_EQ(r.codeLow, 0x967u);
  EXPECT_EQ(r.codeHigh, 2u);
  EXPECT_EQ(r.reserved1, 0u);
  EXPECT_EQ(r.reserved2, 0u);
  EXPECT_EQ(r.time, kNow);
  EXPECT_EQ(r.isOld, 1u);
  EXPECT_EQ(balloons.added.size(), 1u);
  // An index without a code.
  converter.ids["Broken"] = 0x30001;
  try {
    // The id lets the report past the check for 0. Index 21 then has no code, and the reporter
    // throws rather than write a record without one.
    Reporter()->ReportNotification("Broken");
    ADD_FAILURE();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(std::u16string(e.message().c_str()), u"Unexpected product state: 21");
  }
}

TEST_F(NotificationReporterTest, ReportRecordBalloonsAreDroppedWhenTheirCodeIsNotActual) {
  Make();
  states.states = {"BasesCorrupted"};
  bl_lib::BalloonInfo balloon;
  balloon.payload.clone_from(ProductStateReport{}, &setting.allocator);
  // With a report record as payload, the predicate goes by the notification type. 0x20967 belongs
  // to BasesCorrupted, which is listed, so the balloon stays. The low half of 0x3000F is 15, the
  // number in the trace; no listed state has it, so that balloon is dropped.
  balloon.notificationType = 0x20967;
  EXPECT_FALSE(balloons.DropBalloon(balloon));
  balloon.notificationType = 0x3000F;
  EXPECT_TRUE(balloons.DropBalloon(balloon));
  EXPECT_TRUE(setting.HasLine(700, Line("Balloon is suppressed because product state 15 not actual now")));
  bl_lib::BalloonInfo same;
  same.payload.clone_from(ProductStateReport{}, &setting.allocator);
  same.notificationType = 0x3000F;
  // Report records merge when their notification types are equal, here 0x3000F on both sides.
  EXPECT_TRUE(balloons.Merges(same, balloon));
}

// ---- the converters ----

TEST(StateToNotificationConverterTest, TheTables) {
  LogicTestSetting setting;
  oru::objptr_t<IStateToNotificationConverter> converter;
  ASSERT_EQ(MakeStateToNotificationConverter(setting.context, converter.put()), 0);
  EXPECT_EQ(converter->ConvertState("ProductNotProtected"), 0x3000Fu);
  EXPECT_EQ(converter->ConvertState("ThreatsNetworkBlocked"), 0x30012u);
  // The 0 is an entry of the table and means that nothing is to be reported. A name without an
  // entry throws instead, as the next step shows.
  EXPECT_EQ(converter->ConvertState("BasesOld"), 0u);
  try {
    converter->ConvertState("Unknown");
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Mapping for value Unknown is not defined");
  }
  oru::objptr_t<IStateToReportProductStateConverter> reports;
  // The same object answers the second interface, so the reporter can get both conversions from
  // one service.
  ASSERT_EQ(converter->QueryInterface(IStateToReportProductStateConverter::iid, reports.put_void()), 0);
  EXPECT_EQ(reports->GetReportState("ThreatsMalwareUntreated"), 20u);
  EXPECT_EQ(reports->GetReportState("ThreatsSuspiciousUntreated"), 0u);
}

TEST_F(NotificationReporterTest, BehindTheEditionsConverterNoStateIsReported) {
  // The setter hands back the factory that was in force. It is put back at the end, since the
  // setting outlives this test and later ones would build on it.
  const bl_lib::BaseStateConverterFactory previous =
      bl_lib::SetBaseStateConverterFactory(&MakeStateToNotificationConverter);
  product_platform::ILogic* made = nullptr;
  bl_lib::kVantStateToNotificationConverterRegistration.creator(&made, setting.context);
  const oru::objptr_t<product_platform::ILogic> edition(made);
  void* raw = nullptr;
  ASSERT_EQ(edition->QueryInterface(IStateToNotificationConverter::iid, &raw), 0);
  // Takes over the reference that the query returned, so no further release is needed.
  const oru::objptr_t<IStateToNotificationConverter> narrowed(static_cast<IStateToNotificationConverter*>(raw));
  // Replaces the converter double from the fixture's constructor. This has to come before Make,
  // where the reporter acquires its dependencies.
  setting.core.Provide(IStateToNotificationConverter::iid, narrowed.get());
  Make();
  // The base converter gives ProductNotProtected the id 0x3000F and throws for Unknown. Behind the
  // edition's converter both end as "no notification", and nothing is thrown.
  const char* const states_list[] = {"ProductNotAutoRun", "ProductNotProtected", "TasksMalfunction",
                                     "FirewallBlockAll",  "UpdateNeedReboot",    "BasesCorrupted",
                                     "ThreatsMalwareUntreated", "ProtectionDisabled", "Unknown"};
  for (const char* state : states_list) {
    Reporter()->ReportNotification(state);
    EXPECT_TRUE(setting.HasLine(700, Line(std::string("No notification should be reported for state ") + state)))
        << state;
  }
  EXPECT_TRUE(balloons.added.empty());
  // Released here, not in the destructor, so that the reporter is gone before the local converters
  // it was given are destroyed.
  logic->Release();
  logic = nullptr;
  bl_lib::SetBaseStateConverterFactory(previous);
}

}  // namespace
}  // namespace ui_bridge
