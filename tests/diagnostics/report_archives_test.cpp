#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/error_reports_sender.h"
#include "doubles/error_reports_sender_fixture.h"
#include "runtime/text_utils.h"
#include "win32/files/files.h"

namespace error_reporting {
namespace {

using oru::test::ReadZipEntries;
using oru::test::ZipNames;

std::string Native(const oru::string16_t& path) { return ::win32::ToNativePath(path.c_str()); }

class ReportArchivesTest : public ::testing::Test {
 protected:
  oru::test::ErrorReportsSenderFixture f;
};

TEST_F(ReportArchivesTest, AProductDumpArchiveHoldsTheAddedFilesFirstThenBySizeThenTheMetadata) {
  auto settings = f.Settings(2);
  settings.shouldSendSystemInfo = true;
  settings.problemTitle = oru::string16_t(u"Crash");
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("a.dmp", 300), 10));
  settings.files.push_back(f.Entry(report_file_type::Trace, f.MakeFile("a.log", 200), 5));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  sender.SaveSystemInfo();
  const std::vector<ReportArchive> archives = sender.PackReports();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].fileTypes, 0x81u);
  EXPECT_EQ(archives[0].reportType, 1);
  const std::string path = Native(archives[0].path);
  EXPECT_TRUE(path.ends_with(".dump.zip")) << path;
  const auto entries = ReadZipEntries(path);
  EXPECT_EQ(ZipNames(entries), (std::vector<std::string>{"sysinfo.txt", "a.log", "a.dmp", "metadata.json"}));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].data, "system information");
  EXPECT_EQ(entries[2].data, oru::test::PatternBytes(0, 300));
  EXPECT_NE(entries[3].data.find("Crash"), std::string::npos) << entries[3].data;
  EXPECT_NE(entries[3].data.find("problemTitle"), std::string::npos) << entries[3].data;
}

TEST_F(ReportArchivesTest, ASystemCrashAndAProductDumpMakeTwoArchivesWithTheTraceInBoth) {
  auto settings = f.Settings(2);
  settings.files.push_back(f.Entry(report_file_type::Bsod, f.MakeFile("m.dmp", 10)));
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 10)));
  settings.files.push_back(f.Entry(report_file_type::Trace, f.MakeFile("t.log", 10)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  const auto archives = sender.PackReports();
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_TRUE(Native(archives[0].path).ends_with(".dump.zip"));
  EXPECT_TRUE(Native(archives[1].path).ends_with(".bsod.zip"));
  EXPECT_EQ(archives[1].fileTypes, 0x2u);
  EXPECT_EQ(archives[1].reportType, 2);
  for (const ReportArchive& a : archives) {
    const auto names = ZipNames(ReadZipEntries(Native(a.path)));
    EXPECT_NE(std::find(names.begin(), names.end(), "t.log"), names.end());
    EXPECT_EQ(names.back(), "metadata.json");
  }
}

TEST_F(ReportArchivesTest, LargeTracesOfADumpSendingAreCutIntoChunks) {
  struct Case {
    int32_t send_type;
    uint64_t size;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {2, 1000, {"t.log.chunk0", "t.log.chunk1", "metadata.json"}},
      {2, 999, {"t.log", "metadata.json"}},
      {0, 1000, {"t.log", "metadata.json"}},
      {1, 1000, {"t.log", "metadata.json"}},
      {3, 1000, {"t.log", "metadata.json"}},
  };
  for (const Case& c : cases) {
    oru::test::ErrorReportsSenderFixture g;
    auto settings = g.Settings(c.send_type);
    settings.traceFileChunkingSizeLimit = 1000;
    settings.traceFileChunkSize = 100;
    settings.files.push_back(g.Entry(report_file_type::Trace, g.MakeFile("t.log", c.size)));
    // A type-2 sending needs a dump for its archive.
    if (c.send_type == 2) settings.files.push_back(g.Entry(report_file_type::Etl, g.MakeFile("x.etl", 1), 9));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    const auto archives = sender.PackReports();
    ASSERT_EQ(archives.size(), 1u);
    auto entries = ReadZipEntries(Native(archives[0].path));
    std::erase_if(entries, [](const oru::test::ZipEntry& e) { return e.name == "x.etl"; });
    EXPECT_EQ(ZipNames(entries), c.names) << c.send_type << " " << c.size;
    if (c.names.size() == 3 && entries.size() == 3) {
      EXPECT_EQ(entries[0].data, oru::test::PatternBytes(0, 100));
      EXPECT_EQ(entries[1].data, oru::test::PatternBytes(900, 100));
    }
  }
}

TEST_F(ReportArchivesTest, DumpMarkersSplitATraceIntoRangesWithIndicesRunningOn) {
  auto settings = f.Settings(2);
  settings.traceFileChunkingSizeLimit = 1000;
  settings.traceFileChunkSize = 100;
  const std::string marker = std::string(kDumpMarker) + "\n";
  const std::string first = std::string(300, 'a') + marker;                // [0, a)
  const std::string second = std::string(1500, 'b') + "\n" + marker;      // [a, b): head and tail
  const std::string rest = std::string(200, 'c');                          // [b, size)
  const std::string text = first + second + rest;
  settings.files.push_back(f.Entry(report_file_type::Trace, f.MakeTextFile("TRQ.21.3.10.394_03.05_14.07_1234.svc.7.log", text)));
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("d.dmp", 1), 9));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  const auto archives = sender.PackReports();
  ASSERT_EQ(archives.size(), 1u);
  const auto entries = ReadZipEntries(Native(archives[0].path));
  const std::string name = "TRQ.21.3.10.394_03.05_14.07_1234.svc.7.log";
  ASSERT_EQ(ZipNames(entries), (std::vector<std::string>{name + ".chunk0", name + ".chunk1", name + ".chunk2",
                                                         name + ".chunk3", "d.dmp", "metadata.json"}));
  const size_t a = first.size();
  const size_t b = a + second.size();
  EXPECT_EQ(entries[0].data, text.substr(0, a));
  EXPECT_EQ(entries[1].data, text.substr(a, 100));
  EXPECT_EQ(entries[2].data, text.substr(b - 100, 100));
  EXPECT_EQ(entries[3].data, text.substr(b));
}

