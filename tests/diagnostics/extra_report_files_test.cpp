#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/error_reports_sender.h"
#include "doubles/error_reports_sender_fixture.h"
#include "doubles/pe_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/files/files.h"
#include "win32/system/call_faults.h"

namespace error_reporting {
namespace {

constexpr oru::result_t kCancelledCode = static_cast<oru::result_t>(0x80000051);

std::string Native(const oru::string16_t& path) { return ::win32::ToNativePath(path.c_str()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ExtraReportFilesTest : public ::testing::Test {
 protected:
  ExtraReportFilesTest() { ::setenv("SystemRoot", root.path().c_str(), 1); }
  ~ExtraReportFilesTest() override {
    ::unsetenv("SystemRoot");
    ::win32::ClearCallFailures();
  }

  std::string FrameworkFolder() const { return root.File("Microsoft.NET/Framework/v4.0.30319"); }
  void MakeClr(uint32_t size_of_image, uint32_t time_stamp, uint16_t v[4]) {
    std::filesystem::create_directories(FrameworkFolder());
    const auto bytes = oru::test::PeImage(size_of_image, time_stamp, v);
    std::ofstream(FrameworkFolder() + "/clr.dll", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void MakeDetects(const std::string& name, uint64_t size) {
    const std::string path = f.data.File(name);
    std::ofstream(path, std::ios::binary).flush();
    std::filesystem::resize_file(path, size);  // sparse
  }
  std::vector<const ReportFileToSend*> OfType(const ErrorReportsSender& sender, uint32_t type) {
    std::vector<const ReportFileToSend*> found;
    for (const ReportFileToSend& file : sender.settings().files) {
      if (file.info.type == type) found.push_back(&file);
    }
    return found;
  }

  oru::test::ErrorReportsSenderFixture f;
  oru::test::TempFolder root;
};

TEST_F(ExtraReportFilesTest, AFullUserInterfaceDumpBringsTheClrFilesAndClrIni) {
  uint16_t version[4] = {4, 8, 1, 0};
  MakeClr(0x2A0, 0x1F, version);
  auto settings = f.Settings(2);
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("ztr.gui.full.dmp", 4)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  sender.AddClrDebugFiles();
  const auto info = OfType(sender, report_file_type::ClrInfo);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(std::u16string(info[0]->nameInArchive.c_str()), u"clr.ini");
  EXPECT_EQ(ReadAll(Native(info[0]->info.path)),
            "[clr_info]\r\nimageSize=2a0\r\ntimestamp=1f\r\nversionString=4.8.1.0");
  const auto modules = OfType(sender, report_file_type::ClrModule);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_TRUE(Native(modules[0]->info.path).ends_with("sos.dll"));
  EXPECT_TRUE(Native(modules[1]->info.path).ends_with("mscordacwks.dll"));
}

TEST_F(ExtraReportFilesTest, AClrIniThatCannotBeCreatedFailsUnspecifiedWithTheErrno) {
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, f.Settings(2));
  const oru::string16_t path(root.Wide("missing/clr.ini").c_str());
  EXPECT_EQ(sender.WriteClrInfoFile(path, 0x2A0, 0x1F, 0x0004000800010000ull),
            static_cast<oru::result_t>(0x8000004B));
  const auto lines = f.host.LinesStartingWith("ErrorReportsSender\tFailed to create file ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("clr.ini, errno 2")) << lines[0];
}

TEST_F(ExtraReportFilesTest, OnlyOnePathWithBothMarksQualifies) {
  struct Case {
    std::vector<const char*> names;
    bool qualifies;
  };
  const Case cases[] = {
      {{"a.gui.full.dmp"}, true},
      {{"a.GUI.Full.dmp"}, true},
      {{"a.GUI.dmp", "b.FULL.dmp"}, false},
      {{"a.svc.full.dmp"}, false},
  };
  for (const Case& c : cases) {
    auto settings = f.Settings(2);
    for (const char* name : c.names) settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile(name, 1)));
    ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
    EXPECT_EQ(sender.HasGuiFullDump(), c.qualifies) << c.names[0];
  }
}

TEST_F(ExtraReportFilesTest, DetectsFilesJoinOnlyWithinTheirEstimatedLimit) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, uint64_t>> files;
    size_t added;
  };
  const Case cases[] = {
      {"exactly the limit", {{"detects.db", 6 * 0x100000}, {"detects.db-wal", 4 * 0x80000}}, 2},
      {"one byte of estimate more", {{"detects.db", 6 * 0x100000}, {"detects.db-wal", 4 * 0x80000}, {"detects.db-shm", 6}},
       0},
      {"a 12 MiB write-ahead log counts 3 MiB", {{"detects.DB-WAL", 12 * 0x100000}}, 0},
      {"a 6 MiB write-ahead log counts 1.5 MiB", {{"detects.DB-WAL", 6 * 0x100000}}, 1},
      {"other names are not detects files", {{"other.db", 1}}, 0},
  };
  for (const Case& c : cases) {
    oru::test::TempFolder data;
    f.environment.SetVariable(u"Data", data.Wide());
    for (const auto& [name, size] : c.files) {
      const std::string path = data.File(name);
      std::ofstream(path, std::ios::binary).flush();
      std::filesystem::resize_file(path, size);
    }
    auto settings = f.Settings(2);
    settings.shouldSendSystemInfo = true;
    settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 1)));
    ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
    sender.AddDetectsFiles();
    EXPECT_EQ(OfType(sender, report_file_type::DetectsDatabase).size(), c.added) << c.name;
  }
}

