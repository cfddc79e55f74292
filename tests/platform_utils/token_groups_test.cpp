#include "platform_utils/token_groups.h"

#include <gtest/gtest.h>

#include "doubles/identity_fixture.h"
#include "platform_utils/user_token.h"
#include "win32/system/call_faults.h"

namespace security {
namespace {

using namespace win32;

class TokenGroupsTest : public test::IdentityFixture {
 protected:
  TokenGroupsTest() { SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9})); }
};

TEST_F(TokenGroupsTest, OnlyEnabledNotDenyOnlyEntriesCount) {
  Identity id = User(u"u", 1500);
  id.groups.clear();
  const struct {
    DWORD rid;
    DWORD attributes;
    bool counts;
  } groups[] = {
      {2000, kGroupEnabled, true},
      {2001, SE_GROUP_ENABLED, true},
      {2002, SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT, false},  // not enabled
      {2003, SE_GROUP_USE_FOR_DENY_ONLY, false},
      {2004, kGroupEnabled | SE_GROUP_USE_FOR_DENY_ONLY, false},
  };
  for (const auto& g : groups) id.groups.push_back({MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9, g.rid}), g.attributes});
  UserToken token(TokenOf(id));
  TokenGroupsBuffer buffer;
  ASSERT_EQ(buffer.Query(token.token()), 0);
  EXPECT_EQ(buffer.size(), TokenGroupsBuffer::kInitialSize);
  for (const auto& g : groups) {
    SidBytes sid = MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9, g.rid});
    EXPECT_EQ(ListsEnabledSid(*buffer.info(), sid.data()), g.counts) << g.rid;
  }
  EXPECT_TRUE(ListsEnabledSid(*buffer.info(), id.user.data()));  // the user, attributes 0
}

TEST_F(TokenGroupsTest, LargeTokensAreReadIntoAGrownBuffer) {
  Identity id = User(u"u", 1500);
  for (DWORD i = 0; i < 1000; ++i) id.groups.push_back({MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 5000 + i}), kGroupEnabled});
  UserToken token(TokenOf(id));
  TokenGroupsBuffer buffer;
  ASSERT_EQ(buffer.Query(token.token()), 0);
  EXPECT_GT(buffer.size(), TokenGroupsBuffer::kInitialSize);
  SidBytes last = MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 5999});
  EXPECT_TRUE(ListsEnabledSid(*buffer.info(), last.data()));
}

TEST_F(TokenGroupsTest, ABufferThatWouldNotGrowEndsTheQuery) {
  UserToken token(TokenOf(User(u"u", 1500)));
  TokenGroupsBuffer buffer;
  ScopedCallFailure failure("GetTokenInformation", 122);
  EXPECT_EQ(buffer.Query(token.token()), static_cast<oru::result_t>(0x80000044));
}

}  // namespace
}  // namespace security
