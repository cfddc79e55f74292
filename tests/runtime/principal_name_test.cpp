/*
 * Turns SIDs into account names against a modelled Windows and checks the text on success and the
 * result code on failure. Each test sets up accounts or forced errors first and then passes the
 * SID as a byte vector.
 */
#include "runtime/principal_name.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/identity_fixture.h"
#include "runtime/result.h"
#include "win32/system/call_faults.h"

namespace oru::security {
namespace {

class PrincipalNameTest : public win32::test::IdentityFixture {};

vector_t<uint8_t> Sid(const win32::SidBytes& bytes) {
  vector_t<uint8_t> sid;
  sid.append(bytes.begin(), bytes.end());
  return sid;
}

std::u16string Std(const string16_t& text) { return std::u16string(text.data(), text.size()); }

TEST_F(PrincipalNameTest, DomainBackslashUser) {
  win32::SetModelComputerName(u"WORKSTATION");
  // The user part alone is 74 characters, so a name longer than 64 has to come back whole.
  const win32::Identity user = User(u"a-rather-long-user-name-that-needs-more-than-sixty-four-characters-of-room", 1001);
  win32::AddSession(5, user);
  string16_t name;
  ASSERT_EQ(GetPrincipalName(Sid(user.user), name), 0);
  EXPECT_EQ(Std(name), u"WORKSTATION\\a-rather-long-user-name-that-needs-more-than-sixty-four-characters-of-room");
  ASSERT_EQ(GetPrincipalName(Sid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {18})), name), 0);
  EXPECT_EQ(Std(name), u"NT AUTHORITY\\SYSTEM");
}

// The Windows error number lands in the low half of the code: 1332 is 0x534 and gives 0x80070534.
TEST_F(PrincipalNameTest, FailuresAreTheConvertedErrors) {
  string16_t name(u"kept");
  EXPECT_EQ(GetPrincipalName(Sid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 9, 9, 9, 4242})), name),
            static_cast<result_t>(0x80070534))
      << "1332: no such account";
  EXPECT_EQ(GetPrincipalName(vector_t<uint8_t>(3), name), static_cast<result_t>(0x80070539)) << "1337";
  // The same SID resolves in the test above, so this failure comes from the forced error. The text
  // must have survived the three failures unchanged.
  win32::ScopedCallFailure refuse("LookupAccountSidW", 5, 1);
  EXPECT_EQ(GetPrincipalName(Sid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {18})), name), eAccessDenied);
  EXPECT_EQ(Std(name), u"kept");
}

}  // namespace
}  // namespace oru::security
