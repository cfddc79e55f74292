#include "platform_utils/nt_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/processes.h"
#include "win32/processes/service_control.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/system_facts.h"

namespace nt_service {
namespace {

// A clock whose sleeps move it on at once, counting the rounds.
class SteppingClock final : public win32::Clock {
 public:
  uint64_t SystemTimeAsFileTime() override { return 132'539'328'000'000'000 + m_ms * 10'000; }
  uint64_t TickCount64() override { return m_ms; }
  void Sleep(win32::DWORD milliseconds) override {
    m_ms += milliseconds;
    ++sleeps;
  }
  bool WaitUntil(const std::shared_ptr<win32::WaitChannel>&, std::unique_lock<std::mutex>&, win32::DWORD,
                 const std::function<bool()>& ready) override {
    return ready();
  }
  int sleeps = 0;

 private:
  uint64_t m_ms = 0;
};

class NtServiceTest : public ::testing::Test {
 protected:
  NtServiceTest() : m_use(m_clock) {}
  ~NtServiceTest() override {
    win32::ResetProcessTable();
    win32::SetSystemMetric(win32::SM_CLEANBOOT, 0);
    win32::ClearTestServices();
    win32::ClearCallFailures();
  }

  static OwnService Own() { return OwnService{oru::string16_t(u"ztr"), oru::string16_t(u"ztr.exe")}; }

  bool Traced(const std::string& part) const {
    const auto texts = m_tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }
  ServiceInfo Info(const char16_t* name) { return ServiceInfo(name, &m_tracer); }

