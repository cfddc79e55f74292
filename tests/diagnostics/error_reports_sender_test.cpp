#include "diagnostics/error_reports_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/error_reports_sender_fixture.h"
#include "runtime/exception.h"
#include "win32/files/file_owners.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"

namespace error_reporting {
namespace {

constexpr int32_t kAborted = static_cast<int32_t>(SendingStage::Aborted);
constexpr int32_t kDone = static_cast<int32_t>(SendingStage::Done);
constexpr int32_t kFailed = static_cast<int32_t>(SendReportResult::Failed);
constexpr int32_t kCancelled = static_cast<int32_t>(SendReportResult::Cancelled);
constexpr int32_t kSucceeded = static_cast<int32_t>(SendReportResult::Succeeded);

bool Exists(const oru::string16_t& path) { return std::filesystem::exists(::win32::ToNativePath(path.c_str())); }

size_t TempFilesStartingWith(const std::string& prefix) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(::win32::PrivateTempFolder())) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

class ErrorReportsSenderTest : public ::testing::Test {
 protected:
  // Runs on a thread of its own; the owner stops the sender once the run
  // has told its result.
  static void RunAndStop(ErrorReportsSender& sender, oru::test::SendingObserverDouble& observer) {
    const size_t before = observer.Results().size();
    std::thread run([&] { sender.Run(); });
    observer.AwaitResults(before + 1);
    sender.Stop();
    run.join();
  }
  std::vector<oru::test::RecordedRequest> Uploads() {
    std::vector<oru::test::RecordedRequest> uploads;
    for (auto& r : f.server.Requests()) {
      if (r.target != "/config.xml") uploads.push_back(r);
    }
    return uploads;
  }

  oru::test::ErrorReportsSenderFixture f;
};

TEST_F(ErrorReportsSenderTest, ADumpGoesToTheConfiguredTargetUnderItsUploadName) {
  f.ServeConfig("https://site.test/up?n=");
  f.machine_id.Set(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  f.server.Script("/up", oru::test::ScriptedResponse{200});
  auto settings = f.Settings(2);
  const oru::string16_t dump = f.MakeFile("p.dmp", 64);
  settings.files.push_back(f.Entry(report_file_type::Dump, dump));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  RunAndStop(sender, f.observer);
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  const std::string& target = uploads[0].target;
  EXPECT_TRUE(target.starts_with("/up?n=")) << target;
  EXPECT_TRUE(target.ends_with(".6B29FC40-CA47-1067-B31D-00DD010662DA.dump.zip")) << target;
  EXPECT_EQ(target.find('{'), std::string::npos);
  EXPECT_NE(target.find(".dump."), std::string::npos);
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{kSucceeded});
  EXPECT_FALSE(Exists(dump));
  EXPECT_TRUE(f.FilesEndingWith(".zip").empty());
  // The temporary configuration is gone.
  EXPECT_EQ(TempFilesStartingWith("dw"), 0u);
}


TEST_F(ErrorReportsSenderTest, StagesFollowInOrderAndTheOverallPercentageNeverFalls) {
  for (const bool with_system_info : {true, false}) {
    oru::test::ErrorReportsSenderFixture g;
    g.ServeConfig("https://site.test/up?n=");
    g.server.Script("/up", oru::test::ScriptedResponse{200});
    auto settings = g.Settings(2);
    settings.shouldSendSystemInfo = with_system_info;
    settings.files.push_back(g.Entry(report_file_type::Dump, g.MakeFile("p.dmp", 8)));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    RunAndStop(sender, g.observer);
    const std::vector<int32_t> expected =
        with_system_info ? std::vector<int32_t>{1, 2, 3, 4, kDone} : std::vector<int32_t>{1, 3, 4, kDone};
    EXPECT_EQ(g.observer.Stages(), expected);
    const auto progress = g.observer.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Packing starts where the earlier stages end.
    EXPECT_NE(std::find(progress.begin(), progress.end(), with_system_info ? 55u : 5u), progress.end());
  }
}

TEST_F(ErrorReportsSenderTest, ASecondRunReportsAFailureAndSetsTheStopEventAgain) {
  f.ServeConfig("https://site.test/up?n=");
  f.server.Script("/up", oru::test::ScriptedResponse{200});
  auto settings = f.Settings(2);
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 8)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  RunAndStop(sender, f.observer);
  const size_t requests = f.server.Requests().size();
  RunAndStop(sender, f.observer);
  EXPECT_EQ(f.observer.Results(), (std::vector<int32_t>{kSucceeded, kFailed}));
  EXPECT_EQ(f.observer.Stages().back(), kAborted);
  EXPECT_EQ(f.server.Requests().size(), requests);
}

