#include "security/secure_desktop_host_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "doubles/secure_desktop_fixture.h"
#include "win32/system/call_faults.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace halcor_common::secure_desktop::test {
namespace {

class SecureDesktopHostProcessTest : public SecureDesktopFixture {
 protected:
  // One confirmation from session 2.
  oru::result_t Confirm() {
    ImpersonateSession(2);
    uint32_t verdict = 0;
    const oru::result_t rc = Request(2, &verdict);
    win32::RevertToSelf();
    return rc;
  }
};

TEST_F(SecureDesktopHostProcessTest, WhereTheChildPolicyIsUnavailableThePlainRecordIsUsed) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    bool remote;
  } cases[] = {
      {"build 15062", [] { win32::SetSystemVersion([] {
                             win32::OSVERSIONINFOEXW v = win32::GetSystemVersionRecord();
                             v.dwBuildNumber = 15062;
                             return v;
                           }()); },
       false},
      {"unreadable version", [] { win32::InjectCallFailure("RtlGetVersion", 0xC0000001, win32::kFailEveryCall); },
       false},
      {"remote session", [] { win32::SetSystemMetric(0x43, 1); }, true},
  };
  for (const auto& c : cases) {
    win32::ResetSystemFacts();
    win32::ClearCallFailures();
    sysinfo::detail::ResetCachesForTesting();
    win32::ResetProcessTable();
    hosts->Register();
    win32::SetEnvironmentBlockStrings(HostScript(1, 0));
    c.arrange();
    ASSERT_EQ(Confirm(), 0) << c.what;
    const win32::ProcessRecord host = win32::ProcessRecords().at(0);
    EXPECT_EQ(host.startup, win32::StartupKind::Plain) << c.what;
    EXPECT_EQ(host.creation_flags, 0x404u) << c.what;
    EXPECT_FALSE(host.child_process_policy.has_value()) << c.what;
    EXPECT_EQ(host.session, 2u) << c.what;
    const win32::SidBytes expected =
        c.remote ? win32::MakeLocalUserIdentity(u"alice", 1001).user : win32::GetProcessIdentity().user;
    EXPECT_EQ(host.user, expected) << c.what << ": a remote host runs on the user's own token";
  }
  win32::ClearCallFailures();
}

TEST_F(SecureDesktopHostProcessTest, AFailedAnnouncementStillStartsTheHost) {
  extension.created_result = R(0x80000045);
  EXPECT_EQ(Confirm(), 0);
  ASSERT_EQ(Starts(), 1u);
  EXPECT_TRUE(win32::ProcessRecords().at(0).resumed);
  EXPECT_EQ(hosts->RegistryCalls().at(0), "Register 0");
}

TEST_F(SecureDesktopHostProcessTest, AFailedWindowsCallNamesItsExpression) {
  const struct {
    const char* call;
    const char* expression;
  } cases[] = {
      {"CreateRestrictedToken", "CreateRestrictedToken(currentProcessToken, 0x1, 0, 0, 0, 0, 0, 0, &restrictedToken)"},
      {"SetTokenInformation",
       "SetTokenInformation(restrictedToken, TokenSessionId, &userSessionId, sizeof(userSessionId))"},
      {"CreateEnvironmentBlock", "::CreateEnvironmentBlock(&pEnv, currentProcessToken, 0)"},
      {"UpdateProcThreadAttribute",
       "UpdateProcThreadAttribute( si.lpAttributeList, 0, attribute, &childProcessPolicy, sizeof(childProcessPolicy), 0, 0)"},
  };
  for (const auto& c : cases) {
    tracer.ClearRecords();
    win32::ScopedCallFailure failure(c.call, 5);
    EXPECT_EQ(Confirm(), oru::windows::ResultFromWin32Error(5)) << c.call;
    EXPECT_TRUE(Traced(std::string("System error: 0x00000005. ")));
    EXPECT_TRUE(Traced(std::string("Expression: '") + c.expression + "'")) << c.call;
  }
  EXPECT_EQ(Starts(), 0u);
  {
    win32::ScopedCallFailure failure("CreateProcessAsUserW", 233);
    EXPECT_EQ(Confirm(), oru::windows::ResultFromWin32Error(233));
    EXPECT_TRUE(Traced("system result code: 233"));
  }
  win32::ScopedCallFailure failure("ResumeThread", 5);
  EXPECT_EQ(Confirm(), oru::windows::ResultFromWin32Error(5));
  ASSERT_EQ(Starts(), 1u);
  EXPECT_TRUE(win32::ProcessRecords().at(0).terminated) << "a host that cannot run is not left behind its gate";
}

TEST_F(SecureDesktopHostProcessTest, WithoutTheProductExtensionNoManagerIsMade) {
  locator.Provide(ISecureDesktopProductExtension::iid, nullptr);
  oru::objptr_t<oru::IObjectFactory> factory;
  ASSERT_EQ(module_entry::GetModuleObjectFactory(&locator, kSecureDesktopSessionsManagerClassId, factory.put()), 0);
  oru::objptr_t<ISecureDesktopSessionManager> other;
  EXPECT_EQ(factory->CreateInstance(&locator, ISecureDesktopSessionManager::iid, other.put_void()), R(0x80000001));
  locator.Provide(ISecureDesktopProductExtension::iid, &extension);
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
