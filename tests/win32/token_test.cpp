/*
 * Tests access tokens: opening them for a process, thread or session, querying them, impersonating
 * with them and adjusting their privileges. Identities, processes and sessions are set up through
 * the fixture, and users are compared by their SIDs in text form. Rights belong to the handle, so
 * what a token answers depends on how it was opened. Errors are written as Windows numbers, such
 * as 5 for access denied, 6 for an invalid handle and 122 for a buffer that is too small.
 */
#include "win32/security/token.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "doubles/identity_fixture.h"
#include "win32/processes/handles.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using test::IdentityFixture;

class TokenTest : public IdentityFixture {
 protected:
  // Fixes the domain part of the SIDs, so that user 1001 is S-1-5-21-7-8-9-1001 on any machine. It
  // runs ahead of each test body, hence before a test names its first user.
  TokenTest() { SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9})); }
};

TEST_F(TokenTest, TokenUserReportsItsSizeThenTheSid) {
  SetProcessIdentity(User(u"svc", 1001));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token));
  DWORD needed = 0;
  // The usual two steps: a call without a buffer fails but reports the size, and a second call
  // fills a buffer of that size.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), 122u);
  // A SID takes 8 bytes and 4 more for each sub-authority. Here these are 21, 7, 8, 9 and 1001, so
  // 8 + 5 * 4 = 28.
  EXPECT_EQ(needed, sizeof(TOKEN_USER) + 28);
  // Words of 64 bits give the alignment that the pointer in TOKEN_USER needs, and the + 1 makes up
  // for the division rounding down: 44 bytes need 6 words, not 5.
  std::vector<uint64_t> buffer(needed / 8 + 1);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  EXPECT_EQ(SidToString(user->User.Sid), "S-1-5-21-7-8-9-1001");
  EXPECT_EQ(user->User.Attributes, 0u);
  EXPECT_TRUE(CloseHandle(token));
}

TEST_F(TokenTest, GroupsAndPrivilegesListTheUserFirst) {
  Identity id = User(u"svc", 1001, true);
  SetProcessIdentity(id);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenGroupsAndPrivileges, nullptr, 0, &needed));
  std::vector<uint64_t> buffer(needed / 8 + 1);
  ASSERT_TRUE(GetTokenInformation(token, TokenGroupsAndPrivileges, buffer.data(), needed, &needed));
  const auto* info = reinterpret_cast<const TOKEN_GROUPS_AND_PRIVILEGES*>(buffer.data());
  // The user takes entry 0, so group i of the identity is found at i + 1 below.
  ASSERT_EQ(info->SidCount, 1 + id.groups.size());
  EXPECT_EQ(SidToString(info->Sids[0].Sid), "S-1-5-21-7-8-9-1001");
  for (size_t i = 0; i < id.groups.size(); ++i) {
    EXPECT_EQ(SidToString(info->Sids[i + 1].Sid), SidToString(id.groups[i].sid));
    EXPECT_EQ(info->Sids[i + 1].Attributes, id.groups[i].attributes);
  }
  ASSERT_EQ(info->PrivilegeCount, id.privileges.size());
  EXPECT_EQ(info->Privileges[0].Luid.LowPart, id.privileges[0].luid.LowPart);
  // The privilege array must end within the size reported, or a caller who allocated just that
  // much would read past the buffer.
  const BYTE* end = reinterpret_cast<const BYTE*>(buffer.data()) + needed;
  EXPECT_LE(reinterpret_cast<const BYTE*>(info->Privileges + info->PrivilegeCount), end);
  CloseHandle(token);
}

TEST_F(TokenTest, QueriesNeedQueryAccess) {
  HANDLE token = nullptr;
  // This right is enough to open the token, but neither to query it nor to impersonate with it.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
  alignas(8) BYTE buffer[256];
  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_FALSE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(token);
  // Once closed, the same value is an invalid handle, which must be told apart from a handle
  // without the right.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), 6u);
}

