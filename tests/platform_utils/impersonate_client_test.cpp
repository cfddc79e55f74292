#include "platform_utils/impersonate_client.h"

#include <gtest/gtest.h>

#include "doubles/identity_fixture.h"
#include "platform_utils/acl_builder.h"
#include "runtime/exception.h"
#include "win32/security/rpc_context.h"
#include "win32/system/call_faults.h"

namespace halcor_common::system_api_utils {
namespace {

using namespace win32;

class ImpersonateClientTest : public test::IdentityFixture {
 protected:
  ImpersonateClientTest() {
    acl_builder::detail::ResetComputerAccountSidCacheForTesting();
    SetModelComputerName(u"WORKBENCH");
    SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
    SetProcessIdentity(MakeLocalSystemIdentity());
  }
  ~ImpersonateClientTest() override { acl_builder::detail::ResetComputerAccountSidCacheForTesting(); }

  static UserToken Holder(const Identity& identity) { return UserToken(TokenOf(identity, 91)); }
};

TEST_F(ImpersonateClientTest, RpcClientProcessId) {
  DWORD pid = 0;
  EXPECT_EQ(GetRpcClientProcessId(&pid), 0);
  EXPECT_EQ(pid, GetCurrentProcessId());
  {
    ScopedRpcCallContext call(4321);
    EXPECT_EQ(GetRpcClientProcessId(&pid), 0);
    EXPECT_EQ(pid, 4321u);
  }
  pid = 7;
  InjectCallFailure("RpcServerInqCallAttributesW", 1717, 1);
  EXPECT_EQ(GetRpcClientProcessId(&pid), 1717);
  EXPECT_EQ(pid, 7u);
}

TEST_F(ImpersonateClientTest, ClientProcessToken) {
  UserToken own = GetClientProcessToken();
  EXPECT_EQ(UserOf(own.token()), "S-1-5-18");  // outside a call: the service itself

  AddProcess(4321, User(u"ui", 1600), u"\\Device\\HarddiskVolume1\\ui.exe");
  {
    ScopedRpcCallContext call(4321);
    UserToken client = GetClientProcessToken();
    EXPECT_EQ(UserOf(client.token()), "S-1-5-21-7-8-9-1600");
  }
  {
    ScopedRpcCallContext call(9999);
    try {
      GetClientProcessToken();
      FAIL();
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), 15u);
      EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
    }
  }
  InjectCallFailure("RpcServerInqCallAttributesW", 1717, 1);
  try {
    GetClientProcessToken();
    FAIL();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 14u);
    EXPECT_EQ(e.message(), u"system result code: 1717");
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x800706B5));
  }
}

TEST_F(ImpersonateClientTest, IsThreadImpersonating) {
  EXPECT_FALSE(IsThreadImpersonating());
  UserToken u = Holder(User(u"u", 1500));
  ASSERT_TRUE(ImpersonateLoggedOnUser(u.token()));
  EXPECT_TRUE(IsThreadImpersonating());
  InjectCallFailure("OpenThreadToken", 5, 1);
  try {
    IsThreadImpersonating();
    FAIL();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 29u);
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000045));
  }
}

TEST_F(ImpersonateClientTest, ImpersonateClientHandsOutTheGuardThatEndsIt) {
  UserToken u = Holder(User(u"u", 1500));
  {
    ImpersonationGuardPtr guard = ImpersonateClient(u);
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(sizeof(ImpersonationGuard), 1u);
    EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1500");
  }
  EXPECT_EQ(ThreadUser(), "(none)");
}

TEST_F(ImpersonateClientTest, AFailedImpersonationThrowsAndHandsOutNoGuard) {
  UserToken u = Holder(User(u"u", 1500));
  InjectCallFailure("ImpersonateLoggedOnUser", 1346, 1);
  ImpersonationGuardPtr guard;
  try {
    guard = ImpersonateClient(u);
    FAIL();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80070542));
  }
  EXPECT_EQ(guard, nullptr);
  EXPECT_EQ(ThreadUser(), "(none)");
  UserToken empty;
  EXPECT_THROW(ImpersonateClient(empty), oru::CheckResultFailedException);
}

TEST_F(ImpersonateClientTest, PrivilegedTokens) {
  const SidBytes admins = MakeSid(SECURITY_NT_AUTHORITY, {32, 544});
  Identity enabled_admin = User(u"a", 1500);
  enabled_admin.groups.push_back({admins, kGroupEnabled});
  Identity disabled_admin = User(u"d", 1501);
  disabled_admin.groups.push_back({admins, SE_GROUP_MANDATORY});
  Identity local_service = User(u"ls", 1502);
  local_service.user = MakeSid(SECURITY_NT_AUTHORITY, {19});
  Identity local_admin = User(u"Administrator", 500);
  Identity deny_only_user = MakeLocalSystemIdentity();
  deny_only_user.groups.clear();
  deny_only_user.groups.push_back({MakeSid(SECURITY_NT_AUTHORITY, {11}), kGroupEnabled});

  const struct {
    const char* name;
    Identity identity;
    bool privileged;
  } cases[] = {
      {"local system", MakeLocalSystemIdentity(), true},
      {"local service", local_service, true},
      {"local administrator", local_admin, true},
      {"enabled administrators", enabled_admin, true},
      {"plain user", User(u"p", 1503), false},
      {"deny-only administrators", User(u"f", 1504, true), false},
      {"disabled administrators", disabled_admin, false},
  };
  for (const auto& c : cases) {
    UserToken token = Holder(c.identity);
    EXPECT_EQ(IsPrivilegedToken(token), c.privileged) << c.name;
  }
  EXPECT_FALSE(IsPrivilegedToken(UserToken()));
  UserToken system = Holder(MakeLocalSystemIdentity());
  InjectCallFailure("GetTokenInformation", 5, 1);
  EXPECT_FALSE(IsPrivilegedToken(system));
}

}  // namespace
}  // namespace halcor_common::system_api_utils
