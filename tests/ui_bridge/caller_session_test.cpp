#include "ui_bridge/caller_session.h"

#include <gtest/gtest.h>

#include "doubles/identity_fixture.h"
#include "runtime/exception.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"

namespace ui_bridge {
namespace {

using CallerSessionTest = win32::test::IdentityFixture;

TEST_F(CallerSessionTest, TheImpersonatedClientsSessionElseTheProcesss) {
  uint32_t session = 99;
  EXPECT_FALSE(GetImpersonatedSession(&session));
  EXPECT_EQ(session, 99u);
  EXPECT_EQ(GetCallerSession(), 0u) << "the process token's";

  win32::HANDLE token = TokenOf(User(u"u", 1503), 4);
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  EXPECT_TRUE(GetImpersonatedSession(&session));
  EXPECT_EQ(session, 4u);
  EXPECT_EQ(GetCallerSession(), 4u);
  win32::RevertToSelf();
  win32::CloseHandle(token);
}

TEST_F(CallerSessionTest, ATokenThatCannotBeReadThrows) {
  for (const char* call : {"OpenProcessToken", "GetTokenInformation"}) {
    win32::ScopedCallFailure failure(call, 5, 1);
    EXPECT_THROW(GetCallerSession(), oru::CheckResultFailedException) << call;
  }
  win32::HANDLE token = TokenOf(User(u"u", 1503), 4);
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  {
    win32::ScopedCallFailure failure("OpenThreadToken", 5, 1);
    uint32_t session = 0;
    EXPECT_THROW(GetImpersonatedSession(&session), oru::CheckResultFailedException);
  }
  win32::RevertToSelf();
  win32::CloseHandle(token);
}

}  // namespace
}  // namespace ui_bridge