TEST_F(ExtraReportFilesTest, OneUnreadableDetectsFileLeavesThemAllOut) {
  MakeDetects("detects.db", 60);
  MakeDetects("detects.db-wal", 40);
  auto settings = f.Settings(2);
  settings.shouldSendSystemInfo = true;
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 1)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  ::win32::InjectCallFailure("GetFileSizeEx", 5, 1);
  sender.AddDetectsFiles();
  EXPECT_TRUE(OfType(sender, report_file_type::DetectsDatabase).empty());
}

TEST_F(ExtraReportFilesTest, WithoutSystemInformationNoSysinfoNoExtraFileAndNoDetectsFiles) {
  MakeDetects("detects.db", 60);
  const std::string extra = f.data.File("wex.txt");
  { std::ofstream(extra) << "wex"; }
  f.environment.SetVariable(u"WexSysInfo", f.data.Wide("wex.txt"));
  for (const bool with : {false, true}) {
    auto settings = f.Settings(2);
    settings.shouldSendSystemInfo = with;
    settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 1)));
    ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
    sender.SaveSystemInfo();
    sender.AddDetectsFiles();
    EXPECT_EQ(OfType(sender, report_file_type::SystemInfo).size(), with ? 1u : 0u);
    EXPECT_EQ(OfType(sender, report_file_type::ExtraSystemInfo).size(), with ? 1u : 0u);
    EXPECT_EQ(OfType(sender, report_file_type::DetectsDatabase).size(), with ? 1u : 0u);
  }
  EXPECT_EQ(f.saver.modes, std::vector<uint32_t>{1});
}

TEST_F(ExtraReportFilesTest, ACancelledSystemInformationEndsTheRunCancelled) {
  f.saver.result = kCancelledCode;
  auto settings = f.Settings(2);
  settings.shouldSendSystemInfo = true;
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 1)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  std::thread run([&] { sender.Run(); });
  f.observer.AwaitResults(1);
  sender.Stop();
  run.join();
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{static_cast<int32_t>(SendReportResult::Cancelled)});
  EXPECT_TRUE(f.FilesEndingWith(".zip").empty());
}

TEST_F(ExtraReportFilesTest, TheSendersOwnFilesGoWithItAndTheReferredOnesStay) {
  const std::string extra = f.data.File("wex.txt");
  { std::ofstream(extra) << "wex"; }
  f.environment.SetVariable(u"WexSysInfo", f.data.Wide("wex.txt"));
  std::string sysinfo;
  {
    auto settings = f.Settings(2);
    settings.shouldSendSystemInfo = true;
    ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
    sender.SaveSystemInfo();
    const auto own = OfType(sender, report_file_type::SystemInfo);
    ASSERT_EQ(own.size(), 1u);
    sysinfo = Native(own[0]->info.path);
    EXPECT_TRUE(std::filesystem::path(sysinfo).filename().string().starts_with("sysinfo.txt"));
    EXPECT_TRUE(std::filesystem::exists(sysinfo));
  }
  EXPECT_FALSE(std::filesystem::exists(sysinfo));
  EXPECT_TRUE(std::filesystem::exists(extra));
}

}  // namespace
}  // namespace error_reporting