TEST_F(ReportArchivesTest, BetaFeedbackKeepsTheNewestTracesWithinTheBudget) {
  auto settings = f.Settings(3);
  settings.tracesTotalSizeLimit = 200;
  auto newest = f.Entry(report_file_type::Trace, f.MakeFile("new.log", 150));
  newest.info.size = 150;
  newest.info.lastWriteTime = 30;
  auto older = f.Entry(report_file_type::Trace, f.MakeFile("old.log", 100));
  older.info.size = 100;
  older.info.lastWriteTime = 20;
  auto oldest = f.Entry(report_file_type::Trace, f.MakeFile("oldest.log", 10));
  oldest.info.size = 10;
  oldest.info.lastWriteTime = 10;
  auto driver = f.Entry(report_file_type::Trace, f.MakeFile("xDRV.log", 10));
  driver.info.size = 10;
  driver.info.lastWriteTime = 40;
  settings.files.push_back(oldest);
  settings.files.push_back(driver);
  settings.files.push_back(older);
  settings.files.push_back(newest);
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  const auto archives = sender.PackReports();
  ASSERT_EQ(archives.size(), 1u);
  const auto entries = ReadZipEntries(Native(archives[0].path));
  ASSERT_EQ(ZipNames(entries), (std::vector<std::string>{"new.log", "old.log.chunk0", "metadata.json"}));
  EXPECT_EQ(entries[1].data, oru::test::PatternBytes(50, 50));
}

TEST_F(ReportArchivesTest, AdditionalFilesOutsideTheDumpsFolderAreSkipped) {
  auto settings = f.Settings(2);
  auto dump = f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 10));
  std::filesystem::create_directories(f.folder.File("CrashData/p.dmp"));
  { std::ofstream(f.folder.File("CrashData/p.dmp/side.txt")) << "side"; }
  dump.additionalFiles.push_back(oru::string16_t((f.folder.Wide() + u"\\CrashData\\p.dmp\\side.txt").c_str()));
  dump.additionalFiles.push_back(oru::string16_t(f.data.Wide("elsewhere.txt").c_str()));
  settings.files.push_back(dump);
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  const auto archives = sender.PackReports();
  ASSERT_EQ(archives.size(), 1u);
  const auto names = ZipNames(ReadZipEntries(Native(archives[0].path)));
  EXPECT_EQ(names, (std::vector<std::string>{"p.dmp", "CrashData\\p.dmp\\side.txt", "metadata.json"}));
}

}  // namespace
}  // namespace error_reporting
