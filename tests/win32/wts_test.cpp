#include "win32/processes/wts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doubles/identity_fixture.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using test::IdentityFixture;

class WtsTest : public IdentityFixture {
 protected:
  // {id, state} of every session, or the last error as {0xFFFFFFFF, error}.
  static std::vector<std::pair<DWORD, DWORD>> Sessions() {
    WTS_SESSION_INFOA* info = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return {{0xFFFFFFFF, GetLastError()}};
    std::vector<std::pair<DWORD, DWORD>> sessions;
    for (DWORD i = 0; i < count; ++i) sessions.emplace_back(info[i].SessionId, static_cast<DWORD>(info[i].State));
    WTSFreeMemory(info);
    return sessions;
  }
};

using SessionStates = std::vector<std::pair<DWORD, DWORD>>;

TEST_F(WtsTest, SessionsComeInTheOrderAddedWithTheirStates) {
  EXPECT_EQ(Sessions(), SessionStates{});
  AddSession(2, std::nullopt);
  AddSession(1, std::nullopt);
  AddSession(3, std::nullopt);
  ASSERT_TRUE(SetSessionState(3, WTSDisconnected));
  EXPECT_FALSE(SetSessionState(9, WTSDisconnected));
  EXPECT_EQ(Sessions(), (SessionStates{{2, WTSActive}, {1, WTSActive}, {3, WTSDisconnected}}));

  // Adding again keeps the place and the state; removing takes it out.
  AddSession(3, std::nullopt);
  RemoveSession(2);
  EXPECT_EQ(Sessions(), (SessionStates{{1, WTSActive}, {3, WTSDisconnected}}));
}

TEST_F(WtsTest, StationNamesLieInTheBlock) {
  AddSession(0, std::nullopt);
  AddSession(4, std::nullopt);
  WTS_SESSION_INFOA* info = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(info[0].pWinStationName), "Services");
  EXPECT_EQ(std::string(info[1].pWinStationName), "Console");
  WTSFreeMemory(info);
  WTSFreeMemory(nullptr);
}

TEST_F(WtsTest, OnlyTheLocalServerReservedZeroAndVersionOne) {
  WTS_SESSION_INFOA* info = nullptr;
  DWORD count = 0;
  int other_server = 0;
  const struct {
    HANDLE server;
    DWORD reserved;
    DWORD version;
  } cases[] = {{&other_server, 0, 1}, {WTS_CURRENT_SERVER_HANDLE, 1, 1}, {WTS_CURRENT_SERVER_HANDLE, 0, 2}};
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WTSEnumerateSessionsA(c.server, c.reserved, c.version, &info, &count));
    EXPECT_EQ(GetLastError(), 87u);
  }
  EXPECT_FALSE(WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, nullptr, &count));
}

TEST_F(WtsTest, FailsOnDemand) {
  AddSession(1, std::nullopt);
  ScopedCallFailure failure("WTSEnumerateSessionsA", 1722, 1);
  EXPECT_EQ(Sessions(), (SessionStates{{0xFFFFFFFF, 1722}}));
  EXPECT_EQ(Sessions(), (SessionStates{{1, WTSActive}}));
}

TEST_F(WtsTest, AProcessSessionIsItsTokenSession) {
  AddProcess(4242, User(u"ui", 1600), u"\\Device\\HarddiskVolume3\\app\\ui.exe", 3);
  struct Case {
    DWORD pid;
    BOOL ok;
    DWORD session_or_error;
  };
  for (const Case& c : {Case{4242, kTrue, 3}, Case{GetCurrentProcessId(), kTrue, 0}, Case{4243, kFalse, 87}}) {
    SCOPED_TRACE(c.pid);
    DWORD session = 0xABCD;
    ASSERT_EQ(ProcessIdToSessionId(c.pid, &session), c.ok);
    EXPECT_EQ(c.ok ? session : GetLastError(), c.session_or_error);
  }
  EXPECT_FALSE(ProcessIdToSessionId(4242, nullptr));
  ScopedCallFailure failure("ProcessIdToSessionId", 5);
  DWORD session = 0;
  EXPECT_FALSE(ProcessIdToSessionId(4242, &session));
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
}  // namespace win32
