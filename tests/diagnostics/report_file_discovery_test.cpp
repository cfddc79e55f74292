/*
 * Checks how report files are found, judged and prepared for sending, using real files in a
 * temporary folder. Most tests create files with chosen names, sizes and write times, run the
 * enumeration through a helper that also checks the fields of each result, and compare the trace
 * lines that explain what was left out. System dumps need one step more, as a dump writer library
 * loaded from the product folder must recognise a product module in them. The rest covers the size
 * estimate, the side files of a dump, the age threshold and the crash statistics files.
 */
#include "diagnostics/report_file_discovery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_context.h"
#include "doubles/fixture_files.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/win32_result.h"
#include "win32/system/call_faults.h"

namespace error_reporting {
namespace {

using oru::test::TempFolder;

constexpr uint64_t kWritten = 132'539'328'000'000'000;  // 2021-01-01 00:00 UTC
// File types are single bits that combine into a mask; this sets all of them.
constexpr uint32_t kAllTypes = 0xFFFFFFFF;

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }
// Cuts each character to one byte, which is right for ASCII names and paths like those used here.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
oru::string16_t S(const std::u16string& s) { return oru::string16_t(s.c_str()); }
std::string Hex(oru::result_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<uint32_t>(code));
  return text;
}

void SetWriteTime(const std::string& path, uint64_t file_time) {
  // Subtracts the FILETIME value of 1970-01-01, so earlier times would wrap around. For kWritten
  // this leaves 1'609'459'200 seconds and no remainder; for kWritten - 1 it gives one second less
  // and 9'999'999 * 100 = 999'999'900 ns.
  const uint64_t units = file_time - 116'444'736'000'000'000;
  const timespec times[2] = {{static_cast<time_t>(units / 10'000'000), static_cast<long>(units % 10'000'000) * 100},
                             {static_cast<time_t>(units / 10'000'000), static_cast<long>(units % 10'000'000) * 100}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ReportFileDiscoveryTest : public ::testing::Test {
 protected:
  ReportFileDiscoveryTest() {
    for (const char* folder : {"reports", "minidump", "product"}) std::filesystem::create_directory(root.File(folder));
    environment.SetVariable(u"ProductFolder", root.Wide("product"));
    settings.logFilePrefix = u"LOG";
    settings.dumpFilePrefix = u"ABC";
    settings.reportsFolder = S(root.Wide("reports"));
    settings.minidumpFolder = S(root.Wide("minidump"));
    // Module names are what the dump writer looks for in a system dump; with this list empty no
    // system dump is accepted.
    settings.productModules.push_back(oru::string16_t(u"product.dll"));
    Init();
  }
  // A test that changes `settings` calls this again before it searches.
  void Init() { discovery.Init(settings, oru::string16_t(u"TRQ")); }
  // A sparse file of `size` bytes, last written at kWritten.
  void Make(const std::string& name, uint64_t size, uint64_t written = kWritten) {
    oru::test::WriteFileBytes(root.File(name), {});
    std::filesystem::resize_file(root.File(name), size);
    // Comes last, because writing and resizing the file would overwrite the time.
    SetWriteTime(root.File(name), written);
  }
  // Until this is called the product folder holds no dumpwriter.dll, and each system dump is
  // skipped.
  void InstallDumpWriter() {
    std::filesystem::copy_file(oru::test::FixturePath("dumpwriter.dll"), root.File("product/dumpwriter.dll"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Builds the path with a backslash, the form in which the discovery reports and traces it.
  std::string Path(const std::string& folder, const std::string& name) const {
    return Narrow(root.Wide(folder)) + "\\" + name;
  }
  // Returns the lines of one level in the order they were traced. Here 300 holds failed checks,
  // 500 files skipped for their size or for a failed read, and 700 the course of the search,
  // including files that are too old.
  std::vector<std::string> Texts(uint32_t level) const {
    std::vector<std::string> texts;
    for (const auto& line : tracer.Lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }
  // Runs the search and reduces each result to its type and bare file name, in the order found.
  // The other fields are checked on the way, so a file found with a write time other than kWritten
  // fails the test here.
  std::vector<std::pair<uint32_t, std::string>> Found(uint32_t types, uint64_t since) {
    std::vector<std::pair<uint32_t, std::string>> found;
    for (const ReportFileInfo& info : discovery.EnumerateReportFiles(types, since)) {
      const std::u16string path = Str(info.path);
      // Both separators are accepted. Without one, npos + 1 wraps to 0 and the whole path is
      // taken.
      found.emplace_back(info.type, Narrow(path.substr(path.find_last_of(u"\\/") + 1)));
      EXPECT_EQ(info.lastWriteTime, kWritten);
      EXPECT_EQ(info.estimatedPackedSize, EstimatePackedSize(info.type, info.size));
      EXPECT_EQ(info.flag, 1);
    }
    return found;
  }

  TempFolder root;
  // Declared in the order of use: the context needs the environment, and the discovery needs the
  // context and the tracer.
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceContext context{&environment};
  oru::test::MemoryTracer tracer;
  DiscoverySettings settings;
  ReportFileDiscovery discovery{context, &tracer};
};

TEST_F(ReportFileDiscoveryTest, EachTypeIsFoundByItsMasksFolderAndMinimumSize) {
  // Without the library big.dmp would be dropped as a dump without product modules, whatever its
  // size.
  InstallDumpWriter();
  Make("minidump/big.dmp", 1024);
  Make("minidump/small.dmp", 1023);
  Make("reports/ABC1.stat", 0);
  Make("reports/ABC.etl", 1023);
  Make("reports/ABCa.zip", 1024);
  Make("reports/ABCtool_dumpwriter.log", 0);
  Make("reports/ABCx_21.03_10.15_1234.dmp", 1024);
  Make("reports/TRQBHx_21.03_10.15_1.dmp", 2048);
  Make("reports/x.dmp", 4096);
  Make("reports/LOG_2021-03-05T101500.log", 1);
  Make("reports/LOGx_21.03_10.15_1.log", 0);
  Make("reports/LOGy_21.03_10.15_1.log", 1);
  // The comparison includes the order: the minidump folder comes before the reports folder.
  // Statistics and dump writer logs may be empty, a trace needs at least one byte, and dumps of
  // 1024 bytes pass. The file x.dmp is in neither list, because in the reports folder a dump needs
  // a known prefix, so it is not even traced as skipped.
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0x2, "big.dmp"},
      {0x100000, "ABC1.stat"},
      {0x8, "ABCa.zip"},
      {0x10, "ABCtool_dumpwriter.log"},
      {0x1, "ABCx_21.03_10.15_1234.dmp"},
      {0x1, "TRQBHx_21.03_10.15_1.dmp"},
      {0x4, "LOG_2021-03-05T101500.log"},
      {0x4, "LOGy_21.03_10.15_1.log"},
  };
  EXPECT_EQ(Found(kAllTypes, kWritten), expected);
  const std::vector<std::string> skipped = {
      "Skip " + Path("minidump", "small.dmp") + " - size = 1023 - error = 0x00000000",
      "Skip " + Path("reports", "ABC.etl") + " - size = 1023 - error = 0x00000000",
      "Skip " + Path("reports", "LOGx_21.03_10.15_1.log") + " - size = 0 - error = 0x00000000",
  };
  // The error is 0 in these lines because the size was read without trouble and was simply too
  // small.
  EXPECT_EQ(Texts(500), skipped);
  EXPECT_EQ(Texts(700).front(), "Found file " + Path("minidump", "big.dmp"));
  // Only the types asked for.
  EXPECT_EQ(Found(report_file_type::Dump | report_file_type::Bsod, kWritten),
            (std::vector<std::pair<uint32_t, std::string>>{
                {0x2, "big.dmp"}, {0x1, "ABCx_21.03_10.15_1234.dmp"}, {0x1, "TRQBHx_21.03_10.15_1.dmp"}}));
}

TEST_F(ReportFileDiscoveryTest, FilesWrittenBeforeTheThresholdAreTooOld) {
  // The threshold itself still counts as new enough: a file written exactly then is found, and one
  // written 100 ns earlier is not.
  Make("reports/LOGa_21.03_10.15_1.log", 1, kWritten);
  Make("reports/LOGb_21.03_10.15_1.log", 1, kWritten - 1);
  Make("system.dmp", 4096, kWritten - 1);
  // The single system dump file is configured apart from the minidump folder and has to pass the
  // same age check. Its trace line comes before those of the reports folder.
  settings.systemDumpFile = S(root.Wide("system.dmp"));
  Init();
  EXPECT_EQ(Found(kAllTypes, kWritten),
            (std::vector<std::pair<uint32_t, std::string>>{{0x4, "LOGa_21.03_10.15_1.log"}}));
  const std::string system = Narrow(root.Wide("system.dmp"));
  const std::vector<std::string> old = {"File " + system + " is too old, skip",
                                        "File " + Path("reports", "LOGb_21.03_10.15_1.log") + " is too old, skip"};
  std::vector<std::string> lines = Texts(700);
  // Keeps the lines that begin with "File ", which drops lines such as "Found file ..." and leaves
  // the order as it was.
  lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& t) { return t.rfind("File ", 0) != 0; }),
              lines.end());
  EXPECT_EQ(lines, old);
}

TEST_F(ReportFileDiscoveryTest, ASystemDumpIsKeptOnlyWhenTheDumpWriterFindsAProductModule) {
  Make("minidump/crash.dmp", 1024);
  const std::string crash = Path("minidump", "crash.dmp");
  const std::string skip = "Skip " + crash + " - there are no MV modules";
  // No dump writer: its load fails each time and the dump is skipped.
  for (int attempt = 0; attempt < 2; ++attempt) {
    tracer.ClearRecords();
    EXPECT_TRUE(Found(report_file_type::Bsod, 0).empty());
    ASSERT_EQ(Texts(300).size(), 1u);
    EXPECT_NE(Texts(300)[0].find("(m_dumpWritedModule.Open(modulePath.c_str())),(ORU_SUCCEEDED(_result)) failed"),
              std::string::npos)
        << Texts(300)[0];
    EXPECT_EQ(Texts(700), std::vector<std::string>{skip});
  }
  // Installed, it is loaded at the next call and answers.
  InstallDumpWriter();
  // Neither Init nor a new discovery object is needed after the library has appeared.
  tracer.ClearRecords();
  EXPECT_EQ(Found(report_file_type::Bsod, 0), (std::vector<std::pair<uint32_t, std::string>>{{0x2, "crash.dmp"}}));
  EXPECT_TRUE(Texts(300).empty());
  // No product modules to look for: the writer answers false.
  settings.productModules.clear();
  Init();
  tracer.ClearRecords();
  EXPECT_TRUE(Found(report_file_type::Bsod, 0).empty());
  EXPECT_EQ(Texts(700), std::vector<std::string>{skip});
}

TEST_F(ReportFileDiscoveryTest, WithoutAProductFolderNoSystemDumpIsTested) {
  // The variable changes after Init has run and still takes effect, so the folder is looked up
  // when a dump is tested. A dump that cannot be tested is left out.
  environment.SetVariable(u"ProductFolder", u"");
  Make("minidump/crash.dmp", 1024);
  EXPECT_TRUE(Found(report_file_type::Bsod, 0).empty());
  ASSERT_EQ(Texts(300).size(), 1u);
  EXPECT_NE(Texts(300)[0].find("dump_tester:31(!modulePath.empty()),(bool) failed: result = false"),
            std::string::npos)
      << Texts(300)[0];
}

TEST_F(ReportFileDiscoveryTest, AFileWhoseSizeOrTimesCannotBeReadIsSkippedAlone) {
  Make("reports/LOGa_21.03_10.15_1.log", 1);
  Make("reports/LOGb_21.03_10.15_1.log", 1);
  {
    // Lets one call fail with Win32 error 5, which the trace shows as 0x80000045. It strikes LOGa,
    // the first file reached, and the search must go on to LOGb.
    win32::ScopedCallFailure failure("GetFileSizeEx", 5, 1);
    EXPECT_EQ(Found(report_file_type::Trace, 0),
              (std::vector<std::pair<uint32_t, std::string>>{{0x4, "LOGb_21.03_10.15_1.log"}}));
  }
  {
    win32::ScopedCallFailure failure("GetFileTime", 5, 1);
    EXPECT_EQ(Found(report_file_type::Trace, 0),
              (std::vector<std::pair<uint32_t, std::string>>{{0x4, "LOGb_21.03_10.15_1.log"}}));
  }
  const std::string a = Path("reports", "LOGa_21.03_10.15_1.log");
  // The tracer is not cleared between the blocks, so this list holds one line from each: the size
  // failure first, then the time failure.
  EXPECT_EQ(Texts(500), (std::vector<std::string>{
                            "Cannot get file size for " + a + " - size = 0 - error = 0x80000045",
                            "Cannot get file time for " + a + " - error = 0x80000045",
                        }));
}

TEST(EstimatePackedSizeTest, ByType) {
  // The estimate is a fixed fraction of the size: a sixth for Etl, a quarter for both kinds of
  // dump, an eighth for the types at 1'250'000, and the full size for archives and crash
  // statistics. Division cuts off the rest, so 10'000'000 / 6 gives 1'666'666.
  const struct {
    uint32_t type;
    uint64_t estimate;
  } cases[] = {
      {report_file_type::Etl, 1'666'666},       {report_file_type::Dump, 2'500'000},
      {report_file_type::Bsod, 2'500'000},      {report_file_type::Archive, 10'000'000},
      {report_file_type::Trace, 1'250'000},     {report_file_type::DumpWriterLog, 1'250'000},
      {report_file_type::TfuInstall, 1'250'000}, {report_file_type::TfuClean, 1'250'000},
      {report_file_type::CrashStatistics, 10'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(EstimatePackedSize(c.type, 10'000'000), c.estimate) << c.type;
}

TEST_F(ReportFileDiscoveryTest, AProductDumpTakesItsCrashDataFilesAlong) {
  Make("reports/ABCx_21.03_10.15_1234.dmp", 1024);
  Make("reports/ABCy_21.03_10.15_1234.dmp", 1024);
  // The side folder has the full name of the dump, extension included. The subfolder "sub" is
  // there to show that directories do not end up in the list of files.
  std::filesystem::create_directories(root.File("reports/CrashData/ABCx_21.03_10.15_1234.dmp/sub"));
  for (const char* name : {"a.txt", "b.bin", "c.xml"}) {
    Make(std::string("reports/CrashData/ABCx_21.03_10.15_1234.dmp/") + name, 1);
  }
  ReportFileInfo dump;
  dump.type = report_file_type::Dump;
  dump.path = S(root.Wide("reports") + u"\\ABCx_21.03_10.15_1234.dmp");
  const ReportFileToSend with = discovery.MakeReportFileToSend(dump, true);
  const std::u16string side = root.Wide("reports") + u"\\CrashData\\ABCx_21.03_10.15_1234.dmp\\";
  std::vector<std::u16string> files;
  for (const oru::string16_t& f : with.additionalFiles) files.push_back(Str(f));
  EXPECT_EQ(files, (std::vector<std::u16string>{side + u"a.txt", side + u"b.bin", side + u"c.xml"}));
  EXPECT_NE(with.dumpTime, kUnknownDumpTime);
  EXPECT_TRUE(with.nameInArchive.empty());
  // Side files are added when the flag is set, the type is Dump and the folder exists. This call
  // and the next two each take away one of these conditions.
  EXPECT_TRUE(discovery.MakeReportFileToSend(dump, false).additionalFiles.empty());
  ReportFileInfo other = dump;
  other.type = report_file_type::Etl;
  EXPECT_TRUE(discovery.MakeReportFileToSend(other, true).additionalFiles.empty());
  dump.path = S(root.Wide("reports") + u"\\ABCy_21.03_10.15_1234.dmp");
  EXPECT_TRUE(discovery.MakeReportFileToSend(dump, true).additionalFiles.empty());
  // Times that cannot be read leave the dump time unknown.
  dump.path = S(root.Wide("reports") + u"\\gone.dmp");
  // An unreadable file still gives a result, with the dump time set to the marker for unknown, and
  // leaves one trace line with Win32 error 2, file not found.
  EXPECT_EQ(discovery.MakeReportFileToSend(dump, true).dumpTime, kUnknownDumpTime);
  EXPECT_EQ(Texts(500), std::vector<std::string>{"Cannot get file time for " + Path("reports", "gone.dmp") +
                                                 " - error = " + Hex(oru::windows::ResultFromWin32Error(2))});
}

TEST_F(ReportFileDiscoveryTest, TheThresholdIsAWeekBeforeTheInstallation) {
  // 2000-02-01 00:00 UTC, the threshold used when the install date is missing or cannot be parsed.
  constexpr uint64_t kFebruary2000 = 125'938'368'000'000'000;
  // InstallDate is in seconds since 1970. Adding 11'644'473'600 seconds moves it to the FILETIME
  // epoch of 1601, and 6'048'000'000'000 units are 7 * 86'400 seconds. A date of "0" is valid and
  // gives a week before 1970. The value of twenty nines exceeds 64 bits and counts as a parse
  // failure.
  const struct {
    const char16_t* install_date;
    uint64_t threshold;
    const char* check;  // the failed check traced, if any
  } cases[] = {
      {u"1600000000", (1'600'000'000ull + 11'644'473'600ull) * 10'000'000ull - 6'048'000'000'000ull, nullptr},
      {u"0", 116'444'736'000'000'000ull - 6'048'000'000'000ull, nullptr},
      {u"", kFebruary2000, "(!installDate.empty()),(bool) failed: result = false"},
      {u"abc", kFebruary2000, "(ParseInstallDate(installDate, seconds)),(bool) failed: result = false"},
      {u"99999999999999999999", kFebruary2000, "(ParseInstallDate(installDate, seconds)),(bool) failed"},
  };
  for (const auto& c : cases) {
    // Limits the check below to the trace of the current case.
    tracer.ClearRecords();
    environment.SetVariable(u"InstallDate", c.install_date);
    EXPECT_EQ(discovery.GetReportsThreshold(), c.threshold) << Narrow(c.install_date);
    const std::vector<std::string> traced = Texts(300);
    if (c.check == nullptr) {
      EXPECT_TRUE(traced.empty());
    } else {
      ASSERT_EQ(traced.size(), 1u);
      EXPECT_NE(traced[0].find(c.check), std::string::npos) << traced[0];
    }
  }
}

TEST_F(ReportFileDiscoveryTest, CrashStatisticsGiveTwoFileNamesAndGoAway) {
  // The file holds two paths, one per line, of which the last component is kept. A backslash, a
  // slash or a drive colon ends the folder part, so "C:first.dmp" gives "first.dmp". Line ends may
  // be LF or CRLF, and the last one may be absent. An empty or missing second line makes the load
  // fail.
  const struct {
    std::string content;
    bool loaded;
    const char16_t* first;
    const char16_t* second;
  } cases[] = {
      {"C:\\dumps\\first.dmp\nD:/traces/second.log\n", true, u"first.dmp", u"second.log"},
      {"C:first.dmp\r\nsecond.log", true, u"first.dmp", u"second.log"},
      {"C:\\dumps\\first.dmp\n\n", false, u"", u""},
      {"only one line", false, u"", u""},
  };
  for (const auto& c : cases) {
    tracer.ClearRecords();
    // Written anew in each round, because loading removes the file.
    oru::test::WriteFileBytes(root.File("reports/ABC1.dmp.stat"),
                              std::vector<uint8_t>(c.content.begin(), c.content.end()));
    const oru::string16_t path = S(root.Wide("reports") + u"\\ABC1.dmp.stat");
    oru::string16_t first;
    oru::string16_t second;
    EXPECT_EQ(LoadCrashStatistics(&tracer, path, first, second), c.loaded) << c.content;
    // The file is gone after a failed load too, so a malformed one is not met again at the next
    // search.
    EXPECT_FALSE(std::filesystem::exists(root.File("reports/ABC1.dmp.stat")));
    if (c.loaded) {
      EXPECT_EQ(Str(first), c.first);
      EXPECT_EQ(Str(second), c.second);
      EXPECT_TRUE(Texts(500).empty());
    } else {
      EXPECT_EQ(Texts(500), std::vector<std::string>{"Load crash statistics from " + Narrow(Str(path)) + " failed"});
    }
  }
  tracer.ClearRecords();
  oru::string16_t first;
  oru::string16_t second;
  const oru::string16_t missing = S(root.Wide("reports") + u"\\none.stat");
  EXPECT_FALSE(LoadCrashStatistics(&tracer, missing, first, second));
  // A file that cannot be opened has a message of its own, with the plain Win32 error in decimal:
  // 2, file not found.
  EXPECT_EQ(Texts(500), std::vector<std::string>{"Can't open crash statistics " + Narrow(Str(missing)) + ", err = 2"});
}

}  // namespace
}  // namespace error_reporting
