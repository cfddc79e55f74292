// A crash of the service end to end, through both hosts with the production
// core started as ztr-service starts it, on the manual clock: the crash
// control's hourly draw crashes the process, the host's dump writer leaves
// the dump and its crash statistics in the reports folder, a user-interface
// client hears of the new report once the Internet is there, and the user
// sends it. The crash's record for the maker's cloud network leaves only
// once the user accepted the cloud-network statement, and no longer once
// the user withdrew it; until then nothing reaches the local server and the
// report stays in the reports folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/framework_scheduler.h"
#include "core/lifecycle/product_environment.h"
#include "core/lifecycle/product_info.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/agreements_service.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/statistics_transport.h"
#include "diagnostics/crash_hook.h"
#include "diagnostics/error_report_sending.h"
#include "diagnostics/public/error_reporting.h"
#include "doubles/core_hosts.h"
#include "doubles/error_reports_sender_fixture.h"
#include "doubles/file_times.h"
#include "doubles/http_test_server.h"
#include "doubles/product_environment_values.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/system_info_host.h"
#include "oru_host/network/http_client.h"
#include "oru_host/network/statistics_transport.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/static_init_serids.h"
#include "runtime/text_utils.h"
#include "win32/files/files.h"
#include "win32/security/certificates.h"
#include "win32/system/clock.h"

namespace {

using error_reporting::ReportFileInfo;
using oru::test::HttpTestServer;
using product_platform::test::WaitFor;
using oru::test::ScriptedResponse;

constexpr uint32_t kCrashOnceMarker = 0x84A7B94A;
// The crash control's hourly draw.
constexpr uint32_t kCrashOnceScheduleId = 0x84A7B94A;
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kMinute = 60'000;  // ms
constexpr int32_t kSucceeded = static_cast<int32_t>(error_reporting::SendReportResult::Succeeded);

uint64_t RealFileTimeNow() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  return 116'444'736'000'000'000 + static_cast<uint64_t>(since_1970) * 10;
}

std::string Narrow(const oru::string16_t& text) { return text_utils::Utf16ToUtf8(text).c_str(); }

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// The product's own dump writer, as the host's crash handling runs it: the
// dump of the crashed service (its first bytes name the marker of the
// faulting store) and the crash statistics beside it, the crashed process
// and the faulting module, written at the clock's present time. The trace
// of the same process lies there already.
class DumpWriter {
 public:
  DumpWriter(const oru::test::TempFolder& folder, win32::ManualClock& clock) : m_folder(folder), m_clock(clock) {}

  static void Hook(uint32_t marker) { s_current.load()->Write(marker); }
  void Install() {
    s_current = this;
    m_previous = diagnostics::SetCrashHook(&DumpWriter::Hook);
  }
  void Uninstall() {
    diagnostics::SetCrashHook(m_previous);
    s_current = nullptr;
  }

  // The dump and trace names of the n-th crash (from 1), as the report
  // file types know them: product prefix, version, date and time, process.
  // The prefixes are the product's, known once its hosts are up.
  std::string DumpName(int n) const {
    return Narrow(error_reporting::GetDumpPrefix(platform::ProductInfo::GetInstance())) + ".21.3.0.100_12.29_08.0" +
           std::to_string(n) + "_4242.SVC.dmp";
  }
  std::string TraceName(int n) const {
    return Narrow(platform::ProductEnvironment(platform::ProductInfo::GetInstance()).GetProductType()) +
           ".21.3.0.100_12.29_07.5" + std::to_string(n) + "_4242.SVC.log";
  }

  std::vector<uint32_t> Markers() const {
    std::lock_guard lock(m_mutex);
    return m_markers;
  }

 private:
  void Write(uint32_t marker) {
    int n = 0;
    {
      std::lock_guard lock(m_mutex);
      m_markers.push_back(marker);
      n = static_cast<int>(m_markers.size());
    }
    const uint64_t now = m_clock.SystemTimeAsFileTime();
    const std::string trace = m_folder.File(TraceName(n));
    std::ofstream(trace, std::ios::binary) << "service trace of run " << n << "\n";
    oru::test::SetFileWriteTime(trace, now);
    const std::string dump = m_folder.File(DumpName(n));
    {
      std::ofstream out(dump, std::ios::binary);
      out << "MDMP marker=0x" << std::hex << marker << "\n";
      out << std::string(4096, 'd');
    }
    oru::test::SetFileWriteTime(dump, now);
    std::ofstream(dump + ".stat", std::ios::binary) << "/opt/ztr/ztr-service\nbl.so\n";
  }