TEST_F(TokenTest, ImpersonationIsTheCallingThreadsOnly) {
  // Impersonation must not touch the Unix user: both ids are noted here and compared while it is
  // on.
  const uid_t uid = getuid();
  const uid_t euid = geteuid();
  HANDLE token = TokenOf(User(u"u", 1500));
  EXPECT_EQ(ThreadUser(), "(none)");
  HANDLE none = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &none));
  // The thread has no token of its own, and the call does not fall back to that of the process.
  EXPECT_EQ(GetLastError(), 1008u);

  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1500");
  std::string other;
  // The join comes before the string is read, so the other thread has finished writing it.
  std::thread([&] { other = ThreadUser(); }).join();
  EXPECT_EQ(other, "(none)");
  EXPECT_NE(ProcessUser(), "S-1-5-21-7-8-9-1500");
  EXPECT_EQ(getuid(), uid);
  EXPECT_EQ(geteuid(), euid);

  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(ThreadUser(), "(none)");
  EXPECT_TRUE(RevertToSelf());  // no impersonation: still fine
  CloseHandle(token);

  // On Windows -1 and -2 are the pseudo handles of the current process and thread; -3 is neither.
  HANDLE fake = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3));
  EXPECT_FALSE(OpenThreadToken(fake, TOKEN_QUERY, kTrue, &none));
  EXPECT_EQ(GetLastError(), 6u);
}

TEST_F(TokenTest, ProcessesByPid) {
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, kFalse, 0x7FFFFFF0), nullptr);
  // An id that belongs to no process counts as an invalid parameter.
  EXPECT_EQ(GetLastError(), 87u);

  AddProcess(4242, User(u"ui", 1600), u"\\Device\\HarddiskVolume3\\app\\ui.exe");
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, kFalse, 4242);
  ASSERT_NE(process, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
  EXPECT_EQ(UserOf(token), "S-1-5-21-7-8-9-1600");
  char16_t path[260];
  const DWORD n = K32GetProcessImageFileNameW(process, path, 260);
  // The length returned bounds the string, so the check covers it as well as the text.
  EXPECT_EQ(std::u16string(path, n), u"\\Device\\HarddiskVolume3\\app\\ui.exe");
  // A path that does not fit gives 0 and an error, not a shortened path.
  EXPECT_EQ(K32GetProcessImageFileNameW(process, path, 5), 0u);
  EXPECT_EQ(GetLastError(), 122u);
  CloseHandle(token);
  CloseHandle(process);

  // Opening with this right alone succeeds; the missing query right shows only when the token is
  // asked for.
  HANDLE limited = OpenProcess(0x1 /* terminate */, kFalse, 4242);
  ASSERT_NE(limited, nullptr);
  EXPECT_FALSE(OpenProcessToken(limited, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(limited);

  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, kFalse, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  const DWORD m = K32GetProcessImageFileNameW(self, path, 260);
  // With position 0 rfind can match only at the very start, so this tests the prefix. The rest
  // depends on where the test program lies.
  EXPECT_EQ(std::u16string(path, m).rfind(u"\\Device\\", 0), 0u);
  CloseHandle(self);
}

TEST_F(TokenTest, SessionTokens) {
  HANDLE token = nullptr;
  // Three states in turn: an unknown session gives 2, a known one without a user gives 1008, and
  // adding the same number again with a user replaces that entry.
  EXPECT_FALSE(WTSQueryUserToken(9, &token));
  EXPECT_EQ(GetLastError(), 2u);
  AddSession(9, std::nullopt);
  EXPECT_FALSE(WTSQueryUserToken(9, &token));
  EXPECT_EQ(GetLastError(), 1008u);
  AddSession(9, User(u"s", 1700));
  ASSERT_TRUE(WTSQueryUserToken(9, &token));
  EXPECT_EQ(UserOf(token), "S-1-5-21-7-8-9-1700");
  CloseHandle(token);
}

DWORD SessionOf(HANDLE token) {
  // This value stands for a failed query, since 0 is a real answer: the process token carries it.
  DWORD session = 0xFFFFFFFF;
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenSessionId, &session, sizeof session, &needed)) return 0xFFFFFFFF;
  return session;
}

