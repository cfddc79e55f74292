#include "security/permission_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/authentication_fixture.h"
#include "win32/system/call_log.h"

namespace halcor_common::authentication::test {
namespace {

TEST(ActionAreasTest, TheActionTable) {
  const struct {
    uint32_t action;
    uint32_t areas;
  } cases[] = {
      {0, 0},          {1, 0},          {2, 0x1},        {3, 0x100},      {4, 0},          {8, 0},
      {9, 0x1},        {10, 0x8000},    {13, 0x8},       {15, 0x2},       {16, 0x4},       {17, 0x100},
      {18, 0x80000000}, {20, 0x6},      {23, 0x6},       {26, 0},         {29, 0x4000},    {31, 0x1000},
      {32, 0},         {33, 0x80000001}, {34, 0x9},      {35, 0x8000},    {36, 0},         {999, 0},
      {1000, 0x80000000}, {1001, 0x1},  {1002, 0},       {1004, 0x2},     {1006, 0x20},    {1007, 0x100},
      {1008, 0x800},   {1009, 0x1000},  {1012, 0x2000},  {1013, 0x8},     {1014, 0x10},    {1015, 0x18},
      {1016, 0x9},     {1017, 0x11},    {1018, 0x19},    {1019, 0},       {1023, 0},       {1024, 0x1},
      {1025, 0},       {0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(AreasOfAction(c.action), c.areas) << c.action;
}

TEST(SplitLoginTest, TheFirstSeparatorDecides) {
  const struct {
    const char16_t* login;
    const char16_t* user;
    const char16_t* domain;
  } cases[] = {
      {u"alice", u"alice", u""},
      {u"CORP\\alice", u"alice", u"CORP"},
      {u"alice@corp.example", u"alice", u"corp.example"},
      {u"CORP\\alice@x", u"alice@x", u"CORP"},
      {u"a@b\\c", u"a", u"b\\c"},
  };
  for (const auto& c : cases) {
    const oru_facade::Account account = SplitLogin(W(c.login));
    EXPECT_EQ(std::u16string(account.user.data(), account.user.size()), c.user);
    EXPECT_EQ(std::u16string(account.domain.data(), account.domain.size()), c.domain);
  }
  EXPECT_TRUE(ConstantTimeEqual(W(u"ABC"), W(u"ABC")));
  EXPECT_FALSE(ConstantTimeEqual(W(u"ABC"), W(u"ABD")));
  EXPECT_FALSE(ConstantTimeEqual(W(u"ABC"), W(u"AB")));
}

class PermissionChecksTest : public AuthenticationFixture {
 protected:
  // alice's Windows password, for the logon fallback of "admin".
  void AddWindowsAccount() { win32::AddTestAccount(u"admin", u"", u"windows-pw", user); }
};

TEST_F(PermissionChecksTest, WithoutASettingsPasswordAnyTokenMayAct) {
  const auto token = PasswordToken(u"x", u"y");
  const char16_t* texts[][3] = {{u"", u"salt", u"admin"}, {u"HASH", u"", u"admin"}, {u"HASH", u"salt", u""}};
  for (const auto& text : texts) {
    oru_host::PasswordProtectionSettings settings;
    settings.password_hash = text[0];
    settings.salt = text[1];
    settings.login = text[2];
    oru_host::SetPasswordProtectionSettings(settings);
    EXPECT_EQ(Check(nullptr, 3), 1);
    EXPECT_EQ(Check(token.get(), 33), 1);
  }
}

TEST_F(PermissionChecksTest, UnderProtectionEveryoneHasTheUnprotectedAreas) {
  ProtectWithPassword();
  const auto alice = CurrentUserToken(kSession, user);
  const struct {
    const char* name;
    IAuthenticationToken* token;
    uint32_t action;
    oru::result_t expected;
  } cases[] = {
      {"alice, no areas", alice.get(), 0, 0},
      {"alice, unprotected 0x20", alice.get(), 1006, 0},
      {"alice, protected 0x100", alice.get(), 3, R(0x80000045)},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.token, c.action), c.expected) << c.name;
  const auto admin = PasswordToken(u"admin", u"pw");
  const auto bad = PasswordToken(u"admin", u"bad");
  const auto other = PasswordToken(u"root", u"pw");
  EXPECT_EQ(Check(admin.get(), 3), 0);
  EXPECT_EQ(Check(bad.get(), 3), R(0x80000045));
  EXPECT_EQ(Check(other.get(), 3), R(0x80000045)) << "the password of another login";
  EXPECT_EQ(admin->IsValid(3), 0) << "a token validates itself through the locator's manager";
  EXPECT_EQ(alice->IsValid(3), R(0x80000045));
}

TEST_F(PermissionChecksTest, TheLogonFallbackIsTriedOnlyWhenAnEntryGrantsTheAreas) {
  AddWindowsAccount();
  win32::ScopedCallLog log;
  ProtectWithPassword();
  const auto windows = PasswordToken(u"admin", u"windows-pw");
  EXPECT_EQ(Check(windows.get(), 3), R(0x80000045));
  EXPECT_EQ(log.Count("LogonUserW"), 0u) << "no entry grants 0x100";

  ProtectWithPassword({{SidText(user), 0x100}});
  EXPECT_EQ(Check(windows.get(), 3), 0);
  EXPECT_EQ(log.Count("LogonUserW"), 1u);
  const auto bad = PasswordToken(u"admin", u"bad");
  EXPECT_EQ(Check(bad.get(), 3), R(0x80000045));
  EXPECT_EQ(log.Count("LogonUserW"), 2u);
  EXPECT_TRUE(Traced("halcor_common::HasPermission"));
}

TEST_F(PermissionChecksTest, FiveFailedLogonsWithinAMinuteBlockTheLoginForAMinute) {
  AddWindowsAccount();
  ProtectWithPassword({{SidText(user), 0x100}});
  win32::ScopedCallLog log;
  const auto bad = PasswordToken(u"admin", u"bad");
  const auto good = PasswordToken(u"ADMIN", u"windows-pw");
  clock.Advance(1000);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Check(bad.get(), 3), R(0x80000045));
    clock.Advance(10'000);
  }
  EXPECT_EQ(log.Count("LogonUserW"), 4u);
  EXPECT_EQ(Check(good.get(), 3), 0) << "four failures do not block";
  EXPECT_EQ(Check(bad.get(), 3), R(0x80000045));
  EXPECT_EQ(log.Count("LogonUserW"), 6u);
  EXPECT_EQ(Check(good.get(), 3), R(0x80000045)) << "blocked, whatever the case of the login";
  EXPECT_EQ(log.Count("LogonUserW"), 6u) << "no logon while blocked";
  clock.Advance(59'999);
  EXPECT_EQ(Check(good.get(), 3), R(0x80000045));
  clock.Advance(1);
  EXPECT_EQ(Check(good.get(), 3), 0);
  EXPECT_EQ(log.Count("LogonUserW"), 7u);
}

TEST_F(PermissionChecksTest, FailuresSpreadOverMoreThanAMinuteDoNotBlock) {
  AddWindowsAccount();
  ProtectWithPassword({{SidText(user), 0x100}});
  const auto bad = PasswordToken(u"admin", u"bad");
  const auto good = PasswordToken(u"admin", u"windows-pw");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Check(bad.get(), 3), R(0x80000045));
    clock.Advance(15'001);
  }
  EXPECT_EQ(Check(good.get(), 3), 0);
}

TEST_F(PermissionChecksTest, ATokenOfASessionWhoseUserChangedIsRefused) {
  ProtectWithPassword();
  const auto alice = CurrentUserToken(kSession, user);
  EXPECT_EQ(Check(alice.get(), 0), 0);
  win32::AddSession(kSession, User(u"bob", 1002));
  EXPECT_EQ(Check(alice.get(), 0), R(0x80000045));
}

TEST_F(PermissionChecksTest, EntriesAreSearchedInOrder) {
  const auto alice = CurrentUserToken(kSession, user);
  const struct {
    const char* name;
    std::vector<std::pair<std::u16string, uint32_t>> entries;
    oru::result_t expected;
  } cases[] = {
      {"a part, then the whole", {{u"S-1-5-32-545", 0x1}, {SidText(user), 0x101}}, 0},
      {"by a group of the token", {{u"S-1-5-32-545", 0x100}}, 0},
      {"a group the token lacks", {{u"S-1-5-32-544", 0x100}}, R(0x80000045)},
      {"no SID before the grant", {{u"admin", 0x100}, {SidText(user), 0x100}}, R(0x80000045)},
      {"no SID after the grant", {{SidText(user), 0x100}, {u"admin", 0x100}}, 0},
  };
  for (const auto& c : cases) {
    ProtectWithPassword(c.entries);
    EXPECT_EQ(Check(alice.get(), 3), c.expected) << c.name;
  }
}

TEST_F(PermissionChecksTest, OtherTokenKindsGoToTheHostsValidator) {
  ProtectWithPassword();
  OtherToken other;
  EXPECT_EQ(Check(&other, 3), R(0x80000001)) << "no validator: the locator's code";
  locator.Provide(IHostTokenValidator::iid, &host_validator);
  EXPECT_EQ(Check(&other, 3), R(0x80000046)) << "a token the validator does not know";
  host_validator.known_ = true;
  EXPECT_EQ(Check(&other, 3), 0);
  host_validator.valid_result_ = R(0x80000045);
  EXPECT_EQ(Check(&other, 3), R(0x80000045));
  EXPECT_EQ(host_validator.areas_, (std::vector<uint32_t>{0x100, 0x100}));
  locator.Provide(IHostTokenValidator::iid, nullptr);
}

TEST_F(PermissionChecksTest, TheReportedCheckAnswersTheChecksResult) {
  ProtectWithPassword();
  const auto checker = As<IAuthenticationChecker>(manager.get());
  const auto alice = CurrentUserToken(kSession, user);
  sink.FailWith(R(0x80000040));
  EXPECT_EQ(checker->CheckPermissionAndReport(alice.get(), 3), R(0x80000045));
  EXPECT_EQ(checker->CheckPermissionAndReport(alice.get(), 0), 0);
  const std::vector<EventSinkDouble::Event> expected = {{3, false, u"WORKSTATION\\alice"},
                                                        {0, true, u"WORKSTATION\\alice"}};
  EXPECT_EQ(sink.Events(), expected);
}

TEST_F(PermissionChecksTest, NoTraceHoldsAPasswordOrAHash) {
  tracer.EnableUpTo(1000);
  win32::AddTestAccount(u"admin", u"", u"Windows-Secret-77", user);
  ProtectWithPassword({{u"not-a-sid", 0x100}, {SidText(user), 0x100}}, 0x8000D10F, u"Settings-Secret-42");
  const oru::string16_t hash = hash::CreateHasher()->CalculateHash(W(u"Settings-Secret-42"), W(u"salt"));
  const auto tokens = {PasswordToken(u"admin", u"Settings-Secret-42"), PasswordToken(u"admin", u"Windows-Secret-77"),
                       PasswordToken(u"admin", u"Wrong-Secret-99")};
  for (const auto& token : tokens) Check(token.get(), 3);
  ProtectWithPassword({{SidText(user), 0x100}}, 0x8000D10F, u"Settings-Secret-42");
  for (const auto& token : tokens) Check(token.get(), 3);
  ASSERT_FALSE(tracer.Texts().empty());
  for (const std::string& line : tracer.Texts()) {
    for (const char* secret : {"Settings-Secret-42", "Windows-Secret-77", "Wrong-Secret-99"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_EQ(line.find(std::string(hash.begin(), hash.end())), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace halcor_common::authentication::test
