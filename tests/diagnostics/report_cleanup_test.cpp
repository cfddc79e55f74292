/*
 * Runs the report cleanup over real files in a temporary folder and checks which of them survive.
 * Each test sets environment variables or creates files aged against a fixed clock, calls an entry
 * point of the cleanup, then looks at the folder, the trace lines or the recorded schedule. File
 * names carry meaning: the discovery behind the cleanup is set up with the prefixes LOG for traces
 * and ABC for dumps, so a file without a fitting name or extension has to stay.
 */
#include "diagnostics/report_cleanup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/file_times.h"
#include "doubles/fake_service_context.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "runtime/belvok_text.h"
#include "runtime/result.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace error_reporting {
namespace {

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
// Times are FILETIME values in units of 100 ns, so an hour is 3600 * 10'000'000 units.
constexpr uint64_t kHour = 36'000'000'000;
constexpr uint64_t kDay = 24 * kHour;
constexpr uint64_t kGiB = 1'073'741'824;

oru::string16_t S(const std::u16string& s) { return oru::string16_t(s.c_str()); }

void SetWriteTime(const std::string& path, uint64_t file_time) {
  // A fatal assertion leaves just the function it stands in: a failed time stamp marks the test as
  // failed, but the calling test runs on.
  ASSERT_TRUE(oru::test::SetFileWriteTime(path, file_time)) << path;
}

class ReportCleanupTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the folders and ProductFolder are in
  // place before discovery.Init. The minidump folder is named in the settings but not created.
  ReportCleanupTest() {
    std::filesystem::create_directories(root.File("reports"));
    std::filesystem::create_directories(root.File("product"));
    environment.SetVariable(u"ProductFolder", root.Wide("product"));
    DiscoverySettings settings;
    settings.logFilePrefix = u"LOG";
    settings.dumpFilePrefix = u"ABC";
    settings.reportsFolder = S(root.Wide("reports"));
    settings.minidumpFolder = S(root.Wide("minidump"));
    discovery.Init(settings, oru::string16_t(u"TRQ"));
  }
  // A sparse file of `size` bytes in the reports folder, written `age` ago.
  void Make(const std::string& name, uint64_t size, uint64_t age) {
    const std::string path = root.File("reports/" + name);
    // The name may hold subfolders, as in "CrashData/x.dmp/side.txt", so the parents are created
    // first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    { std::FILE* f = std::fopen(path.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
    std::filesystem::resize_file(path, size);
    // Has to come last, because creating and resizing the file both move its write time to the
    // real present, which has nothing to do with kNow.
    SetWriteTime(path, kNow - age);
  }
  bool Has(const std::string& name) const { return std::filesystem::exists(root.File("reports/" + name)); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : tracer.Lines()) texts.push_back(line.text);
    return texts;
  }
  // Counts lines, not occurrences: a line that holds the text twice counts once.
  size_t Containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // The order of declaration matters. Each override and each object under test is built from
  // members above it, and destruction runs in reverse, so the overrides end before the zone and
  // the clock they installed.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder root;
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceContext context{&environment};
  oru::test::MemoryTracer tracer;
  ReportFileDiscovery discovery{context, &tracer};
  ReportCleanup cleanup{context, &tracer, discovery};
  bl::test::SchedulerDouble scheduler;
};