  SteppingClock m_clock;
  win32::ScopedClockOverride m_use;
  oru::test::MemoryTracer m_tracer;
};

TEST_F(NtServiceTest, StartingByTheServicesAnswers) {
  using Script = win32::TestServiceStartScript;
  struct Case {
    const char* name;
    win32::DWORD state;
    Script script;
    bool result;
    int sleeps;
    size_t starts;
    const char* traced;
  };
  const Case cases[] = {
      {"running", win32::SERVICE_RUNNING, {}, true, 0, 0, "Service running"},
      {"accepted, still starting", win32::SERVICE_STOPPED, {0, 0, 5, false}, true, 1, 1, "Service running"},
      {"stopped again", win32::SERVICE_STOPPED, {0, 0, 0, true}, false, 1, 1, "Service stopped while starting"},
      {"1053 once", win32::SERVICE_STOPPED, {1, 1053, 0, false}, true, 2, 1, "Try to start once again"},
      {"refused", win32::SERVICE_STOPPED, {1, 5, 0, false}, false, 0, 0, "Error starting service [svc], err = 5"},
      {"paused", win32::SERVICE_PAUSED, {}, true, 1, 0, "Service running"},
      {"pending forever", win32::SERVICE_START_PENDING, {}, false, 240, 0,
       "Error waiting service state, current state: SERVICE_START_PENDING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win32::ClearTestServices();
    m_clock.sleeps = 0;
    ASSERT_TRUE(win32::AddTestService(u"svc", c.state));
    win32::SetTestServiceStartScript(u"svc", c.script);
    EXPECT_EQ(StartService(Info(u"svc"), {oru::string16_t(u"-a"), oru::string16_t(u"b c")}, Own()), c.result);
    EXPECT_EQ(m_clock.sleeps, c.sleeps);
    EXPECT_TRUE(Traced("Try to start [svc] service"));
    EXPECT_TRUE(Traced(c.traced));
    const auto starts = win32::TestServiceStarts(u"svc");
    ASSERT_EQ(starts.size(), c.starts);
    if (!starts.empty()) {
      EXPECT_EQ(starts[0], (std::vector<std::u16string>{u"-a", u"b c"}));
    }
  }
  EXPECT_FALSE(StartService(Info(u"missing"), {}, Own()));
  EXPECT_TRUE(Traced("Error opening service [missing], err = 1060"));
}

TEST_F(NtServiceTest, StatesAndInstallation) {
  struct Case {
    win32::DWORD state;
    ServiceState expected;
  };
  for (const Case& c : {Case{win32::SERVICE_RUNNING, ServiceState::Running},
                        Case{win32::SERVICE_PAUSED, ServiceState::Stopped},
                        Case{win32::SERVICE_START_PENDING, ServiceState::StartPending},
                        Case{win32::SERVICE_STOP_PENDING, ServiceState::StopPending},
                        Case{win32::SERVICE_CONTINUE_PENDING, ServiceState::Stopped}}) {
    win32::ClearTestServices();
    ASSERT_TRUE(win32::AddTestService(u"svc", c.state));
    EXPECT_EQ(GetServiceState(Info(u"svc")), c.expected);
  }
  EXPECT_EQ(GetServiceState(Info(u"missing")), ServiceState::NotInstalled);
  EXPECT_TRUE(Traced("OpenService failed, err = 1060"));
  EXPECT_TRUE(IsServiceInstalled(Info(u"svc")));
  EXPECT_FALSE(IsServiceInstalled(Info(u"missing")));
  EXPECT_FALSE(Traced("errorCode == 1060L"));
  {
    win32::ScopedCallFailure refused("OpenServiceW", 5);
    EXPECT_FALSE(IsServiceInstalled(Info(u"svc")));
    EXPECT_TRUE(Traced("errorCode == 1060L"));
    EXPECT_EQ(GetServiceState(Info(u"svc")), ServiceState::Error);
  }
  EXPECT_STREQ(ServiceStateName(7), "SERVICE_PAUSED");
  EXPECT_STREQ(ServiceStateName(9), "UNKNOWN");
}

TEST_F(NtServiceTest, CreatingRunsTheQuotedProgram) {
  ServiceInfo info = Info(u"patch");
  info.arguments = oru::string16_t(u"-service");
  info.dependencies = oru::string16_t(u"RpcSs");
  ASSERT_TRUE(CreateService(info));
  char16_t path[1024] = {};
  const win32::DWORD length = win32::GetModuleFileNameW(nullptr, path, 1024);
  // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
  // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  std::u16string expected = u"\"";
  expected.append(path, length);
  expected += u"\" -service";
  EXPECT_EQ(win32::TestServiceBinaryPath(u"patch"), expected);
  EXPECT_EQ(win32::TestServiceDependencies(u"patch"), (std::vector<std::u16string>{u"RpcSs"}));
  EXPECT_EQ(GetServiceState(info), ServiceState::Stopped);
  EXPECT_FALSE(CreateService(info));
  EXPECT_TRUE(Traced("Create service (service = patch) failed: system error = 1073"));
}

TEST_F(NtServiceTest, DependenciesCompareWholeEntries) {
  ASSERT_TRUE(win32::AddTestService(u"svc", win32::SERVICE_STOPPED));
  const ServiceInfo info = Info(u"svc");
  EXPECT_TRUE(ChangeServiceDependencies(info, oru::string16_t(u"Tcpip6"), true));
  EXPECT_TRUE(ChangeServiceDependencies(info, oru::string16_t(u"Tcpip"), true));
  EXPECT_EQ(win32::TestServiceDependencies(u"svc"), (std::vector<std::u16string>{u"Tcpip", u"Tcpip6"}));
  EXPECT_TRUE(ChangeServiceDependencies(info, oru::string16_t(u"TCPIP"), true));  // listed already
  EXPECT_EQ(win32::TestServiceDependencies(u"svc").size(), 2u);
  EXPECT_TRUE(ChangeServiceDependencies(info, oru::string16_t(u"Absent"), false));
  EXPECT_TRUE(ChangeServiceDependencies(info, oru::string16_t(u"Tcpip"), false));
  EXPECT_EQ(win32::TestServiceDependencies(u"svc"), (std::vector<std::u16string>{u"Tcpip6"}));
  win32::ScopedCallFailure refused("ChangeServiceConfigW", 5);
  EXPECT_FALSE(ChangeServiceDependencies(info, oru::string16_t(u"Dhcp"), true));
  EXPECT_TRUE(Traced("Change service dependencies (service = svc) failed: system error = 5"));
}

TEST_F(NtServiceTest, InSafeModeTheOwnServiceStartsAsAProcessWithQuotedParameters) {
  win32::ScopedExecutablePath executable(u"C:\\Program Files\\ZTR\\host.exe");
  win32::SetSystemMetric(win32::SM_CLEANBOOT, 1);
  win32::RegisterProcessProgram(u"ztr.exe", [](win32::ChildProcess&) -> win32::DWORD { return 0; });
  const std::vector<std::u16string> parameters = {u"p 1", u"q\"2", u"", u"tail\\", u"x\\\"y", u"C:\\a b\\", u"-plain"};
  std::vector<oru::string16_t> given;
  for (const auto& p : parameters) given.emplace_back(p.data(), p.size());
  EXPECT_TRUE(StartService(Info(u"ztr"), given, Own()));

  const auto records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::u16string> expected = {u"C:\\Program Files\\ZTR\\ztr.exe", u"-bl"};
  expected.insert(expected.end(), parameters.begin(), parameters.end());
  EXPECT_EQ(win32::SplitCommandLine(records[0].command_line.c_str()), expected);
  EXPECT_EQ(records[0].creation_flags, win32::CREATE_NO_WINDOW);
  EXPECT_TRUE(Traced("Start process \"C:\\Program Files\\ZTR\\ztr.exe\" -bl \"p 1\" \"q\\\"2\""));
  EXPECT_FALSE(Traced("Try to start [")) << "no Service Control Manager call";
  EXPECT_TRUE(win32::TestServiceStarts(u"ztr").empty());

  // Any other service still goes through the manager, and outside safe
  // mode so does the own one.
  ASSERT_TRUE(win32::AddTestService(u"other", win32::SERVICE_RUNNING));
  EXPECT_TRUE(StartService(Info(u"other"), {}, Own()));
  EXPECT_TRUE(Traced("Try to start [other] service"));
  win32::SetSystemMetric(win32::SM_CLEANBOOT, 0);
  EXPECT_FALSE(StartService(Info(u"ztr"), {}, Own()));
  EXPECT_TRUE(Traced("Error opening service [ztr], err = 1060"));
  EXPECT_EQ(win32::ProcessRecords().size(), 1u);
}

TEST_F(NtServiceTest, ASafeModeStartThatFailsIsTraced) {
  win32::ScopedExecutablePath executable(u"C:\\Program Files\\ZTR\\host.exe");
  win32::SetSystemMetric(win32::SM_CLEANBOOT, 1);
  EXPECT_FALSE(StartService(Info(u"ztr"), {oru::string16_t(u"-x")}, Own()));
  EXPECT_TRUE(Traced("Can't start process: \"C:\\Program Files\\ZTR\\ztr.exe\" -bl -x , code: 2"));
  {
    win32::ScopedCallFailure unreadable("GetModuleFileNameW", 5);
    EXPECT_THROW(StartServiceProcess(Info(u"ztr"), {}, Own()), oru::CheckResultFailedException);
    EXPECT_FALSE(StartService(Info(u"ztr"), {}, Own()));
  }
  EXPECT_TRUE(win32::ProcessRecords().empty());
}

}  // namespace
}  // namespace nt_service
