#include "platform_utils/acl_builder.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "doubles/identity_fixture.h"
#include "runtime/exception.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace acl_builder {
namespace {

using win32::SidToString;

class AclBuilderTest : public win32::test::IdentityFixture {
 protected:
  AclBuilderTest() {
    detail::ResetComputerAccountSidCacheForTesting();
    win32::SetModelComputerName(u"WORKBENCH");
    win32::SetAccountDomainSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  }
  ~AclBuilderTest() override { detail::ResetComputerAccountSidCacheForTesting(); }

  static std::string Text(const SidBuffer& sid) {
    return SidToString(win32::SidBytes(sid.begin(), sid.end()));
  }
};

TEST_F(AclBuilderTest, TableSids) {
  const char* expected[] = {"S-1-1-0",  "S-1-5-32-544", "S-1-5-32-545", "S-1-5-32-546",
                            "S-1-5-18", "S-1-5-19",     "S-1-5-20"};
  for (uint32_t i = 2; i <= 8; ++i) {
    SidBuffer sid;
    ASSERT_EQ(GetWellKnownPrincipalId(i, sid), 0) << i;
    EXPECT_EQ(Text(sid), expected[i - 2]);
    EXPECT_EQ(sid.size(), win32::GetLengthSid(sid.data()));
  }
}

TEST_F(AclBuilderTest, AccountSidsOfThisComputer) {
  SidBuffer sid;
  ASSERT_EQ(GetWellKnownPrincipalId(wellknown_principals::LocalAdministrator, sid), 0);
  EXPECT_EQ(Text(sid), "S-1-5-21-7-8-9-500");
  ASSERT_EQ(GetWellKnownPrincipalId(wellknown_principals::LocalGuest, sid), 0);
  EXPECT_EQ(Text(sid), "S-1-5-21-7-8-9-501");
}

TEST_F(AclBuilderTest, TwoRacingFirstCallersLookUpOnce) {
  win32::ScopedCallLog log;
  std::latch start(2);
  SidBuffer a, b;
  oru::result_t ra = -1, rb = -1;
  std::thread first([&] {
    start.arrive_and_wait();
    ra = GetWellKnownPrincipalId(wellknown_principals::LocalAdministrator, a);
  });
  std::thread second([&] {
    start.arrive_and_wait();
    rb = GetWellKnownPrincipalId(wellknown_principals::LocalGuest, b);
  });
  first.join();
  second.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  EXPECT_EQ(Text(a), "S-1-5-21-7-8-9-500");
  EXPECT_EQ(Text(b), "S-1-5-21-7-8-9-501");
  EXPECT_EQ(log.Count("LookupAccountNameW"), 1u);
}

TEST_F(AclBuilderTest, AnIndexAboveEightIsInvalidAndLeavesTheBufferEmpty) {
  SidBuffer sid;
  sid.push_back(1);
  EXPECT_EQ(GetWellKnownPrincipalId(9, sid), static_cast<oru::result_t>(0x80000046));
  EXPECT_TRUE(sid.empty());
}

TEST_F(AclBuilderTest, ALookupThatKeepsAskingForMoreIsCancelledAfterFiveAttempts) {
  win32::ScopedCallLog log;
  SidBuffer sid;
  {
    win32::ScopedCallFailure always("LookupAccountNameW", 122);
    EXPECT_EQ(GetWellKnownPrincipalId(0, sid), static_cast<oru::result_t>(0x80000051));
  }
  EXPECT_EQ(log.Count("LookupAccountNameW"), 5u);
  EXPECT_TRUE(sid.empty());
  // Not kept: the next caller looks up again.
  ASSERT_EQ(GetWellKnownPrincipalId(0, sid), 0);
  EXPECT_EQ(Text(sid), "S-1-5-21-7-8-9-500");
}

TEST_F(AclBuilderTest, OtherLookupErrorsAreReturnedAndNotKept) {
  win32::InjectCallFailure("LookupAccountNameW", 1332, 1);
  SidBuffer sid;
  EXPECT_EQ(GetComputerAccountSid(sid), static_cast<oru::result_t>(0x80070534));
  ASSERT_EQ(GetComputerAccountSid(sid), 0);
  EXPECT_EQ(Text(sid), "S-1-5-21-7-8-9");
  win32::InjectCallFailure("GetComputerNameW", 5, 1);
  detail::ResetComputerAccountSidCacheForTesting();
  EXPECT_EQ(GetComputerAccountSid(sid), static_cast<oru::result_t>(0x80000045));
}

TEST_F(AclBuilderTest, ACopyFailureIsTheWindowsError) {
  win32::InjectCallFailure("CopySid", 8, 1);
  SidBuffer sid;
  EXPECT_EQ(GetWellKnownPrincipalId(wellknown_principals::Everyone, sid), static_cast<oru::result_t>(0x80000041));
  EXPECT_TRUE(sid.empty());
}

TEST_F(AclBuilderTest, ThreeAllowEntriesInOrder) {
  AclBuilder builder;
  builder.AddAccessAllowed(wellknown_principals::Everyone, 0x100000);
  builder.AddAccessAllowed(wellknown_principals::LocalSystem, 0x100002);
  builder.AddAccessAllowed(wellknown_principals::Administrators, 0x100002);
  DaclHolder dacl = builder.Build();
  ASSERT_NE(dacl, nullptr);
  ASSERT_TRUE(win32::IsValidAcl(dacl.get()));
  EXPECT_EQ(dacl->AclSize, 72);
  EXPECT_EQ(dacl->AceCount, 3);
  EXPECT_EQ(dacl->AclRevision, 2);
  const struct {
    uint32_t mask;
    const char* sid;
    uint16_t size;
  } expected[] = {{0x100000, "S-1-1-0", 20}, {0x100002, "S-1-5-18", 20}, {0x100002, "S-1-5-32-544", 24}};
  for (uint32_t i = 0; i < 3; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(win32::GetAce(dacl.get(), i, &ace));
    const auto* allowed = static_cast<const win32::ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, win32::ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, 3);
    EXPECT_EQ(allowed->Header.AceSize, expected[i].size);
    EXPECT_EQ(allowed->Mask, expected[i].mask);
    EXPECT_EQ(SidToString(const_cast<win32::DWORD*>(&allowed->SidStart)), expected[i].sid);
  }
}

TEST_F(AclBuilderTest, AnEmptyBuilderGivesAnEmptyValidList) {
  DaclHolder dacl = AclBuilder().Build();
  ASSERT_NE(dacl, nullptr);
  EXPECT_TRUE(win32::IsValidAcl(dacl.get()));
  EXPECT_EQ(dacl->AclSize, 8);
  EXPECT_EQ(dacl->AceCount, 0);
}

TEST_F(AclBuilderTest, FailuresThrowTheirChecks) {
  AclBuilder builder;
  try {
    builder.AddAccessAllowed(static_cast<wellknown_principals>(9), 1);
    FAIL();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 28u);
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
  }
  builder.AddAccessAllowed(wellknown_principals::Everyone, 1);

  win32::InjectCallFailure("LocalAlloc", 8, 1);
  EXPECT_THROW(builder.Build(), oru::CheckFailedException);

  win32::InjectCallFailure("InitializeAcl", 87, 1);
  try {
    builder.Build();
    FAIL();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 46u);
    EXPECT_EQ(e.message(), u"Last Error: 87");
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000046));
  }

  win32::InjectCallFailure("AddAccessAllowedAceEx", 1344, 1);
  try {
    builder.Build();
    FAIL();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 61u);
    EXPECT_EQ(e.message(), u", winErr = 1344");
  }
}

}  // namespace
}  // namespace acl_builder
