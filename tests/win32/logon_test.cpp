#include "win32/security/logon.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/identity_fixture.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using test::IdentityFixture;

class LogonTest : public IdentityFixture {
 protected:
  LogonTest() {
    SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
    SetModelComputerName(u"WORKBENCH");
  }
};

TEST_F(LogonTest, TheEmptyTableRefusesEveryLogon) {
  HANDLE token = nullptr;
  EXPECT_FALSE(LogonUserW(u"root", u"", u"", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), 1326u);
  EXPECT_EQ(token, nullptr);
}

TEST_F(LogonTest, AccountsLogOnWithTheirPasswordOnly) {
  AddTestAccount(u"alice", u"", u"s3cret!", User(u"alice", 1500));
  const struct {
    const char16_t* user;
    const char16_t* domain;
    const char16_t* password;
    bool succeeds;
  } cases[] = {
      {u"alice", u"", u"s3cret!", true},       {u"ALICE", u".", u"s3cret!", true},
      {u"alice", u"workbench", u"s3cret!", true}, {u"alice", u"", u"s3cret", false},
      {u"alice", u"", u"S3CRET!", false},      {u"alice", u"ELSEWHERE", u"s3cret!", false},
      {u"bob", u"", u"s3cret!", false},
  };
  for (const auto& c : cases) {
    HANDLE token = nullptr;
    const BOOL ok = LogonUserW(c.user, c.domain, c.password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token);
    EXPECT_EQ(ok != kFalse, c.succeeds);
    if (ok) {
      EXPECT_EQ(UserOf(token), "S-1-5-21-7-8-9-1500");
      CloseHandle(token);
    } else {
      EXPECT_EQ(GetLastError(), 1326u);
    }
  }
  HANDLE token = nullptr;
  EXPECT_FALSE(LogonUserW(u"alice", u"", u"s3cret!", 42, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(LogonTest, AccountsKeepASaltedDigestNeverThePassword) {
  AddTestAccount(u"alice", u"", u"hunter2", User(u"alice", 1500));
  AddTestAccount(u"bob", u"", u"hunter2", User(u"bob", 1501));
  const auto accounts = detail::Accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].salt.size(), 16u);
  EXPECT_EQ(accounts[0].digest.size(), 32u);
  EXPECT_NE(accounts[0].salt, accounts[1].salt);
  EXPECT_NE(accounts[0].digest, accounts[1].digest);  // same password, other salt
  const std::u16string password = u"hunter2";
  const std::string bytes(reinterpret_cast<const char*>(password.data()), password.size() * 2);
  const std::string digest(accounts[0].digest.begin(), accounts[0].digest.end());
  EXPECT_EQ(digest.find(bytes), std::string::npos);
}

TEST_F(LogonTest, TheCallLogNamesTheUserNeverThePassword) {
  AddTestAccount(u"alice", u"", u"hunter2", User(u"alice", 1500));
  ScopedCallLog log;
  HANDLE token = nullptr;
  EXPECT_FALSE(LogonUserW(u"alice", u"", u"wrong-hunter2", LOGON32_LOGON_INTERACTIVE, 0, &token));
  ASSERT_TRUE(LogonUserW(u"alice", u"", u"hunter2", LOGON32_LOGON_INTERACTIVE, 0, &token));
  CloseHandle(token);
  EXPECT_EQ(log.Count("LogonUserW"), 2u);
  EXPECT_EQ(log.Entries()[0], "LogonUserW alice\\");
  for (const std::string& e : log.Entries()) EXPECT_EQ(e.find("hunter2"), std::string::npos) << e;
}

TEST_F(LogonTest, ProfilesAreUnloadedBeforeTheirTokenCloses) {
  AddTestAccount(u"alice", u"", u"pw", User(u"alice", 1500));
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(u"alice", u"", u"pw", LOGON32_LOGON_INTERACTIVE, 0, &token));
  char16_t name[] = u"alice";
  PROFILEINFOW info{};
  info.dwSize = 32;  // a 32-bit layout's size
  info.lpUserName = name;
  EXPECT_FALSE(LoadUserProfileW(token, &info));
  EXPECT_EQ(GetLastError(), 87u);
  info.dwSize = sizeof(PROFILEINFOW);
  EXPECT_EQ(sizeof(PROFILEINFOW), 56u);

  ScopedCallLog log;
  ASSERT_TRUE(LoadUserProfileW(token, &info));
  ASSERT_NE(info.hProfile, nullptr);
  EXPECT_FALSE(UnloadUserProfile(token, token));  // not a profile
  EXPECT_EQ(GetLastError(), 87u);
  ASSERT_TRUE(UnloadUserProfile(token, info.hProfile));
  EXPECT_FALSE(CloseHandle(info.hProfile));  // released with the unload
  CloseHandle(token);
  const std::vector<std::string> expected = {"LoadUserProfileW alice", "UnloadUserProfile", "UnloadUserProfile",
                                             "CloseHandle token"};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(LogonTest, ProfileLoadsFailOnDemand) {
  AddTestAccount(u"alice", u"", u"pw", User(u"alice", 1500));
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(u"alice", u"", u"pw", LOGON32_LOGON_INTERACTIVE, 0, &token));
  char16_t name[] = u"alice";
  PROFILEINFOW info{sizeof(PROFILEINFOW), 0, name, nullptr, nullptr, nullptr, nullptr, nullptr};
  ScopedCallFailure failure("LoadUserProfileW", 1450);
  EXPECT_FALSE(LoadUserProfileW(token, &info));
  EXPECT_EQ(GetLastError(), 1450u);
  EXPECT_EQ(info.hProfile, nullptr);
  CloseHandle(token);
}

}  // namespace
}  // namespace win32
