/*
 * Checks how a request for a secure desktop is decided and when a host process has to be started
 * for it. A request may be settled by the product extension, by the caller's own rights, or by a
 * verdict or token saved earlier; otherwise a host asks the user. The fixture scripts the host's
 * answer through environment strings and counts the hosts started, so an unchanged count shows
 * that an earlier answer was reused. The last part tests the query for password protection with a
 * checker double of its own.
 */
#include "security/secure_desktop_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/secure_desktop_fixture.h"
#include "runtime/win32_result.h"

namespace halcor_common::secure_desktop::test {
namespace {

// Start of the lines traced by the request itself. Lines about saved verdicts come from
// IsRequestApproved and are therefore spelled out in full where they are checked.
constexpr const char* kPrefix = "[halcor_common::secure_desktop::SecureDesktopController::RequestSecureDesktop] ";

class SecureDesktopControllerTest : public SecureDesktopFixture {
 protected:
  // Looks for an exact match among the calls recorded by the extension double, arguments included,
  // such as "IsApprovedWithoutConfirmation 24 true".
  bool Asked(const std::string& call) const {
    const std::vector<std::string> calls = extension.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

TEST_F(SecureDesktopControllerTest, AConfirmationRunsOneHostInTheCallersSessionAndItsVerdictIsSaved) {
  // The session is taken from the impersonated caller, so this has to come before a request that
  // gets as far as looking it up.
  ImpersonateSession(2);
  uint32_t verdict = 0;
  ASSERT_EQ(Request(2, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced(std::string(kPrefix) + "result = 1; time to live = 300s;"));

  const std::vector<win32::ProcessRecord> records = win32::ProcessRecords();
  ASSERT_EQ(records.size(), 1u);
  const win32::ProcessRecord& host = records[0];
  EXPECT_EQ(host.session, 2u) << "moved into the user's session";
  EXPECT_EQ(host.user, win32::GetProcessIdentity().user) << "the service's own token";
  win32::LUID change_notify{};
  // A LUID is only unique on the running system, so the privilege is looked up by name instead of
  // being compared with a fixed number.
  ASSERT_TRUE(win32::LookupPrivilegeLuid(u"SeChangeNotifyPrivilege", &change_notify));
  ASSERT_EQ(host.privileges.size(), 1u) << "every privilege but change-notify removed";
  EXPECT_EQ(host.privileges[0].luid.LowPart, change_notify.LowPart);
  // The sum of CREATE_SUSPENDED (0x4), CREATE_UNICODE_ENVIRONMENT (0x400) and
  // EXTENDED_STARTUPINFO_PRESENT (0x80000). The last one is needed for the extended startup data
  // checked next.
  EXPECT_EQ(host.creation_flags, 0x00080404u);
  EXPECT_EQ(host.startup, win32::StartupKind::Extended);
  EXPECT_EQ(host.child_process_policy, std::optional<win32::DWORD>(1));
  EXPECT_EQ(host.desktop, u"winsta0\\default");
  EXPECT_EQ(host.application_name, HostPath());
  // The path is quoted so that a space in it cannot split the command line.
  EXPECT_EQ(host.command_line, u"\"" + HostPath() + u"\" -securedesktop");
  EXPECT_EQ(extension.AnnouncedSuspended(), std::vector<bool>{true}) << "told the pid before the gate opened";
  EXPECT_TRUE(host.exited);
  EXPECT_FALSE(host.terminated) << "it exited by itself once cancelled";
  EXPECT_EQ(hosts->Requests(), (std::vector<std::string>{"RequestSecureDesktop 2 true x", "CancelSecureDesktop"}));
  EXPECT_EQ(hosts->RegistryCalls(), (std::vector<std::string>{"Register 0", "Unregister 1"}));

  // Reset so that the 1 seen below must come from the second request.
  verdict = 0;
  ASSERT_EQ(Request(2, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopController::IsRequestApproved] approved by saved state"));
  EXPECT_EQ(Starts(), 1u) << "no second host";

  // Exactly the 300 seconds traced above, in milliseconds. A verdict whose age has just reached
  // its time to live already counts as expired.
  clock.Advance(300000);
  verdict = 0;
  ASSERT_EQ(Request(2, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(Starts(), 2u) << "the verdict expired: a new confirmation";
}

TEST_F(SecureDesktopControllerTest, TheProductExtensionMayDecideAlone) {
  const struct {
    bool denied;
    bool approved;
    uint32_t verdict;
  } cases[] = {{true, false, 0}, {true, true, 0}, {false, true, 1}};
  for (const auto& c : cases) {
    extension.denied = c.denied;
    extension.approved = c.approved;
    // Each case must find its own lines, because the absence of the denial line is checked as well
    // as its presence.
    tracer.ClearRecords();
    // Neither possible verdict, so the value compared below must have been written by the request.
    uint32_t verdict = 7;
    ASSERT_EQ(Request(16, &verdict), 0);  // not impersonating: no lookup is made
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(Traced(std::string(kPrefix) + "denied by product extension"), c.denied);
    EXPECT_FALSE(Traced(std::string(kPrefix) + "session = "));
    EXPECT_TRUE(Traced(std::string(kPrefix) + "result = " + std::to_string(c.verdict)));
  }
  EXPECT_EQ(Starts(), 0u);
  EXPECT_TRUE(users.Sessions().empty());
}

TEST_F(SecureDesktopControllerTest, TheUsersOwnRightsSpareThePassword) {
  ImpersonateSession(2);
  extension.password_required = true;
  extension.approved_without_password = true;
  // Reasons for which the double's user token is valid: 24 is covered, while 25, used further
  // down, is not.
  tokens.user_token_valid = {24};
  uint32_t verdict = 0;
  ASSERT_EQ(Request(24, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced(std::string(kPrefix) + "approved by user token, set request without password"));
  // The extension is asked twice: first with the password still required, then without it once the
  // user's token has proved sufficient. Only the second answer lets the request pass without a
  // host.
  EXPECT_TRUE(Asked("IsApprovedWithoutConfirmation 24 true"));
  EXPECT_TRUE(Asked("IsApprovedWithoutConfirmation 24 false"));
  EXPECT_EQ(users.Sessions(), std::vector<uint32_t>{2});
  EXPECT_EQ(Starts(), 0u);

  // Rights that do not cover the reason leave the password request standing.
  win32::SetEnvironmentBlockStrings(HostScript(1, 0, {u"SD_ANSWER=admin:pw"}));
  verdict = 0;
  ASSERT_EQ(Request(25, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  // First in the list although it is the second request, because the one for reason 24 never
  // reached a host.
  EXPECT_EQ(hosts->Requests().at(0), "RequestSecureDesktopWithPassword 25 true");
}

TEST_F(SecureDesktopControllerTest, ASavedVerdictStandsInOnlyForItsReasonAndAllowedReasons) {
  ImpersonateSession(2);
  uint32_t verdict = 0;
  // The verdict needs a time to live above zero, or there would be nothing saved for the cases
  // below.
  win32::SetEnvironmentBlockStrings(HostScript(1, kFiveMinutes));
  ASSERT_EQ(Request(2, &verdict), 0);
  ASSERT_EQ(Starts(), 1u);

  const struct {
    int32_t reason;
    bool password;
    bool saved_approves;
  } cases[] = {
      {2, false, true},    // its own reason, saved without token
      {2, true, false},    // a password needs a token
      {33, false, false},  // another reason asks again
  };
  // Running total of hosts. It goes up only in cases where the saved verdict must not be used, so
  // both a missing and a surplus host are noticed.
  size_t starts = Starts();
  for (const auto& c : cases) {
    extension.password_required = c.password;
    verdict = 0;
    ASSERT_EQ(Request(c.reason, &verdict), 0) << c.reason;
    EXPECT_EQ(verdict, 1u);
    if (!c.saved_approves) ++starts;
    EXPECT_EQ(Starts(), starts) << c.reason << " " << c.password;
  }

  // Uninstall is never approved by a saved verdict, even of its own.
  extension.password_required = false;
  // Two equal requests in a row, each starting a host: the first one's verdict does not serve the
  // second.
  ASSERT_EQ(Request(16, &verdict), 0);
  ASSERT_EQ(Request(16, &verdict), 0);
  EXPECT_EQ(Starts(), starts + 2);
}

TEST_F(SecureDesktopControllerTest, ALoginAnswerIsSavedAsATokenThatDecidesPasswordRequests) {
  ImpersonateSession(2);
  extension.password_required = true;
  // Only the token made from the login allows reason 24. The user's own token is tried first, does
  // not cover it, and so the password is asked for.
  tokens.password_token_valid = {24};
  win32::SetEnvironmentBlockStrings(HostScript(1, kFiveMinutes, {u"SD_ANSWER=admin:pw"}));
  uint32_t verdict = 0;
  ASSERT_EQ(Request(24, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(tokens.Calls(), (std::vector<std::string>{"CreateCurrentUserToken 2", "CreateToken admin:pw"}));

  verdict = 0;
  // No new host and no new prompt: the token kept from the first request is checked against the
  // reason again.
  ASSERT_EQ(Request(24, &verdict), 0);
  EXPECT_EQ(verdict, 1u);
  EXPECT_TRUE(Traced("[halcor_common::secure_desktop::SecureDesktopController::IsRequestApproved] approved by saved token"));
  EXPECT_EQ(Starts(), 1u);

  // A token that does not allow the reason approves nothing.
  tokens.password_token_valid = {};
  // An answer without a login part leads to CreatePasswordToken, where "admin:pw" led to
  // CreateToken.
  win32::SetEnvironmentBlockStrings(HostScript(1, kFiveMinutes, {u"SD_ANSWER=other"}));
  ASSERT_EQ(Request(26, &verdict), 0);
  EXPECT_EQ(tokens.Calls().back(), "CreatePasswordToken other");
  ASSERT_EQ(Request(26, &verdict), 0);
  // One host for reason 24 and two for reason 26, whose repeat could not rely on the saved token.
  EXPECT_EQ(Starts(), 3u);
}

TEST_F(SecureDesktopControllerTest, OnlyAnApprovalWithATimeToLiveIsSaved) {
  ImpersonateSession(2);
  const struct {
    // The verdict scripted for the host. Only 1 approves; the request turns both 0 and 2 into 0.
    uint32_t host_verdict;
    int64_t ttl;
    uint32_t verdict;
  } cases[] = {
      {1, 0, 1},             // approved, not to be remembered
      {2, kFiveMinutes, 0},  // no approval: denied, not saved
      {0, kFiveMinutes, 0},
  };
  size_t starts = 0;
  for (const auto& c : cases) {
    win32::SetEnvironmentBlockStrings(HostScript(c.host_verdict, c.ttl));
    // The second round shows whether the first left anything behind. Three cases of two rounds
    // give six hosts in all.
    for (int round = 0; round < 2; ++round) {
      uint32_t verdict = 9;
      ASSERT_EQ(Request(2, &verdict), 0);
      EXPECT_EQ(verdict, c.verdict) << c.host_verdict;
      EXPECT_EQ(Starts(), ++starts) << "asked again: nothing was saved";
    }
  }
}

TEST_F(SecureDesktopControllerTest, WithoutImpersonationTheSessionLookupFails) {
  uint32_t verdict = 7;
  // Win32 error 6 is ERROR_INVALID_HANDLE. The request fails instead of answering "denied", so
  // callers must look at the result before the verdict.
  EXPECT_EQ(Request(2, &verdict), oru::windows::ResultFromWin32Error(6));
  EXPECT_EQ(verdict, 7u) << "untouched";
  EXPECT_EQ(Starts(), 0u);
}

TEST_F(SecureDesktopControllerTest, TheApprovalHelperApprovesOnlyAVerdictOfOne) {
  // The helper is given only a locator, so the launcher has to be registered in it before the
  // first call.
  locator.Provide(ISecureDesktopLauncher::iid, launcher.get());
  ImpersonateSession(2);
  extension.approved = true;
  EXPECT_TRUE(RequestSecureDesktopApproval(&locator, 2, 0));
  extension.approved = false;
  extension.denied = true;
  EXPECT_FALSE(RequestSecureDesktopApproval(&locator, 2, 0));
  // With no launcher to be had the helper throws. Its bool can therefore be read as a real verdict
  // and not as a failure to ask.
  locator.Provide(ISecureDesktopLauncher::iid, nullptr);
  EXPECT_THROW(RequestSecureDesktopApproval(&locator, 2, 0), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test

namespace halcor_common::secure_desktop::test {
namespace {

// Answers each permission check with one fixed result and remembers the arguments, so that a test
// can see what was asked.
class CheckerDouble final : public oru::UncountedObjectImpl<authentication::IAuthenticationChecker> {
 public:
  explicit CheckerDouble(oru::result_t answer) : m_answer(answer) {}
  oru::result_t CheckPermission(authentication::IAuthenticationToken* token, uint32_t action) override {
    seen_token = token;
    seen_action = action;
    return m_answer;
  }
  oru::result_t CheckPermissionAndReport(authentication::IAuthenticationToken*, uint32_t) override {
    // Differs from each answer scripted below.
    return R(0x80000043);
  }
  // Starts as a non-null dummy, since null is the value expected from the call: a checker that was
  // never asked would still show 1.
  authentication::IAuthenticationToken* seen_token = reinterpret_cast<authentication::IAuthenticationToken*>(1);
  uint32_t seen_action = 0;

 protected:
  // The double lives on the stack, so releasing it must not free it.
  void DeleteThis() override {}

 private:
  oru::result_t m_answer;
};

TEST(PasswordProtectionTest, TheCheckerWithoutATokenSaysWhetherProtectionIsOn) {
  // Only the answer 1 means that protection is off. Zero and both failure codes count as on, so a
  // checker that cannot answer does not switch protection off.
  const struct {
    oru::result_t answer;
    bool on;
  } cases[] = {{1, false}, {0, true}, {R(0x80000045), true}, {R(0x8000004C), true}};
  for (const auto& c : cases) {
    CheckerDouble checker(c.answer);
    oru::test::FakeServiceLocator locator;
    locator.Provide(authentication::IAuthenticationChecker::iid, &checker);
    EXPECT_EQ(IsPasswordProtectionOn(&locator, 15), c.on) << std::hex << c.answer;
    EXPECT_EQ(checker.seen_token, nullptr);
    EXPECT_EQ(checker.seen_action, 15u);
  }
  oru::test::FakeServiceLocator without;
  // A missing checker is treated differently from one that fails: without it there is no
  // protection to be on.
  EXPECT_FALSE(IsPasswordProtectionOn(&without, 15)) << "no checker in the product";
}

}  // namespace
}  // namespace halcor_common::secure_desktop::test