TEST_F(ErrorReportsSenderTest, StopDuringAPausedUploadCancelsTheSending) {
  f.ServeConfig("https://site.test/up?n=");
  oru::test::ScriptedResponse held{200};
  held.hold = true;
  f.server.Script("/up", held);
  auto settings = f.Settings(2);
  settings.removeCreatedArchives = false;
  const oru::string16_t dump = f.MakeFile("p.dmp", 8);
  settings.files.push_back(f.Entry(report_file_type::Dump, dump));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  std::thread run([&] { sender.Run(); });
  f.server.AwaitWaiting("/up");
  sender.Stop();
  run.join();
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{kCancelled});
  EXPECT_EQ(f.observer.Stages().back(), kAborted);
  // Nothing was sent: the files stay for a later sending, and so does the
  // archive that is to be kept.
  EXPECT_TRUE(Exists(dump));
  EXPECT_EQ(f.FilesEndingWith(".dump.zip").size(), 1u);
}

TEST_F(ErrorReportsSenderTest, UploadProgressReachesTheObserverOnTheSendingThread) {
  f.ServeConfig("https://site.test/up?n=");
  oru::test::ScriptedResponse held{200};
  held.hold = true;
  f.server.Script("/up", held);
  auto settings = f.Settings(2);
  settings.shouldSendSystemInfo = false;
  settings.files.push_back(f.Entry(report_file_type::Dump, f.MakeFile("p.dmp", 4096)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  std::thread run([&] { sender.Run(); });
  const std::thread::id sending = run.get_id();
  // The server holds its answer once the whole body has come; the client's
  // count of it may lag one report behind.
  f.server.AwaitWaiting("/up");
  for (size_t reports = 1;; ++reports) {
    f.host.Tick();
    const std::string line = f.host.tracer.AwaitLineStartingWith("HttpClient\tProgress: ", reports);
    unsigned long long sent = 0;
    unsigned long long total = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "HttpClient\tProgress: %llu/%llu", &sent, &total), 2) << line;
    if (total != 0 && sent == total) break;
  }
  // The whole upload is the end of the Sending stage, told before the
  // answer has come.
  f.observer.AwaitProgress(100);
  EXPECT_TRUE(f.observer.Results().empty());
  f.server.Release("/up");
  f.observer.AwaitResults(1);
  sender.Stop();
  run.join();
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{kSucceeded});
  const auto reports = f.observer.Reports();
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) EXPECT_EQ(r.thread, sending) << r.percent;
  EXPECT_EQ(reports.back().stage, static_cast<int32_t>(SendingStage::Sending));
  EXPECT_EQ(reports.back().percent, 100u);
  EXPECT_EQ(f.observer.Stages().back(), kDone);
}

