/*
 * Tests the helpers that turn a password answer or a session into an authentication token, and
 * those that find an account's SID and the caller's session. The fixture sets up one local user,
 * alice, signed in to session 2 on a computer named WORKSTATION, while doubles stand in for the
 * token factory and the session user lookup. Failures arrive as exceptions carrying a result and a
 * line, and tests compare both to tell which step gave up.
 */
#include "security/secure_desktop_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "doubles/counting_allocator.h"
#include "doubles/identity_fixture.h"
#include "doubles/secure_desktop_doubles.h"
#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"

namespace halcor_common::secure_desktop::test {
namespace {

class SecureDesktopHelpersTest : public win32::test::IdentityFixture {
 protected:
  SecureDesktopHelpersTest() {
    // A local account is looked up as computer name and user name, so the name set here must agree
    // with the "WORKSTATION\alice" used further down.
    win32::SetModelComputerName(u"WORKSTATION");
    alice = win32::MakeLocalUserIdentity(u"alice", 1001);
    win32::AddSession(2, alice);
  }

  // The failure `body` throws: its result and line, or (0, 0).
  static std::pair<oru::result_t, uint32_t> Failure(const std::function<void()>& body) {
    // Only ResultCodeException is turned into a pair; an exception of another kind goes on and
    // fails the test.
    try {
      body();
    } catch (const oru::ResultCodeException& e) {
      EXPECT_STREQ(e.file(), "helpers");
      return {e.result(), e.line()};
    }
    // Nothing was thrown. No case expects this pair, so a step that wrongly succeeds shows up as a
    // mismatch.
    return {0, 0};
  }

  oru::test::CountingAllocator allocator;
  SecureDesktopHelpersImpl helpers;
  TokenFactoryDouble tokens;
  SessionUserProviderDouble users;
  win32::Identity alice;
};

TEST_F(SecureDesktopHelpersTest, TheAnswerDecidesWhichTokenIsMade) {
  oru::anydescrptr_holder_t<> empty;
  EXPECT_FALSE(helpers.CreateTokenFromAnswer(&tokens, empty));
  EXPECT_TRUE(tokens.Calls().empty()) << "an empty answer asks no factory";

  PasswordAnswer login;
  login.login = u"admin";
  login.password = u"pw";
  oru::anydescrptr_holder_t<> with_login;
  with_login.clone_from(login, &allocator);
  EXPECT_TRUE(helpers.CreateTokenFromAnswer(&tokens, with_login));

  oru::anydescrptr_holder_t<> other;
  // Any type other than PasswordAnswer will do; its content is not looked at.
  struct Other {
    int value = 0;
  };
  // Just the end marker: the type is described as having no fields to serialise. The explicit
  // descriptor is what tells the holder which type it carries.
  static constinit const oru::SerFieldDescriptor kFields[] = {oru::SerEndField()};
  static constinit const oru::SerObjDescriptor kOther{0x1234, "Other", sizeof(Other), kFields,
                                                      &oru::SerObjDescriptorImpl<Other>::kOperations};
  const Other value;
  other.clone_from(&value, &kOther, &allocator);
  EXPECT_TRUE(helpers.CreateTokenFromAnswer(&tokens, other));
  // Two calls for three answers, in order: the login becomes a full token, the unrelated type a
  // password token, and the empty answer asks for nothing.
  EXPECT_EQ(tokens.Calls(), (std::vector<std::string>{"CreateToken admin:pw", "CreatePasswordToken"}));
}

TEST_F(SecureDesktopHelpersTest, TheUserTokenIsMadeForTheDomainAndUserOfTheSession) {
  tokens.user_token_valid = {2};
  oru::objptr_t<authentication::IAuthenticationToken> token = helpers.CreateUserToken(&users, &tokens, 2);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->IsValid(2), 0);
  EXPECT_EQ(users.Sessions(), std::vector<uint32_t>{2});
  EXPECT_EQ(tokens.Calls(), std::vector<std::string>{"CreateCurrentUserToken 2"});
  const std::vector<authentication::ByteVector> sids = tokens.Sids();
  ASSERT_EQ(sids.size(), 1u);
  // The double records the SID it was handed, so this checks the whole way from session to names
  // to account lookup.
  EXPECT_EQ(std::vector<uint8_t>(sids[0].begin(), sids[0].end()), alice.user)
      << "the SID of WORKSTATION\\alice";
}

TEST_F(SecureDesktopHelpersTest, EachFailingStepOfTheUserTokenHasItsLine) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    oru::result_t result;
    uint32_t line;
  } cases[] = {
      {"no user", [&] { users.user_result = R(0x8000004C); }, R(0x8000004C), 50},
      {"no domain", [&] { users.domain_result = R(0x80000043); }, R(0x80000043), 16},
      {"no name", [&] { users.name_result = R(0x80000044); }, R(0x80000044), 18},
      {"unknown account", [&] { users.name = u"nobody"; }, oru::windows::ResultFromWin32Error(1332), 54},
      {"token refused", [&] { tokens.user_token_result = R(0x80000045); }, R(0x80000045), 57},
  };
  for (const auto& c : cases) {
    // Undoes the previous case before arranging the next, so that exactly one step can fail at a
    // time.
    users.user_result = users.domain_result = users.name_result = 0;
    users.name = u"alice";
    tokens.user_token_result = 0;
    c.arrange();
    EXPECT_EQ(Failure([&] { helpers.CreateUserToken(&users, &tokens, 2); }),
              std::make_pair(c.result, c.line))
        << c.what;
  }
}