  static inline std::atomic<DumpWriter*> s_current{nullptr};
  const oru::test::TempFolder& m_folder;
  win32::ManualClock& m_clock;
  diagnostics::CrashHook m_previous = nullptr;
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_markers;
};

// A user interface's callback for new reports; answers come on the logic's
// executor.
class ReportsCallback final : public oru::UncountedObjectImpl<error_reporting::IReportsCallback> {
 public:
  oru::result_t OnReports(uint32_t kind, const oru::vector_t<ReportFileInfo>& files) override {
    std::lock_guard lock(m_mutex);
    m_answers.push_back({kind, std::vector<ReportFileInfo>(files.begin(), files.end())});
    return 0;
  }
  struct Answer {
    uint32_t kind;
    std::vector<ReportFileInfo> files;
  };
  std::vector<Answer> Answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<Answer> m_answers;
};

std::vector<std::string> NamesOf(const std::vector<ReportFileInfo>& files) {
  std::vector<std::string> names;
  for (const ReportFileInfo& file : files) names.push_back(NameOf(Narrow(file.path)));
  return names;
}

template <class I>
oru::objptr_t<I> Ask(oru::IServiceLocator* locator) {
  void* raw = nullptr;
  EXPECT_EQ(locator->GetInterface(I::iid, 0, &raw), 0) << std::hex << I::iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// Where the statistics transport posts a crash's record.
std::string DumpRecordPath() { return "/stat/" + Narrow(statistics::StructureName(oru::serids::kProductDumpInfo)); }

class ErrorReportFlowTest : public ::testing::Test {
 protected:
  ErrorReportFlowTest() {
    const std::string trust_file = trust.File("roots.pem");
    const std::string pem = oru::test::ToPem(oru::test::GetSitePki().root.der);
    oru::test::WriteFileBytes(trust_file, std::vector<uint8_t>(pem.begin(), pem.end()));
    // The machine's trust store knows the local server's root too, as it
    // would the maker's.
    win32::SetChainEngineRoots({oru::test::GetSitePki().root.der});
    // The installation's values: its product type and version name the
    // reports, its machine identifier the uploads.
    environment.Set(u"ProductType", u"ztr");
    environment.Set(u"ProductVersion", u"21.3.0.100");
    environment.Set(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    environment.Set(u"DumpServerConfigUrl", u"https://site.test/config.xml");
    environment.Set(u"StatisticsEndpoint", u"https://site.test/stat");
    server.Script(DumpRecordPath(), ScriptedResponse{204});
    oru_host::HttpClientSettings http;
    http.trust_file = trust_file;
    http.connect_to = {server.ConnectTo("site.test", 443)};
    EXPECT_EQ(oru_host::RegisterHttpComponents(*hosts.locator, http), 0);
    EXPECT_EQ(oru_host::RegisterAgreementsComponents(*hosts.locator, hosts.storage.services.get()), 0);
    EXPECT_EQ(oru_host::RegisterStatisticsComponents(*hosts.locator), 0);
    EXPECT_EQ(oru_host::RegisterSystemInfoHost(*hosts.locator), 0);
    EXPECT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    // What this installation keeps: the crash control draws a crash at
    // every hourly run, and the bases were updated an hour before.
    oru::objptr_t<bl::IPersistentStorage> storage;
    EXPECT_EQ(bl::OpenPersistentStorage(hosts.locator.get(), storage.put()), 0);
    oru::objptr_t<bl::IPersistentValue> probability(
        storage->GetValue("CrashControl", "CrashOnceProbability", oru::variant_t(uint32_t{876000})));
    probability->Set(oru::variant_t(uint32_t{1}));
    oru::objptr_t<bl::IPersistentValue> updated(
        storage->GetValue("UpdateState", "LastUpdate", oru::variant_t(~uint64_t{0})));
    updated->Set(oru::variant_t(RealFileTimeNow() - 3600 * kUnitsPerSecond));
    writer.Install();
  }
  ~ErrorReportFlowTest() override {
    writer.Uninstall();
    win32::UseHostTrustStoreForChains();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
  }

  void StartProduct() {
    ASSERT_NE(hosts.MakeCore(), nullptr);
    const oru::result_t started = hosts.Start();
    if (started != 0) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    ASSERT_EQ(started, 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
    EXPECT_EQ(Ask<bl_lib::IDelayedTasksStart>(hosts.locator.get())->OnStartDelayedTasks(), 0);
    WaitFor(hosts, [&] { return hosts.CountContaining("All delayed tasks have been started") != 0; });
  }
  void StopProduct() {
    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
  }
  // The user interface's settings: the product's prefixes, this reports folder.
  oru::result_t InitReporting() {
    error_reporting::ErrorReportingSettings settings;
    settings.reportFolders.value.reportsFolder = oru::string16_t(reports.Wide().c_str());
    settings.reportFolders.value.minidumpFolder = oru::string16_t(reports.Wide("minidump").c_str());
    settings.reportFolders.has_value = true;
    return Ask<error_reporting::IErrorReportingInit>(hosts.locator.get())->Init(&settings);
  }
  // Asks for new reports; the check waits for the Internet, which the
  // host's scheduler has, and runs at the clock's next step.
  std::vector<ReportFileInfo> NewReports(ReportsCallback& callback) {
    EXPECT_EQ(Ask<error_reporting::IErrorReports>(hosts.locator.get())->CheckNewDumps(&callback), 0);
    clock.Advance(1000);
    WaitFor(hosts, [&] { return callback.Answers().size() == 1; });
    const auto answers = callback.Answers();
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].kind, error_reporting::kNewReportsAnswer);
    return answers[0].files;
  }
  void ServeDumpServer() {
    oru::test::ServeDumpServerConfig(server, "https://site.test/up?n=");
    server.Script("/up", ScriptedResponse{200});
  }
  std::vector<oru::test::RecordedRequest> RequestsUnder(const std::string& prefix) const {
    std::vector<oru::test::RecordedRequest> found;
    for (const auto& request : server.Requests()) {
      if (request.target.starts_with(prefix)) found.push_back(request);
    }
    return found;
  }

  // The clock reads the real wall time, as the files' own times do.
  win32::ManualClock clock{RealFileTimeNow()};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::ProductEnvironmentValues environment;
  oru::test::TempFolder trust;
  oru::test::TempFolder reports;
  HttpTestServer server{HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}};
  DumpWriter writer{reports, clock};
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
};