TEST_F(ErrorReportsSenderTest, UploadsAndTheConfigurationGoThroughTheReportsClientWithTheirOptions) {
  constexpr uint32_t kGet = 0;
  constexpr uint32_t kUpload = 2;
  struct Case {
    int32_t send_type;
    std::vector<uint32_t> options;  // per request, in order
    std::vector<uint32_t> kinds;
    std::vector<bool> synchronous;
  };
  const Case cases[] = {
      {2, {2, 1}, {kGet, kUpload}, {true, false}},
      {1, {1}, {kUpload}, {false}},
      {3, {1}, {kUpload}, {false}},
  };
  for (const Case& c : cases) {
    oru::test::ErrorReportsSenderFixture g;
    g.ServeConfig("https://site.test/up?n=");
    for (const char* path : {"/up", "/traces", "/beta"}) g.server.Script(path, oru::test::ScriptedResponse{200});
    auto settings = g.Settings(c.send_type);
    settings.tracesUrl = oru::string8_t("https://site.test/traces?x=");
    settings.betaFeedbackUploadUrl = oru::string8_t("https://site.test/beta?x=");
    settings.files.push_back(c.send_type == 2 ? g.Entry(report_file_type::Dump, g.MakeFile("p.dmp", 8))
                                              : g.Entry(report_file_type::Trace, g.MakeFile("t.log", 8)));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    RunAndStop(sender, g.observer);
    EXPECT_EQ(g.observer.Results(), std::vector<int32_t>{kSucceeded}) << c.send_type;
    const auto uses = g.http.Uses();
    ASSERT_EQ(uses.size(), c.options.size()) << c.send_type;
    for (size_t i = 0; i < uses.size(); ++i) {
      EXPECT_EQ(uses[i].client_kind, 0x635AEB7Du) << c.send_type << " " << i;
      EXPECT_EQ(uses[i].option, c.options[i]) << c.send_type << " " << i;
      EXPECT_EQ(uses[i].request_kind, c.kinds[i]) << c.send_type << " " << i;
      EXPECT_EQ(uses[i].synchronous, c.synchronous[i]) << c.send_type << " " << i;
    }
    if (c.send_type == 2) {
      EXPECT_EQ(uses[0].url, u"https://site.test/config.xml");
    }
  }
}

TEST_F(ErrorReportsSenderTest, RemovingSentFilesKeepsTheFilesOnlyReferredTo) {
  auto settings = f.Settings(2);
  const uint32_t kept_types[] = {report_file_type::ClrModule, report_file_type::ExtraSystemInfo,
                                 report_file_type::DetectsDatabase, report_file_type::Kept};
  std::vector<oru::string16_t> kept;
  for (uint32_t type : kept_types) {
    // Appended, not `"k" + std::to_string(type)`: GCC 12 at -O3 takes that for
    // an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    std::string name = "k";
    name += std::to_string(type);
    kept.push_back(f.MakeFile(name, 4));
    settings.files.push_back(f.Entry(type, kept.back()));
  }
  const oru::string16_t trace = f.MakeFile("t.log", 4);
  settings.files.push_back(f.Entry(report_file_type::Trace, trace));
  std::filesystem::create_directories(f.folder.File("CrashData/t.log"));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  sender.RemoveSentFiles(0xFFFFFFFF);
  for (const auto& path : kept) EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(Exists(trace));
  EXPECT_FALSE(std::filesystem::exists(f.folder.File("CrashData/t.log")));
}

TEST_F(ErrorReportsSenderTest, ArchivesToBeKeptStayAfterSuccessAndAfterFailure) {
  f.ServeConfig("https://site.test/up?n=");
  f.server.Script("/up", oru::test::ScriptedResponse{200});
  for (const bool fail : {false, true}) {
    oru::test::ErrorReportsSenderFixture g;
    g.ServeConfig("https://site.test/up?n=");
    g.server.Script("/up", oru::test::ScriptedResponse{fail ? 500 : 200});
    auto settings = g.Settings(2);
    settings.removeCreatedArchives = false;
    settings.files.push_back(g.Entry(report_file_type::Dump, g.MakeFile("p.dmp", 8)));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    RunAndStop(sender, g.observer);
    EXPECT_EQ(g.observer.Results(),
              std::vector<int32_t>{fail ? static_cast<int32_t>(SendReportResult::UploadFailed) : kSucceeded});
    EXPECT_EQ(g.FilesEndingWith(".dump.zip").size(), 1u) << fail;
  }
}