TEST_F(ReportCleanupTest, TheScheduleIsAddedOnlyWhenSwitchedOnWithItsPeriodInDays) {
  // With both variables unset the cleanup is scheduled once a day, 86'400 / 60 = 1440 minutes;
  // three days give 4320. A value of "2" does not switch the schedule on, so the switch is not a
  // plain test for non-zero.
  const struct {
    const char16_t* by_schedule;  // null: unset
    const char16_t* days;
    bool added;
    uint32_t period_minutes;
  } cases[] = {
      {nullptr, nullptr, true, 86'400 / 60},
      {u"1", u"3", true, 259'200 / 60},
      {u"2", u"3", false, 0},
      {u"0", nullptr, false, 0},
  };
  for (const auto& c : cases) {
    scheduler.Clear();
    // Both variables are written in each round, because the environment outlives the loop and
    // would carry the values of the previous case over.
    environment.SetVariable(u"RemoveOldReportFilesBySchedule", c.by_schedule != nullptr ? c.by_schedule : u"");
    environment.SetVariable(u"RemoveOldReportFilesPeriodDays", c.days != nullptr ? c.days : u"");
    cleanup.ScheduleReportCleanup(scheduler);
    const auto adds = scheduler.Adds();
    ASSERT_EQ(adds.size(), c.added ? 1u : 0u) << (c.by_schedule ? "set" : "unset");
    if (!c.added) continue;
    EXPECT_EQ(adds[0].id, 0x938F52BCu);
    EXPECT_EQ(adds[0].name, "RemoveOldReportFilesScheduleId");
    // 600'000'000 units are 60 seconds: the first run is due one minute after the schedule is
    // added.
    EXPECT_EQ(adds[0].start_time, bv_oru::ToBelvokDateTime(kNow + 600'000'000));
    EXPECT_EQ(adds[0].repeat_minutes, c.period_minutes);
  }
  // A scheduler that refuses the entry must leave one failed check in the trace.
  scheduler.SetAddResult(static_cast<oru::result_t>(0x80000040));
  environment.SetVariable(u"RemoveOldReportFilesBySchedule", u"1");
  cleanup.ScheduleReportCleanup(scheduler);
  EXPECT_EQ(Containing("ORU_SUCCEEDED(_result)"), 1u);
}

TEST_F(ReportCleanupTest, TracesGoByAgeThenTheOldestBeyondTheSizeLimit) {
  environment.SetVariable(u"CleanupTraces", u"1");
  environment.SetVariable(u"CleanupTracesThresholdDays", u"1");
  environment.SetVariable(u"CleanupTracesTotalSizeLimitGb", u"1");
  // The sizes add up from the newest file to the oldest: LOGb and LOGc make 512 + 256 = 768 MiB.
  // LOGd would bring that to exactly 1024 MiB, and reaching the limit is already too much. A
  // deleted file does not count, so the 10 bytes of LOGe are added to 768 MiB and still fit.
  const struct {
    const char* name;
    uint64_t size;
    uint64_t age;
    bool kept;
  } cases[] = {
      {"LOGa_21.03_10.15_1.log", 100, 25 * kHour, false},         // past the threshold
      {"LOGb_21.03_10.15_1.log", kGiB / 2, 1 * kHour, true},      // newest: kept
      {"LOGc_21.03_10.15_1.log", kGiB / 4, 2 * kHour, true},      // still below the limit
      {"LOGd_21.03_10.15_1.log", kGiB / 4, 3 * kHour, false},     // reaches the limit
      {"LOGe_21.03_10.15_1.log", 10, 4 * kHour, true},            // fits again below it
      {"LOGf_2021-06-30T120000.log", kGiB, 5 * kHour, false},     // the second mask, too big
      {"other.log", 100, 30 * kDay, true},                        // no trace of ours
  };
  for (const auto& c : cases) Make(c.name, c.size, c.age);
  cleanup.CleanupTraces();
  for (const auto& c : cases) EXPECT_EQ(Has(c.name), c.kept) << c.name;
  EXPECT_EQ(Containing("Cleanup traces..."), 1u);
  // The two lines belong to LOGd and LOGf; LOGa went by its age and is not reported as a matter of
  // size.
  EXPECT_EQ(Containing(" bytes reached limit of 1073741824 bytes, remove file "), 2u);
}

TEST_F(ReportCleanupTest, ATraceThatCannotBeDeletedStillCountsIntoTheTotal) {
  environment.SetVariable(u"CleanupTraces", u"1");
  environment.SetVariable(u"CleanupTracesTotalSizeLimitGb", u"1");
  Make("LOGa_21.03_10.15_1.log", kGiB / 2, 1 * kHour);
  Make("LOGb_21.03_10.15_1.log", kGiB / 2, 2 * kHour);  // reaches the limit, but has a second name
  // The second name lies outside the reports folder, so it is no candidate itself; it just gives
  // LOGb a link count of two, which makes the cleanup leave the file in place.
  std::filesystem::create_hard_link(root.File("reports/LOGb_21.03_10.15_1.log"), root.File("second-name"));
  // LOGa and the undeleted LOGb make 512 + 512 = 1024 MiB, so the limit is used up and even 10
  // bytes are too many.
  Make("LOGc_21.03_10.15_1.log", 10, 3 * kHour);  // would fit without the undeleted one
  cleanup.CleanupTraces();
  EXPECT_TRUE(Has("LOGa_21.03_10.15_1.log"));
  EXPECT_TRUE(Has("LOGb_21.03_10.15_1.log"));
  EXPECT_FALSE(Has("LOGc_21.03_10.15_1.log"));
}

TEST_F(ReportCleanupTest, TracesStayWhenTheirCleanupIsOff) {
  Make("LOGa_21.03_10.15_1.log", 100, 30 * kDay);
  // CleanupTraces is not set here, so the call ends before its opening trace line, and a file 30
  // days old stays.
  cleanup.CleanupTraces();
  EXPECT_TRUE(Has("LOGa_21.03_10.15_1.log"));
  EXPECT_EQ(Containing("Cleanup traces..."), 0u);
}

TEST_F(ReportCleanupTest, TheScheduledRunRemovesReportsOlderThanSevenDaysAndFoldersOfGoneDumps) {
  const struct {
    const char* name;
    uint64_t age;
    bool kept;
  } cases[] = {
      {"ABCx_21.03_10.15_1234.dmp", 8 * kDay, false},
      {"ABCy_21.03_10.15_1234.dmp", 6 * kDay, true},
      {"plain.dmp", 8 * kDay, false},  // no dump prefix, still a *.dmp of the folder
      {"ABC1.stat", 8 * kDay, false},
      {"ABCa.zip", 8 * kDay, false},
      {"unrelated.txt", 8 * kDay, true},
  };
  // 2048 bytes keeps clear of the sizes just under 1024 at which the discovery passes over dumps,
  // so age and name decide here.
  for (const auto& c : cases) Make(c.name, 2048, c.age);
  // Side files of a dump still there, and of one that is gone.
  Make("CrashData/ABCy_21.03_10.15_1234.dmp/side.txt", 1, 9 * kDay);
  Make("CrashData/ABCgone_21.03_10.15_1.dmp/side.txt", 1, 9 * kDay);
  // The folders get their age after the side files are made, since creating an entry in a folder
  // updates the write time of that folder. Both are equally old, so the difference in outcome
  // comes from the dump alone.
  SetWriteTime(root.File("reports/CrashData/ABCy_21.03_10.15_1234.dmp"), kNow - 9 * kDay);
  SetWriteTime(root.File("reports/CrashData/ABCgone_21.03_10.15_1.dmp"), kNow - 9 * kDay);

  cleanup.RunScheduledCleanup();
  for (const auto& c : cases) EXPECT_EQ(Has(c.name), c.kept) << c.name;
  EXPECT_TRUE(Has("CrashData/ABCy_21.03_10.15_1234.dmp/side.txt")) << "its dump is still there";
  EXPECT_FALSE(Has("CrashData/ABCgone_21.03_10.15_1.dmp"));
  EXPECT_EQ(Containing("Remove old dumps and traces by schedule..."), 1u);

  // Once its dump is gone, the next run removes the folder.
  clock.SetSystemTime(kNow + 2 * kDay);
  // ABCy is now 6 + 2 = 8 days old. This single run takes the dump and its side folder, which
  // works because the files go before the folders are checked against them.
  cleanup.RunScheduledCleanup();
  EXPECT_FALSE(Has("ABCy_21.03_10.15_1234.dmp"));
  EXPECT_FALSE(Has("CrashData/ABCy_21.03_10.15_1234.dmp"));
}

TEST_F(ReportCleanupTest, ALinkIsNeverFollowedNorDeletedThrough) {
  const std::string outside = root.File("outside.dmp");
  { std::FILE* f = std::fopen(outside.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // Size, age and the name of the link all fit a removable dump, so none of them explains why the
  // target survives.
  std::filesystem::resize_file(outside, 4096);
  std::filesystem::create_symlink(outside, root.File("reports/ABCl_21.03_10.15_1.dmp"));
  SetWriteTime(outside, kNow - 30 * kDay);
  SetWriteTime(root.File("reports/ABCl_21.03_10.15_1.dmp"), kNow - 30 * kDay);
  cleanup.RemoveAllReports();
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(ReportCleanupTest, RemovingAllReportsTakesEveryFileAndTheCrashDataFolder) {
  // Age 0 throughout: RemoveAllReports goes by the kind of file, not by its age. The file keep.txt
  // stays because its name fits no report mask.
  Make("ABCy_21.03_10.15_1234.dmp", 2048, 0);
  Make("LOGa_21.03_10.15_1.log", 10, 0);
  Make("CrashData/ABCy_21.03_10.15_1234.dmp/side.txt", 1, 0);
  Make("keep.txt", 1, 0);
  EXPECT_EQ(cleanup.RemoveAllReports(), 0);
  EXPECT_FALSE(Has("ABCy_21.03_10.15_1234.dmp"));
  EXPECT_FALSE(Has("LOGa_21.03_10.15_1.log"));
  EXPECT_FALSE(Has("CrashData"));
  EXPECT_TRUE(Has("keep.txt"));
  EXPECT_EQ(Containing("CrashData] with result 0x00000000"), 1u);

  // Without a CrashData folder: the "does not exist" line, no removal of it.
  tracer.ClearRecords();
  EXPECT_EQ(cleanup.RemoveAllReports(), 0);
  EXPECT_EQ(Containing("CrashData does not exist"), 1u);
  EXPECT_EQ(Containing("Removed folder ["), 0u);
}

}  // namespace
}  // namespace error_reporting