TEST_F(ErrorReportFlowTest, ACrashReportStaysLocalUntilTheStatementIsAcceptedAndTheUserSendsIt) {
  StartProduct();
  ASSERT_EQ(InitReporting(), 0);

  // The first hourly draw, ten minutes after the delayed start, crashes. The
  // crash control schedules it on the delayed start's event, which may come
  // after the host's start returned: the clock moves once the draw is there.
  WaitFor(hosts, [&] {
    const std::vector<belvok_host::ScheduleView> schedules = belvok_host::SchedulerProbe(hosts.root).Schedules();
    return std::any_of(schedules.begin(), schedules.end(), [](const belvok_host::ScheduleView& schedule) {
      return schedule.id == kCrashOnceScheduleId;
    });
  });
  clock.Advance(10 * kMinute);
  WaitFor(hosts, [&] { return writer.Markers().size() == 1; });
  EXPECT_EQ(writer.Markers(), std::vector<uint32_t>{kCrashOnceMarker});

  ReportsCallback first;
  const std::vector<ReportFileInfo> found = NewReports(first);
  EXPECT_EQ(NamesOf(found), (std::vector<std::string>{writer.DumpName(1), writer.TraceName(1)}))
      << "the dump and the trace of the crashed process";
  WaitFor(hosts, [&] {
    return hosts.CountContaining("ztr-service, module bl.so, kernel dump no") == 1;
  });
  // The cloud-network statement is not accepted: the dump's record is refused.
  WaitFor(hosts, [&] { return hosts.CountContaining("Error was occurred while sending dump: ") == 1; });
  EXPECT_EQ(hosts.Count("bl\t[stat]\tError was occurred while sending dump: 0x80000042"), 1u);
  EXPECT_EQ(hosts.CountContaining("Info about dump was sent"), 0u);
  EXPECT_TRUE(server.Requests().empty()) << "nothing reached the server";
  EXPECT_TRUE(Exists(reports.File(writer.DumpName(1))));
  EXPECT_TRUE(Exists(reports.File(writer.TraceName(1))));
  auto reporting = Ask<error_reporting::IErrorReports>(hosts.locator.get());
  EXPECT_EQ(reporting->MarkReportsShown(), 0);

  // The user accepts the statement; the next crash's record goes.
  {
    const auto service = Ask<agreements::IAgreementsService>(hosts.locator.get());
    ASSERT_EQ(service->SetAgreementAcceptance(oru::string8_t("Dnx"), true), 0);
    EXPECT_EQ(service->IsAccepted(oru::string8_t("Dnx")), 0);
  }
  clock.Advance(60 * kMinute);
  WaitFor(hosts, [&] { return writer.Markers().size() == 2; });
  ReportsCallback second;
  const std::vector<ReportFileInfo> fresh = NewReports(second);
  EXPECT_EQ(NamesOf(fresh), (std::vector<std::string>{writer.DumpName(2), writer.TraceName(2)}))
      << "only what came after the user saw the first";
  WaitFor(hosts, [&] { return hosts.CountContaining("Info about dump was sent") == 1; });
  const auto records = RequestsUnder(DumpRecordPath());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_NE(records[0].body.find("ztr-service"), std::string::npos) << records[0].body;
  EXPECT_NE(records[0].body.find("bl.so"), std::string::npos) << records[0].body;

  // The user sends the new report to the maker's dump server.
  ServeDumpServer();
  oru::test::SendingObserverDouble observer;
  {
    error_reporting::ReportSendRequest request;
    for (const ReportFileInfo& file : fresh) request.files.push_back(file);
    request.problemDescription = u"it crashed";
    oru::objptr_t<error_reporting::IReportsSendingControl> control;
    ASSERT_EQ(reporting->SendReports(&observer, request, control.put()), 0);
    WaitFor(hosts, [&] { return !observer.Results().empty(); });
  }
  EXPECT_EQ(observer.Results(), std::vector<int32_t>{kSucceeded});
  const auto uploads = RequestsUnder("/up");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  EXPECT_TRUE(uploads[0].target.ends_with(".dump.zip")) << uploads[0].target;
  const std::string received = trust.File("received.zip");
  std::ofstream(received, std::ios::binary) << uploads[0].body;
  const auto entries = oru::test::ReadZipEntries(received);
  const auto names = oru::test::ZipNames(entries);
  EXPECT_NE(std::find(names.begin(), names.end(), writer.DumpName(2)), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), writer.TraceName(2)), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "metadata.json"), names.end()) << ::testing::PrintToString(names);
  for (const auto& entry : entries) {
    if (entry.name == writer.DumpName(2)) {
      EXPECT_TRUE(entry.data.starts_with("MDMP marker=0x84a7b94a"));
    }
    if (entry.name == "metadata.json") {
      EXPECT_NE(entry.data.find("it crashed"), std::string::npos) << entry.data;
    }
  }
  // The sent files and the archive are gone; the report never sent stays.
  EXPECT_FALSE(Exists(reports.File(writer.DumpName(2))));
  EXPECT_FALSE(Exists(reports.File(writer.TraceName(2))));
  for (const auto& file : std::filesystem::directory_iterator(reports.path())) {
    EXPECT_NE(file.path().extension().string(), ".zip") << file.path().string();
  }
  EXPECT_TRUE(Exists(reports.File(writer.DumpName(1))));

  // The user withdraws the statement: the next crash's record stays again.
  EXPECT_EQ(reporting->MarkReportsShown(), 0);
  {
    const auto service = Ask<agreements::IAgreementsService>(hosts.locator.get());
    ASSERT_EQ(service->SetAgreementAcceptance(oru::string8_t("Dnx"), false), 0);
  }
  clock.Advance(60 * kMinute);
  WaitFor(hosts, [&] { return writer.Markers().size() == 3; });
  ReportsCallback third;
  EXPECT_EQ(NamesOf(NewReports(third)), (std::vector<std::string>{writer.DumpName(3), writer.TraceName(3)}));
  WaitFor(hosts, [&] { return hosts.CountContaining("Error was occurred while sending dump: ") == 2; });
  EXPECT_EQ(hosts.CountContaining("Info about dump was sent"), 1u);
  EXPECT_EQ(RequestsUnder(DumpRecordPath()).size(), 1u);
  EXPECT_TRUE(Exists(reports.File(writer.DumpName(3))));

  reporting.reset();
  StopProduct();
}

}  // namespace