TEST_F(SecureDesktopHelpersTest, TheAccountLookupRetriesForRoomAtMostSixTimes) {
  const oru::string16_t account(u"WORKSTATION\\alice");
  authentication::ByteVector sid;
  // An empty account name is refused as a bad argument.
  EXPECT_EQ(GetAccountSid(oru::string16_t(), sid), R(0x80000046));
  {
    // The first call always asks for room; one more refusal is retried too.
    win32::ScopedCallFailure short_once("LookupAccountNameW", 122, 1);
    EXPECT_EQ(GetAccountSid(account, sid), 0);
    EXPECT_EQ(std::vector<uint8_t>(sid.begin(), sid.end()), alice.user);
  }
  {
    // Without a count each call is refused with 122, ERROR_INSUFFICIENT_BUFFER. The limit on
    // retries is what ends the loop, with a code of its own in place of the Win32 error.
    win32::ScopedCallFailure always_short("LookupAccountNameW", 122);
    EXPECT_EQ(GetAccountSid(account, sid), R(0x80000051));
  }
  {
    // A refusal on demand reports the sizes as Windows does, so the first call
    // is one of them.
    win32::ScopedCallFailure seven("LookupAccountNameW", 122, 7);
    EXPECT_EQ(GetAccountSid(account, sid), R(0x80000051)) << "the seventh refusal ends it";
  }
  {
    // Six refusals use up the six retries allowed after the first call, and the last of them is
    // the seventh call. With one refusal more, as above, that call fails too and the lookup gives
    // up.
    win32::ScopedCallFailure six("LookupAccountNameW", 122, 6);
    EXPECT_EQ(GetAccountSid(account, sid), 0) << "the seventh call succeeds";
  }
  {
    win32::ScopedCallFailure five("LookupAccountNameW", 122, 5);
    EXPECT_EQ(GetAccountSid(account, sid), 0);
  }
}

TEST_F(SecureDesktopHelpersTest, TheCallerSessionComesFromTheImpersonationToken) {
  win32::HANDLE token = nullptr;
  ASSERT_TRUE(win32::WTSQueryUserToken(2, &token));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  // Impersonation stays in force after the handle is closed; it ends only with RevertToSelf.
  win32::CloseHandle(token);
  EXPECT_EQ(helpers.GetCallerSessionId(), 2u);
  // Finding the session must not leave the thread running as the service, since the caller may
  // still have work to do as the user.
  EXPECT_NE(ThreadUser(), "(none)") << "impersonating again after";
  win32::RevertToSelf();

  const auto failure = Failure([&] { helpers.GetCallerSessionId(); });
  EXPECT_EQ(failure.second, 71u) << "no impersonation, no session";
  // The same error that the controller returns when a request arrives without impersonation.
  EXPECT_EQ(failure.first, oru::windows::ResultFromWin32Error(6));
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
