#include "platform_utils/process_info.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/identity_fixture.h"
#include "doubles/memory_tracer.h"
#include "win32/system/call_faults.h"

namespace halcor_common::system_api_utils {
namespace {

using namespace win32;
using oru::test::MemoryTracer;

class ProcessInfoTest : public test::IdentityFixture {
 protected:
  ProcessInfoTest() {
    SetModelComputerName(u"WORKBENCH");
    SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  }

  std::string OnlyLine() const {
    const auto lines = tracer.Lines();
    if (lines.size() != 1 || lines[0].level != 300) return "(not one level-300 line)";
    return lines[0].text;
  }

  MemoryTracer tracer;
};

TEST_F(ProcessInfoTest, AnUnknownPidGivesTheOpenErrorAndATrace) {
  oru::string16_t name(u"untouched");
  EXPECT_EQ(GetUserNameByPid(0x7FFFFFF0, name, &tracer), 87u);
  EXPECT_EQ(name, u"untouched");
  const std::string line = OnlyLine();
  EXPECT_NE(line.find("process_info:57(false),(bool) failed: result = false"), std::string::npos) << line;
  EXPECT_NE(line.find("-2147483578: failed open process handle for pid: 2147483632"), std::string::npos) << line;

  tracer.ClearRecords();
  oru::string16_t path(u"untouched");
  EXPECT_EQ(GetApplicationPathByPid(0x7FFFFFF0, path, &tracer), 87u);
  EXPECT_EQ(path, u"untouched");
  EXPECT_NE(OnlyLine().find("process_info:107(false)"), std::string::npos);
}

TEST_F(ProcessInfoTest, TheCurrentProcessIsNamedDomainBackslashName) {
  SetProcessIdentity(User(u"svc", 1001));
  oru::string16_t name;
  ASSERT_EQ(GetUserNameByPid(GetCurrentProcessId(), name, &tracer), 0u);
  EXPECT_EQ(name, u"WORKBENCH\\svc");
  SetProcessIdentity(MakeLocalSystemIdentity());
  ASSERT_EQ(GetUserNameByPid(GetCurrentProcessId(), name, &tracer), 0u);
  EXPECT_EQ(name, u"NT AUTHORITY\\SYSTEM");
  EXPECT_TRUE(tracer.Lines().empty());
}

TEST_F(ProcessInfoTest, EachFailedStepIsTracedWithItsLine) {
  const struct {
    const char* call;
    const char* text;
  } steps[] = {
      {"OpenProcessToken", "process_info:61(false),(bool) failed: result = false -2147483579: failed open token process for pid: "},
      {"GetTokenInformation", "process_info:68(false),(bool) failed: result = false -2147483579: failed get user info for process token pid: "},
      {"LookupAccountSidW", "process_info:80(false),(bool) failed: result = false -2147483579: failed get user name and domain for process token pid: "},
  };
  for (const auto& step : steps) {
    tracer.ClearRecords();
    ScopedCallFailure failure(step.call, 5, 1);
    oru::string16_t name(u"untouched");
    EXPECT_EQ(GetUserNameByPid(GetCurrentProcessId(), name, &tracer), 5u) << step.call;
    EXPECT_EQ(name, u"untouched");
    EXPECT_NE(OnlyLine().find(step.text + std::to_string(GetCurrentProcessId())), std::string::npos) << OnlyLine();
  }
}

TEST_F(ProcessInfoTest, ApplicationPathsAreInDeviceForm) {
  AddProcess(4321, User(u"ui", 1600), u"\\Device\\HarddiskVolume3\\Program Files\\App\\ui.exe");
  oru::string16_t path;
  ASSERT_EQ(GetApplicationPathByPid(4321, path, &tracer), 0u);
  EXPECT_EQ(path, u"\\Device\\HarddiskVolume3\\Program Files\\App\\ui.exe");

  ScopedCallFailure failure("K32GetProcessImageFileNameW", 5, 1);
  EXPECT_EQ(GetApplicationPathByPid(4321, path, &tracer), 5u);
  EXPECT_NE(OnlyLine().find("process_info:110(false),(bool) failed: result = false -2147483579: failed get process image path for pid: 4321"),
            std::string::npos);
}

}  // namespace
}  // namespace halcor_common::system_api_utils
