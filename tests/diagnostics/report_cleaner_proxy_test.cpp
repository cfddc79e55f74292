#include "diagnostics/report_cleaner_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "diagnostics/report_state_provider.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/process_monitor_double.h"
#include "module/public/module_entry.h"
#include "oru_host/storage/report_db_host.h"
#include "platform_utils/impersonate_client.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/process_info.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "security/public/secure_desktop.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/system_facts.h"

namespace halcor_common::ui::facade {
namespace {

using product::subsystem::reporting::IReportCleaner;
using product::subsystem::reporting::IReportServiceSettings;

constexpr oru::result_t kProhibited = static_cast<oru::result_t>(0x80000066);

std::u16string Std(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }

// The launcher of the secure desktop: answers a chosen verdict and records
// each request, with whether the asking thread impersonated then.
class LauncherDouble final : public oru::UncountedObjectImpl<ISecureDesktopLauncher> {
 public:
  struct Request {
    int32_t reason;
    int32_t mode;
    std::u16string info;
    bool impersonating;
  };
  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t* info, uint32_t* v) override {
    requests.push_back({reason, mode, info != nullptr ? info : u"", system_api_utils::IsThreadImpersonating()});
    if (result < 0) return result;
    *v = verdict;
    return oru::sOk;
  }
  uint32_t verdict = 1;
  oru::result_t result = 0;
  std::vector<Request> requests;

 protected:
  void DeleteThis() override {}
};

class ModuleDouble final : public oru::ObjectImpl<app_ctrl::IModuleInfo> {
 public:
  explicit ModuleDouble(const char16_t* path = u"C:\\Program Files\\Product\\ui.exe") : m_path(path) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetPath(oru::string16_t* path) override {
    *path = oru::string16_t(m_path);
    return oru::sOk;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t GetVersion(app_ctrl::ModuleVersionInfo* version) override {
    version->texts[3] = oru::string16_t(u"21.3.10.391");
    return oru::sOk;
  }

 private:
  const char16_t* m_path;
};

class ApplicationDouble final : public oru::ObjectImpl<app_ctrl::IApplication> {
 public:
  explicit ApplicationDouble(uint64_t id, const char16_t* path = nullptr) : m_id(id), m_path(path) {}
  oru::result_t GetId(uint64_t* id) override {
    *id = m_id;
    return oru::sOk;
  }
  oru::result_t GetExecutableModule(app_ctrl::IModuleInfo** module) override {
    *module = m_path != nullptr ? new ModuleDouble(m_path) : new ModuleDouble();
    return oru::sOk;
  }

 private:
  uint64_t m_id;
  const char16_t* m_path;
};

// A process, hosted by the application of `host_path` when one is given.
class AppProcessDouble final : public oru::ObjectImpl<app_ctrl::IProcess> {
 public:
  AppProcessDouble(uint64_t id, const char16_t* host_path) : m_id(id), m_host_path(host_path) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetApplication(app_ctrl::IApplication** application) override {
    *application = new ApplicationDouble(m_id);
    return oru::sOk;
  }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t GetHostApplication(app_ctrl::IApplication** application) override {
    if (m_host_path == nullptr) return oru::sFalse;
    *application = new ApplicationDouble(m_id, m_host_path);
    return oru::sOk;
  }

 private:
  uint64_t m_id;
  const char16_t* m_host_path;
};

// The process monitor: the application view with a chosen application id,
// the monitored view (the user's SID) from the table double.
class MonitorDouble final : public oru::UncountedObjectImpl<IProcessMonitor> {
 public:
  oru::result_t GetEnumerator(IProcessEnumerator** enumerator) override { return table.GetEnumerator(enumerator); }
  oru::result_t GetApplicationProcess(uint64_t pid, app_ctrl::IProcess** process) override {
    asked.push_back(pid);
    if (missing || !table.Find(static_cast<uint32_t>(pid))) return oru::eNotFound;
    *process = new AppProcessDouble(application_id, host_path);
    return oru::sOk;
  }
  oru::result_t GetProcess(uint32_t pid, IMonitoredProcess** process) override { return table.GetProcess(pid, process); }

  ui_bridge::test::ProcessMonitorDouble table;
  uint64_t application_id = 1;
  const char16_t* host_path = nullptr;  // the hosting application's executable
  bool missing = false;  // the application view finds no process
  std::vector<uint64_t> asked;

 protected:
  void DeleteThis() override {}
};

class ReportCleanerProxyTest : public ::testing::Test {
 protected:
  ReportCleanerProxyTest() {
    win32::SetSystemMetric(win32::SM_CLEANBOOT, 0);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(IReportCleaner::iid, static_cast<IReportCleaner*>(db.get()));
    locator.Provide(IReportServiceSettings::iid, static_cast<IReportServiceSettings*>(db.get()));
    locator.Provide(IReportWriter::iid, &writer);
    locator.Provide(ISecureDesktopLauncher::iid, &launcher);
    locator.Provide(IProcessMonitor::iid, &monitor);
    ui_bridge::test::MonitoredProcess self;
    self.pid = win32::GetCurrentProcessId();
    self.sid = win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {18});
    monitor.table.Add(self);
  }
  ~ReportCleanerProxyTest() override { win32::SetSystemMetric(win32::SM_CLEANBOOT, 0); }