TEST_F(ErrorReportsSenderTest, ADeclinedDumpIsNotWaitedForAndItsFilesGoAtTheEnd) {
  struct Case {
    const char* name;
    std::string target;  // the configured url; empty: no configuration line
  };
  const Case cases[] = {
      {"no line for the product", ""},
      {"a plain http target", "http://site.test/up?n="},
  };
  for (const Case& c : cases) {
    oru::test::ErrorReportsSenderFixture g;
    if (c.target.empty()) {
      g.server.Script("/config.xml", oru::test::ScriptedResponse{200, {}, "<D><Product name=\"other\"/></D>"});
    } else {
      g.ServeConfig(c.target);
    }
    auto settings = g.Settings(2);
    const oru::string16_t dump = g.MakeFile("p.dmp", 8);
    settings.files.push_back(g.Entry(report_file_type::Dump, dump));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    RunAndStop(sender, g.observer);
    EXPECT_EQ(g.observer.Results(), std::vector<int32_t>{kSucceeded}) << c.name;
    EXPECT_FALSE(Exists(dump)) << c.name;
    EXPECT_EQ(g.server.Requests().size(), 1u) << c.name;  // the configuration only
    const auto lines = g.host.LinesStartingWith("");
    bool traced = false;
    for (const auto& line : lines) {
      if (line.find("File will not be uploaded due to dump server config, code 0x") != std::string::npos) traced = true;
    }
    EXPECT_TRUE(traced) << c.name;
    EXPECT_EQ(TempFilesStartingWith("dw"), 0u) << c.name;
  }
}

TEST_F(ErrorReportsSenderTest, AConfigurationAddressThatIsMissingOrPlainFailsTheSending) {
  for (const char16_t* address : {u"", u"http://site.test/config.xml"}) {
    oru::test::ErrorReportsSenderFixture g;
    g.environment.SetVariable(u"DumpServerConfigUrl", address);
    g.ServeConfig("https://site.test/up?n=");
    auto settings = g.Settings(2);
    settings.files.push_back(g.Entry(report_file_type::Dump, g.MakeFile("p.dmp", 8)));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    RunAndStop(sender, g.observer);
    EXPECT_EQ(g.observer.Results(), std::vector<int32_t>{kFailed});
    EXPECT_TRUE(g.server.Requests().empty());
    EXPECT_EQ(TempFilesStartingWith("dw"), 0u);
  }
}

TEST_F(ErrorReportsSenderTest, LogsAndBetaFeedbackGoToTheirAddresses) {
  struct Case {
    int32_t send_type;
    const char* path;
    const char* prefix;
    const char* suffix;
  };
  const Case cases[] = {
      {1, "/traces", "/traces?x=/INC42/", ".log.zip"},
      {3, "/beta", "/beta?x=/", ".feedback.zip"},
  };
  for (const Case& c : cases) {
    oru::test::ErrorReportsSenderFixture g;
    g.server.Script(c.path, oru::test::ScriptedResponse{200});
    auto settings = g.Settings(c.send_type);
    settings.tracesUrl = oru::string8_t("https://site.test/traces?x=");
    settings.betaFeedbackUploadUrl = oru::string8_t("https://site.test/beta?x=");
    settings.files.push_back(g.Entry(report_file_type::Trace, g.MakeFile("t.log", 8)));
    ErrorReportsSender sender(&g.host.locator, &g.observer, &g.hotfix, settings);
    RunAndStop(sender, g.observer);
    EXPECT_EQ(g.observer.Results(), std::vector<int32_t>{kSucceeded});
    const auto requests = g.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].target.starts_with(c.prefix)) << requests[0].target;
    // No machine id stored yet: "<size>." and an empty id.
    EXPECT_TRUE(requests[0].target.ends_with(std::string(".") + c.suffix)) << requests[0].target;
    EXPECT_EQ(requests[0].body.substr(0, 2), "PK");
  }
}

