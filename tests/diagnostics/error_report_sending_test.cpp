/*
 * Tests the parts a report sending is built from, without running one: the model that turns stage
 * percentages into one overall percentage for an observer, the naming of archives, the file type
 * and stop checks, and the defaults of the records. The naming tests read their inputs from
 * process-wide state, which they fill before the call and put back afterwards. The observer keeps
 * its events in order, so the tests can compare when something was told as well as what.
 */
#include "diagnostics/error_report_sending.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doubles/scoped_tz.h"
#include "runtime/object_impl.h"
#include "win32/registry/registry.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

namespace error_reporting {
namespace {

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";
constexpr const char16_t* kDataKey = u"Software\\MorvaneLab\\ZTR21.3\\data";

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

void SetText(const char16_t* key, const std::u16string& name, const std::u16string& value) {
  // The bytes include the terminating null that REG_SZ data carries: "ABC" gives 4 units of 2
  // bytes, 8 in all.
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, name, win32::REG_SZ, data);
}

// What the observer was told, in order: ("stage", n) or ("progress", n).
class RecordingObserver final : public oru::UncountedObjectImpl<IReportsSendingObserver> {
 public:
  oru::result_t OnSendingFinished(int32_t result) override {
    events.emplace_back("finished", result);
    return 0;
  }
  oru::result_t OnProgressChanged(uint32_t percent) override {
    events.emplace_back("progress", static_cast<int32_t>(percent));
    return 0;
  }
  oru::result_t OnStageChanged(int32_t stage) override {
    events.emplace_back("stage", stage);
    return 0;
  }
  std::vector<int32_t> Progress() const {
    std::vector<int32_t> values;
    for (const auto& [kind, value] : events) {
      if (kind == "progress") values.push_back(value);
    }
    return values;
  }
  std::vector<std::pair<std::string, int32_t>> events;
};

TEST(SenderProgressModelTest, StagesSpanTheirShareOfTheWhole) {
  // With system information the stages take 5, 50, 20 and 25 points; without it they take 5, 40
  // and 55. Half of packing in the second row is 5 + 40 * 50 / 100 = 25. The expected lists are
  // shorter than the steps because the 0 of a stage equals the 100 of the one before, and Done
  // repeats the 100 already told.
  const struct {
    bool system_info;
    std::vector<std::pair<SendingStage, uint32_t>> steps;
    std::vector<int32_t> overall;
  } cases[] = {
      {true,
       {{SendingStage::Preparing, 0},
        {SendingStage::Preparing, 100},
        {SendingStage::SystemInfo, 0},
        {SendingStage::SystemInfo, 100},
        {SendingStage::Packing, 0},
        {SendingStage::Packing, 100},
        {SendingStage::Sending, 0},
        {SendingStage::Sending, 100},
        {SendingStage::Done, 0}},
       {0, 5, 55, 75, 100}},
      {false,
       {{SendingStage::Preparing, 0},
        {SendingStage::Preparing, 100},
        {SendingStage::Packing, 0},
        {SendingStage::Packing, 50},
        {SendingStage::Packing, 100},
        {SendingStage::Sending, 0},
        {SendingStage::Sending, 100},
        {SendingStage::Done, 0}},
       {0, 5, 25, 45, 100}},
  };
  for (const auto& c : cases) {
    RecordingObserver observer;
    SenderProgressModel model(c.system_info, &observer);
    EXPECT_EQ(model.stage(), SendingStage::NotStarted);
    // Starting at -1 makes the first 0 a change, so the observer is told about it.
    EXPECT_EQ(model.overall(), -1);
    for (const auto& [stage, percent] : c.steps) model.SetProgress(stage, percent);
    EXPECT_EQ(observer.Progress(), c.overall) << c.system_info;
  }
}

TEST(SenderProgressModelTest, AStageIsToldBeforeItsPercentageAndRepeatsTellNobody) {
  RecordingObserver observer;
  SenderProgressModel model(true, &observer);
  model.SetProgress(SendingStage::Preparing, 0);
  model.SetProgress(SendingStage::Preparing, 10);  // 0.5 of a point: no change
  model.SetProgress(SendingStage::SystemInfo, 0);
  model.SetProgress(SendingStage::SystemInfo, 1);  // also below one point
  model.SetProgress(SendingStage::SystemInfo, 2);
  model.SetProgress(SendingStage::Aborted, 0);
  // SystemInfo begins at 5 and spans 50 points: 1 percent is 5.5, cut to 5 and not told, and 2
  // percent is 6. Aborted jumps from 6 to 100, so an observer has to look at the stage and cannot
  // take 100 for success.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"stage", 1}, {"progress", 0}, {"stage", 2}, {"progress", 5}, {"progress", 6}, {"stage", 5}, {"progress", 100},
  };
  EXPECT_EQ(observer.events, expected);
}

class ProductNamesTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is emptied before and after: an override
  // left behind by one test would change the names in the next.
  ProductNamesTest() { win32::ClearRegistry(); }
  ~ProductNamesTest() override { win32::ClearRegistry(); }
  platform::ProductInfo info;
};

TEST_F(ProductNamesTest, TheDumpPrefixIsTheOverrideOrTheProductsOwn) {
  EXPECT_EQ(Str(GetDumpPrefix(info)), Str(DefaultDumpPrefix(info)));
  EXPECT_FALSE(DefaultDumpPrefix(info).empty());
  SetText(kEnvironmentKey, u"DumpPrefixOverride", u"ABC");
  EXPECT_EQ(Str(GetDumpPrefix(info)), u"ABC");
  // An empty override counts as none and gives the product's own prefix again.
  SetText(kEnvironmentKey, u"DumpPrefixOverride", u"");
  EXPECT_EQ(Str(GetDumpPrefix(info)), Str(DefaultDumpPrefix(info)));
}

TEST_F(ProductNamesTest, ArchivesAreNamedByProductVersionLocalTimeAndProcess) {
  win32::ManualClock clock(132'594'232'200'000'000);  // 2021-03-05 13:07 UTC
  win32::ScopedClockOverride use(clock);
  // POSIX writes the offset with its sign turned round: CET-1 is one hour ahead of UTC, so 13:07
  // UTC appears as 14.07 in the names.
  win32::test::ScopedTz zone("CET-1");
  win32::SetCurrentProcessIdOverride(4242);
  SetText(kEnvironmentKey, u"ProductType", u"dru");
  SetText(kEnvironmentKey, u"ProductVersion", u"21.3.10.394");
  SetText(kDataKey, u"ProductHotfix", u"b");
  // After the prefix come the version with its hotfix letter, month.day, hour.minute, the process
  // id, the kind and the extension. The two calls differ in the folder's trailing backslash, which
  // is added where it is missing and not doubled where it is there.
  EXPECT_EQ(Str(MakeArchivePath(info, oru::string16_t(u"C:\\dumps\\"), oru::string16_t(u"dump"),
                                oru::string16_t(u"zip"))),
            u"C:\\dumps\\TRQ.21.3.10.394b_03.05_14.07_4242.dump.zip");
  EXPECT_EQ(Str(MakeArchivePath(info, oru::string16_t(u"C:\\dumps"), oru::string16_t(u"sysinfo"),
                                oru::string16_t(u"txt"))),
            u"C:\\dumps\\TRQ.21.3.10.394b_03.05_14.07_4242.sysinfo.txt");
  // Unlike the clock and the zone, the process id has no scope object to restore it. An ASSERT
  // failing above would return before this line and leave 4242 to later tests.
  win32::SetCurrentProcessIdOverride(0);
}

TEST(SenderFlagsTest, FileTypesAndTheStopWord) {
  ErrorReportsSenderSettings settings;
  ReportFileToSend trace;
  trace.info.type = report_file_type::Trace;
  settings.files.push_back(trace);
  EXPECT_TRUE(HasFileType(settings, report_file_type::Trace));
  EXPECT_FALSE(HasFileType(settings, report_file_type::Dump));
  std::atomic<bool> stop{false};
  EXPECT_FALSE(IsStopRequested(stop));
  stop = true;
  EXPECT_TRUE(IsStopRequested(stop));
}

TEST(SendingRecordsTest, NewRecordsHoldTheirDefaults) {
  const ReportFileToSend entry;
  EXPECT_EQ(entry.info.type, report_file_type::Dump);
  EXPECT_EQ(entry.info.flag, 1);
  EXPECT_EQ(entry.info.lastWriteTime, 0u);
  // The default is the largest 64-bit value, not 0 as for lastWriteTime, so an entry without a
  // dump time compares as later than any real one.
  EXPECT_EQ(entry.dumpTime, ~uint64_t{0});
  const ErrorReportsSenderSettings settings;
  EXPECT_EQ(settings.sendType, 2);
  EXPECT_TRUE(settings.removeCreatedArchives);
  EXPECT_FALSE(settings.shouldSendSystemInfo);
  // Read as bytes, the three sizes are 1 GiB, 100 MiB and 2 GiB. The last is 2^31, one more than a
  // signed 32-bit integer can hold.
  EXPECT_EQ(settings.traceFileChunkingSizeLimit, 0x40000000u);
  EXPECT_EQ(settings.traceFileChunkSize, 0x6400000u);
  EXPECT_EQ(settings.tracesTotalSizeLimit, 0x80000000u);
  const SendingReportException e(SendReportResult::UploadFailed);
  EXPECT_STREQ(e.what(), "SendingReportException");
  EXPECT_EQ(e.code(), SendReportResult::UploadFailed);
}

}  // namespace
}  // namespace error_reporting