  // Made as a user-interface process would: the class id's factory.
  template <class I>
  oru::objptr_t<I> Make(oru::clsid_t clsid, oru::result_t* rc = nullptr) {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(oruGetObjectFactory(&locator, clsid, &factory), 0);
    oru::objptr_t<oru::IObjectFactory> held(factory);
    oru::objptr_t<I> made;
    const oru::result_t created = held->CreateInstance(&locator, I::iid, made.put_void());
    if (rc != nullptr) *rc = created;
    return made;
  }
  oru::objptr_t<IReportCleanerProxy> Proxy() { return Make<IReportCleanerProxy>(kReportCleanerProxyClassId); }

  // A record in the report database, and whether it is still there.
  void AddReport() {
    ASSERT_EQ(db->InitDB("events", 1), 0);
    uint64_t id = 0;
    ASSERT_EQ(db->FindObject("events", 0, 0, "r", 1, 1, 0, &id), 0);
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.text == text) return true;
    }
    return false;
  }
  uint64_t Reports() {
    uint64_t count = 0;
    db->GetObjectCount("events", &count, 0, 0);
    return count;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeMetaInfoProvider meta;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::ReportDbHost> db = oru_host::ReportDbHost::Open(":memory:");
  bl_lib::test::ReportWriterDouble writer;
  LauncherDouble launcher;
  MonitorDouble monitor;
};

TEST_F(ReportCleanerProxyTest, ARefusalClearsNothingAndWritesNoReport) {
  AddReport();
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  ASSERT_TRUE(proxy);
  for (const auto& refusal : {std::pair<uint32_t, oru::result_t>{0, 0}, {1, kProhibited}}) {
    launcher.verdict = refusal.first;
    launcher.result = refusal.second;
    EXPECT_EQ(proxy->CleanAll(), kProhibited);
  }
  EXPECT_EQ(Reports(), 1u);
  EXPECT_EQ(db->Calls(105), 0u);
  EXPECT_TRUE(writer.reports.empty());
  EXPECT_FALSE(system_api_utils::IsThreadImpersonating());
}

TEST_F(ReportCleanerProxyTest, AnApprovedClearEmptiesTheDatabaseAndRecordsWhoAsked) {
  AddReport();
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  ASSERT_TRUE(proxy);
  ASSERT_EQ(proxy->CleanAll(), 0);
  EXPECT_EQ(Reports(), 0u);
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].reason, 2);
  EXPECT_EQ(launcher.requests[0].info, u"");
  EXPECT_TRUE(launcher.requests[0].impersonating) << "asked in the caller's identity";
  EXPECT_FALSE(system_api_utils::IsThreadImpersonating()) << "and reverted before the host cleaner";

  ASSERT_EQ(writer.reports.size(), 1u);
  EXPECT_EQ(writer.reports[0].serid, 0xB55A44ECu);
  const bl_lib::SystemAuditBaseReport& r = writer.reports[0].report;
  EXPECT_EQ(r.reportCode, 217u);
  EXPECT_EQ(r.reportKind, 4u);
  EXPECT_EQ(r.time, clock.SystemTimeAsFileTime());
  EXPECT_EQ(r.initiatorApplicationKind, 1u);
  EXPECT_EQ(r.initiatorProcessId, win32::GetCurrentProcessId()) << "outside a remote call: the service itself";
  EXPECT_EQ(Std(r.applicationFileName), u"ui.exe");
  EXPECT_EQ(Std(r.applicationFolder), u"C:\\Program Files\\Product");
  EXPECT_EQ(Std(r.applicationVersion), u"21.3.10.391");
  EXPECT_EQ(Std(r.userName), u"NT AUTHORITY\\SYSTEM");
  EXPECT_TRUE(Traced("rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::CleanAll call"));
}

TEST_F(ReportCleanerProxyTest, AHostedCallerIsReportedByItsHostAndTheWriterOwnsItsCopy) {
  monitor.host_path = u"C:\\Program Files\\Product\\host.exe";
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  ASSERT_TRUE(proxy);
  const size_t before = allocator.AllocSizes().size();
  ASSERT_EQ(proxy->CleanAll(), 0);
  ASSERT_EQ(writer.reports.size(), 1u);
  EXPECT_EQ(Std(writer.reports[0].report.applicationFileName), u"host.exe");
  EXPECT_EQ(Std(writer.reports[0].report.applicationFolder), u"C:\\Program Files\\Product");
  EXPECT_TRUE(writer.reports[0].owned) << "handed over with the allocator that made it";
  EXPECT_GT(allocator.AllocSizes().size(), before);
}

