#include "platform_utils/user_token.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "doubles/identity_fixture.h"
#include "module_tracer_scope.h"
#include "runtime/object_impl.h"
#include "win32/security/logon.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace win32 {
namespace {

class UserTokenTest : public test::IdentityFixture {
 protected:
  UserTokenTest() { SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9})); }

  // A logged-on token of a test account with its profile loaded.
  static UserToken LoggedOnWithProfile(const char16_t* user, DWORD rid) {
    AddTestAccount(user, u"", u"pw", User(user, rid));
    HANDLE token = nullptr;
    EXPECT_TRUE(LogonUserW(user, u"", u"pw", LOGON32_LOGON_INTERACTIVE, 0, &token));
    std::u16string name(user);
    PROFILEINFOW info{sizeof(PROFILEINFOW), 0, name.data(), nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_TRUE(LoadUserProfileW(token, &info));
    return UserToken(token, info.hProfile);
  }
};

TEST_F(UserTokenTest, OpenCurrentThreadToken) {
  UserToken token;
  EXPECT_EQ(token.OpenCurrentThreadToken(), static_cast<oru::result_t>(0x8000004C));
  EXPECT_FALSE(token);
  HANDLE u = TokenOf(User(u"u", 1500));
  ASSERT_TRUE(ImpersonateLoggedOnUser(u));
  ASSERT_EQ(token.OpenCurrentThreadToken(), 0);
  EXPECT_EQ(UserOf(token.token()), "S-1-5-21-7-8-9-1500");
  InjectCallFailure("OpenThreadToken", 5, 1);
  EXPECT_EQ(token.OpenCurrentThreadToken(), static_cast<oru::result_t>(0x80000045));
  EXPECT_TRUE(token);  // kept on failure
  CloseHandle(u);
}

TEST_F(UserTokenTest, TheProfileIsUnloadedBeforeTheTokenCloses) {
  ScopedCallLog log;
  {
    UserToken token = LoggedOnWithProfile(u"alice", 1500);
    log.Clear();
  }
  const std::vector<std::string> expected = {"UnloadUserProfile", "CloseHandle token"};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(UserTokenTest, UnloadProfileForgetsTheProfile) {
  UserToken empty;
  EXPECT_EQ(empty.UnloadProfile(), 0);
  UserToken token = LoggedOnWithProfile(u"alice", 1500);
  ScopedCallLog log;
  InjectCallFailure("UnloadUserProfile", 5, 1);
  EXPECT_EQ(token.UnloadProfile(), static_cast<oru::result_t>(0x80000045));
  EXPECT_EQ(token.profile(), nullptr);
  EXPECT_EQ(token.UnloadProfile(), 0);
  EXPECT_EQ(log.Count("UnloadUserProfile"), 1u);
}

TEST_F(UserTokenTest, MoveAssignmentReleasesTheTargetFirst) {
  UserToken target = LoggedOnWithProfile(u"alice", 1500);
  UserToken source = LoggedOnWithProfile(u"bob", 1501);
  const HANDLE source_token = source.token();
  const HANDLE source_profile = source.profile();
  ScopedCallLog log;
  target = std::move(source);
  const std::vector<std::string> expected = {"UnloadUserProfile", "CloseHandle token"};
  EXPECT_EQ(log.Entries(), expected);
  EXPECT_EQ(target.token(), source_token);
  EXPECT_EQ(target.profile(), source_profile);
  EXPECT_FALSE(source);
  EXPECT_EQ(source.profile(), nullptr);
  EXPECT_EQ(UserOf(target.token()), "S-1-5-21-7-8-9-1501");
}

TEST_F(UserTokenTest, RevertToSelfChecked) {
  EXPECT_EQ(RevertToSelfChecked(), 0);
  InjectCallFailure("RevertToSelf", 1346, 1);
  EXPECT_EQ(RevertToSelfChecked(), static_cast<oru::result_t>(0x80070542));
}

TEST_F(UserTokenTest, ScopedRevertToSelfOnAPlainThreadDoesNothing) {
  ScopedCallLog log;
  {
    ScopedRevertToSelf scope;
    EXPECT_FALSE(scope.reverted());
    EXPECT_EQ(ThreadUser(), "(none)");
  }
  EXPECT_EQ(ThreadUser(), "(none)");
  EXPECT_EQ(log.Count("CloseHandle token"), 0u);
}

TEST_F(UserTokenTest, ScopedRevertToSelfRestoresTheImpersonation) {
  HANDLE u = TokenOf(User(u"u", 1500));
  ASSERT_TRUE(ImpersonateLoggedOnUser(u));
  {
    ScopedRevertToSelf scope;
    EXPECT_TRUE(scope.reverted());
    EXPECT_EQ(ThreadUser(), "(none)");  // the process identity
  }
  EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1500");
  CloseHandle(u);
}

TEST_F(UserTokenTest, AFailedStepBackLeavesTheThreadAsItWas) {
  HANDLE u = TokenOf(User(u"u", 1500));
  ASSERT_TRUE(ImpersonateLoggedOnUser(u));
  ScopedCallLog log;
  {
    InjectCallFailure("RevertToSelf", 5, 1);
    ScopedRevertToSelf scope;
    EXPECT_FALSE(scope.reverted());
    EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1500");
  }
  EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1500");
  EXPECT_EQ(log.Count("CloseHandle token"), 3u);  // the saved token and the two ThreadUser reads
  CloseHandle(u);
}

// Writes every committed line to stderr, where a death test reads it.
class StderrTracer : public oru::UncountedObjectImpl<oru::ITracer> {
 public:
  oru::result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) override {
    if (*buffer == nullptr) m_level = level;
    m_text.resize(size > m_text.size() ? size : m_text.size());
    *buffer = m_text.data();
    return 0;
  }
  oru::result_t Commit(char* buffer, uint32_t length) override {
    std::fprintf(stderr, "[%u] %.*s\n", m_level, static_cast<int>(length), buffer);
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  uint32_t m_level = 0;
  std::vector<char> m_text;
};

TEST_F(UserTokenTest, AFailedReImpersonationEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StderrTracer tracer;
        oru::test::ScopedModuleTracer module_tracer(&tracer);
        HANDLE u = TokenOf(User(u"u", 1500));
        ImpersonateLoggedOnUser(u);
        ScopedRevertToSelf scope;
        InjectCallFailure("ImpersonateLoggedOnUser", 5, 1);
      },
      "\\[300\\] ScopedRevertToSelf: impersonating again failed, error 5");
}

}  // namespace
}  // namespace win32