class SavingToTheCallersFileTest : public ErrorReportsSenderTest {
 protected:
  ~SavingToTheCallersFileTest() override {
    ::win32::RevertToSelf();
    ::win32::ResetIdentityModel();
  }
  void ImpersonateClient() {
    ::win32::AddSession(1, client_);
    ::win32::HANDLE token = nullptr;
    ASSERT_TRUE(::win32::WTSQueryUserToken(1, &token));
    ASSERT_TRUE(::win32::ImpersonateLoggedOnUser(token));
    ::win32::CloseHandle(token);
  }

  const ::win32::Identity client_ = ::win32::MakeLocalUserIdentity(u"U", 1001);
};

TEST_F(SavingToTheCallersFileTest, TheArchiveIsWrittenAtTheCallersPathAndKept) {
  ImpersonateClient();
  auto settings = f.Settings(0);
  settings.reportsFileName = oru::string16_t(f.data.Wide("mine.zip").c_str());
  settings.files.push_back(f.Entry(report_file_type::Trace, f.MakeFile("t.log", 8)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  RunAndStop(sender, f.observer);
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{kSucceeded});
  EXPECT_EQ(oru::test::ZipNames(oru::test::ReadZipEntries(f.data.File("mine.zip"))),
            (std::vector<std::string>{"t.log", "metadata.json"}));
  EXPECT_TRUE(f.server.Requests().empty());
  ::win32::SidBytes owner;
  ASSERT_TRUE(::win32::GetFileOwner(settings.reportsFileName.c_str(), &owner));
  EXPECT_EQ(::win32::SidToString(owner), ::win32::SidToString(client_.user));
}

TEST_F(SavingToTheCallersFileTest, APathWhereTheCallerMayNotWriteFailsThePacking) {
  ::win32::SetUserWritableFolders(client_.user, {std::u16string(f.folder.Wide().c_str())});
  ImpersonateClient();
  auto settings = f.Settings(0);
  settings.reportsFileName = oru::string16_t(f.data.Wide("mine.zip").c_str());
  settings.files.push_back(f.Entry(report_file_type::Trace, f.MakeFile("t.log", 8)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  RunAndStop(sender, f.observer);
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{static_cast<int32_t>(SendReportResult::PackingFailed)});
  EXPECT_FALSE(std::filesystem::exists(f.data.File("mine.zip")));
}

TEST_F(SavingToTheCallersFileTest, ALinkAtTheCallersPathIsNeverWrittenThrough) {
  ImpersonateClient();
  { std::ofstream(f.data.File("target.txt")) << "keep"; }
  std::filesystem::create_symlink(f.data.File("target.txt"), f.data.File("mine.zip"));
  auto settings = f.Settings(0);
  settings.reportsFileName = oru::string16_t(f.data.Wide("mine.zip").c_str());
  settings.files.push_back(f.Entry(report_file_type::Trace, f.MakeFile("t.log", 8)));
  ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
  RunAndStop(sender, f.observer);
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{static_cast<int32_t>(SendReportResult::PackingFailed)});
  std::ifstream in(f.data.File("target.txt"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(SavingToTheCallersFileTest, WithoutACallerIdentityTheSendingIsRefused) {
  auto settings = f.Settings(0);
  settings.reportsFileName = oru::string16_t(f.data.Wide("mine.zip").c_str());
  try {
    ErrorReportsSender sender(&f.host.locator, &f.observer, &f.hotfix, settings);
    ADD_FAILURE() << "constructed";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000045));
  }
  EXPECT_FALSE(std::filesystem::exists(f.data.File("mine.zip")));
}

}  // namespace
}  // namespace error_reporting