TEST_F(TokenTest, ASessionUsersTokenCarriesItsSessionTheProcessTokenZero) {
  AddSession(3, User(u"s", 1700));
  HANDLE user = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(3, &user));
  EXPECT_EQ(SessionOf(user), 3u);
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process));
  EXPECT_EQ(SessionOf(process), 0u);
  DWORD needed = 0;
  DWORD session = 0;
  // Two bytes cannot hold the DWORD, so nothing but the size needed is expected back.
  EXPECT_FALSE(GetTokenInformation(user, TokenSessionId, &session, 2, &needed));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(needed, sizeof(DWORD));

  // The impersonating thread's token is a copy that keeps the session.
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  HANDLE thread = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &thread));
  EXPECT_EQ(SessionOf(thread), 3u);
  RevertToSelf();
  CloseHandle(thread);
  CloseHandle(process);
  CloseHandle(user);
}

TEST_F(TokenTest, Privileges) {
  LUID luid{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &luid));
  EXPECT_EQ(luid.LowPart, 19u);
  // The failed look-up must leave luid alone: the value 19 found above is used again for the
  // change below.
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeMadeUpPrivilege", &luid));
  EXPECT_EQ(GetLastError(), 1313u);

  SetProcessIdentity(User(u"svc", 1001));  // holds SeShutdownPrivilege disabled, no SeDebugPrivilege
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES change{1, {{luid, SE_PRIVILEGE_ENABLED}}};
  // A marker other than 0: full success has to write 0 itself, because callers can tell it from
  // partial success only by the last error.
  SetLastError(99);
  ASSERT_TRUE(AdjustTokenPrivileges(token, kFalse, &change, sizeof change, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 0u);
  bool enabled = false;
  // The change was made through a token handle, yet it must show in the process identity itself.
  for (const IdentityPrivilege& p : GetProcessIdentity().privileges) {
    if (p.luid.LowPart == 19) enabled = (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  EXPECT_TRUE(enabled);

  // Only the LUID is exchanged; the count of 1 and the enabled attribute stay from the first
  // change.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &change.Privileges[0].Luid));
  // The call returns true although the identity does not hold this privilege. Error 1300 alone
  // says that not all were assigned.
  EXPECT_TRUE(AdjustTokenPrivileges(token, kFalse, &change, sizeof change, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 1300u);
  CloseHandle(token);

  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_FALSE(AdjustTokenPrivileges(token, kFalse, &change, sizeof change, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(token);
}

TEST_F(TokenTest, CallsFailOnDemand) {
  const char* calls[] = {"OpenProcessToken", "OpenThreadToken", "WTSQueryUserToken", "ImpersonateLoggedOnUser",
                         "RevertToSelf",     "OpenProcess"};
  // Made before the first failure is set up, so that none of them can hit its making.
  HANDLE session_token = TokenOf(User(u"u", 1500));
  for (const char* call : calls) {
    ScopedCallFailure failure(call, 1234, 1);
    HANDLE token = nullptr;
    // Starts as success, so that a name in the list without a branch below fails the test.
    BOOL ok = kTrue;
    const std::string name = call;
    if (name == "OpenProcessToken") ok = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    if (name == "OpenThreadToken") ok = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &token);
    // Session 77 was not added here and would give error 2 by itself, so 1234 shows that the
    // failure asked for comes before the look-up.
    if (name == "WTSQueryUserToken") ok = WTSQueryUserToken(77, &token);
    if (name == "ImpersonateLoggedOnUser") ok = ImpersonateLoggedOnUser(session_token);
    if (name == "RevertToSelf") ok = RevertToSelf();
    if (name == "OpenProcess") ok = OpenProcess(PROCESS_QUERY_INFORMATION, kFalse, GetCurrentProcessId()) != nullptr;
    EXPECT_FALSE(ok) << call;
    EXPECT_EQ(GetLastError(), 1234u) << call;
  }
  CloseHandle(session_token);
}

}  // namespace
}  // namespace win32