TEST_F(ReportCleanerProxyTest, TheApplicationIdGivesTheInitiatorKind) {
  const struct {
    uint64_t id;
    uint32_t kind;
  } cases[] = {{0, 0xFFFFFFFF}, {1, 1}, {2, 0}, {7, 3}};
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  for (const auto& c : cases) {
    monitor.application_id = c.id;
    writer.reports.clear();
    ASSERT_EQ(proxy->CleanAll(), 0);
    ASSERT_EQ(writer.reports.size(), 1u);
    EXPECT_EQ(writer.reports[0].report.initiatorApplicationKind, c.kind) << c.id;
  }
}

TEST_F(ReportCleanerProxyTest, InSafeModeTheSystemApiNamesTheCaller) {
  win32::SetSystemMetric(win32::SM_CLEANBOOT, 1);
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  ASSERT_EQ(proxy->CleanAll(), 0);
  ASSERT_EQ(writer.reports.size(), 1u);
  const bl_lib::SystemAuditBaseReport& r = writer.reports[0].report;
  oru::string16_t user;
  oru::string16_t path;
  ASSERT_EQ(system_api_utils::GetUserNameByPid(win32::GetCurrentProcessId(), user, &tracer), 0u);
  ASSERT_EQ(system_api_utils::GetApplicationPathByPid(win32::GetCurrentProcessId(), path, &tracer), 0u);
  EXPECT_EQ(Std(r.userName), Std(user));
  const char16_t* name = oru::filesystem::FindFileName(path.data(), path.data() + path.size());
  EXPECT_EQ(Std(r.applicationFileName), std::u16string(name, static_cast<const char16_t*>(path.data() + path.size())));
  EXPECT_EQ(r.initiatorApplicationKind, 0u);
  EXPECT_TRUE(r.applicationVersion.empty());
  EXPECT_TRUE(monitor.asked.empty());
}

TEST_F(ReportCleanerProxyTest, AClearThatHappenedStaysASuccessWhenItsReportCannotBeMade) {
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  monitor.missing = true;
  EXPECT_EQ(proxy->CleanAll(), 0);
  EXPECT_TRUE(writer.reports.empty());
  EXPECT_TRUE(Traced(
      "rpt_facade\thalcor_common::ui::facade::ReportCleanerProxy::SendCleanReport GetProcessByPID failed 0x8000004c"));

  // The host cleaner's failure is the answer, traced; no report.
  db->FailSlot(105, static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(proxy->CleanAll(), static_cast<oru::result_t>(0x80000040));
  EXPECT_TRUE(writer.reports.empty());
}

TEST_F(ReportCleanerProxyTest, CleaningOneDatabaseAsksTheSameConfirmation) {
  AddReport();
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  launcher.verdict = 0;
  EXPECT_EQ(proxy->Clean("events"), kProhibited);
  EXPECT_EQ(Reports(), 1u);
  EXPECT_EQ(db->Calls(103), 0u);
  launcher.verdict = 1;
  EXPECT_EQ(proxy->Clean("events"), 0);
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(launcher.requests.size(), 2u);
  EXPECT_TRUE(writer.reports.empty());
  EXPECT_EQ(proxy->Reserved4(), oru::eNotImplemented);
}

TEST_F(ReportCleanerProxyTest, CreationNeedsTheCleanerAndTheWriterButNotTheMonitor) {
  locator.Provide(IProcessMonitor::iid, nullptr);
  EXPECT_TRUE(Proxy());
  for (const oru::iid_t missing : {IReportCleaner::iid, IReportWriter::iid}) {
    locator.Provide(missing, nullptr);
    oru::result_t rc = 0;
    EXPECT_FALSE(Make<IReportCleanerProxy>(kReportCleanerProxyClassId, &rc)) << std::hex << missing;
    EXPECT_LT(rc, 0);
    locator.Provide(IReportCleaner::iid, static_cast<IReportCleaner*>(db.get()));
    locator.Provide(IReportWriter::iid, &writer);
  }
  // Only its own interface answers.
  const oru::objptr_t<IReportCleanerProxy> proxy = Proxy();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(proxy->QueryInterface(IReportCleaner::iid, &other), oru::eNoInterface);
  EXPECT_EQ(other, nullptr);
}

TEST_F(ReportCleanerProxyTest, TheStateProviderAnswersTheHostsDatabasePath) {
  const oru::objptr_t<IReportStateProvider> provider = Make<IReportStateProvider>(kReportStateProviderClassId);
  ASSERT_TRUE(provider);
  oru::string16_t path;
  EXPECT_EQ(provider->GetCurrentDatabasePath(&path), 0);
  EXPECT_EQ(Std(path), u":memory:");
  db->FailSlot(206, static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(provider->GetCurrentDatabasePath(&path), static_cast<oru::result_t>(0x80000040));
  EXPECT_TRUE(Traced(
      "rpt_facade\thalcor_common::ui::facade::ReportStateProvider::GetCurrentDatabasePath call"));

  locator.Provide(IReportServiceSettings::iid, nullptr);
  oru::result_t rc = 0;
  EXPECT_FALSE(Make<IReportStateProvider>(kReportStateProviderClassId, &rc));
  EXPECT_LT(rc, 0);
}

}  // namespace
}  // namespace halcor_common::ui::facade
