/*
 * Checks the SID functions: binary layout, well-known and account SIDs, copying, comparing,
 * validation, and conversion from text. Most cases build a SID, pass it to a call, and compare its
 * text form or the thread's last error. Sizes follow one rule throughout: 8 bytes of header plus 4
 * for each sub-authority, 15 of them at most. Injected failures are keyed by call name and stay in
 * force until used up, cleared or out of scope.
 */
#include "win32/security/sid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win32/security/acl.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

TEST(SidTest, LayoutIsTheWindowsBinaryForm) {
  const SidBytes admins = MakeSid(SECURITY_NT_AUTHORITY, {32, 544});
  // Revision 1, a count of 2, then the authority as six big-endian bytes ending in 5. The
  // sub-authorities are little-endian: 32 is 20 00 00 00, and 544 is 0x220, so 20 02 00 00.
  const std::vector<BYTE> expected = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
  EXPECT_EQ(admins, expected);
  EXPECT_EQ(GetLengthSid(const_cast<BYTE*>(admins.data())), 16u);
  // The largest SID has 15 sub-authorities: 8 + 15 * 4 = 68 bytes.
  EXPECT_EQ(GetSidLengthRequired(15), SECURITY_MAX_SID_SIZE);
  EXPECT_EQ(SidToString(admins), "S-1-5-32-544");
}

TEST(SidTest, CreateWellKnownSidGivesTheTable) {
  const struct {
    WELL_KNOWN_SID_TYPE type;
    const char* text;
  } cases[] = {
      {WinWorldSid, "S-1-1-0"},           {WinBuiltinAdministratorsSid, "S-1-5-32-544"},
      {WinBuiltinUsersSid, "S-1-5-32-545"}, {WinBuiltinGuestsSid, "S-1-5-32-546"},
      {WinLocalSystemSid, "S-1-5-18"},    {WinLocalServiceSid, "S-1-5-19"},
      {WinNetworkServiceSid, "S-1-5-20"}, {WinLowLabelSid, "S-1-16-4096"},
  };
  for (const auto& c : cases) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    // size goes in as the buffer's capacity and comes back as the SID's length, so it is set anew
    // for each case.
    DWORD size = sizeof sid;
    ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, sid, &size)) << c.text;
    EXPECT_EQ(SidToString(sid), c.text);
    EXPECT_EQ(size, GetLengthSid(sid));
  }
}

TEST(SidTest, AccountSidsNeedAnAccountDomain) {
  // An account domain is 21 followed by three numbers; the call appends the account's own number,
  // 500 for the administrator and 501 for the guest.
  SidBytes domain = MakeSid(SECURITY_NT_AUTHORITY, {21, 1, 2, 3});
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinAccountAdministratorSid, domain.data(), sid, &size));
  EXPECT_EQ(SidToString(sid), "S-1-5-21-1-2-3-500");
  // The call before left the SID's length here, not the buffer's capacity.
  size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinAccountGuestSid, domain.data(), sid, &size));
  EXPECT_EQ(SidToString(sid), "S-1-5-21-1-2-3-501");

  size = sizeof sid;
  EXPECT_FALSE(CreateWellKnownSid(WinAccountGuestSid, nullptr, sid, &size));
  EXPECT_EQ(GetLastError(), 87u);
  // A valid SID, but its first sub-authority is 32 and not 21, so it cannot serve as an account
  // domain.
  SidBytes not_a_domain = MakeSid(SECURITY_NT_AUTHORITY, {32, 544});
  EXPECT_FALSE(CreateWellKnownSid(WinAccountGuestSid, not_a_domain.data(), sid, &size));
  EXPECT_EQ(GetLastError(), 87u);
}

TEST(SidTest, ShortBuffersReportTheNeededSize) {
  // Room for the header alone, while the administrators' SID needs 8 + 2 * 4 = 16.
  BYTE sid[8];
  DWORD size = sizeof sid;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(size, 16u);

  SidBytes source = MakeSid(SECURITY_NT_AUTHORITY, {18});
  BYTE copy[SECURITY_MAX_SID_SIZE] = {};
  // One sub-authority makes 12 bytes, so 11 is one short and 12 is just enough.
  EXPECT_FALSE(CopySid(11, copy, source.data()));
  EXPECT_EQ(GetLastError(), 122u);
  ASSERT_TRUE(CopySid(12, copy, source.data()));
  EXPECT_TRUE(EqualSid(copy, source.data()));
}

TEST(SidTest, EqualSidAndValidity) {
  SidBytes a = MakeSid(SECURITY_NT_AUTHORITY, {18});
  SidBytes b = MakeSid(SECURITY_NT_AUTHORITY, {19});
  EXPECT_TRUE(EqualSid(a.data(), a.data()));
  EXPECT_FALSE(EqualSid(a.data(), b.data()));
  // Two valid SIDs that differ leave the last error at 0, which tells "different" apart from the
  // 1337 for an invalid SID below.
  EXPECT_EQ(GetLastError(), 0u);

  SidBytes bad = a;
  // Byte 0 is the revision, and 1 is the value accepted.
  bad[0] = 2;
  EXPECT_FALSE(IsValidSid(bad.data()));
  EXPECT_FALSE(EqualSid(bad.data(), a.data()));
  EXPECT_EQ(GetLastError(), 1337u);
  EXPECT_FALSE(IsValidSid(nullptr));

  // The buffer form wants the exact length: 12 bytes here, neither fewer nor more.
  EXPECT_TRUE(IsValidSidBuffer(a.data(), a.size()));
  EXPECT_FALSE(IsValidSidBuffer(a.data(), a.size() - 1));   // cut
  EXPECT_FALSE(IsValidSidBuffer(a.data(), a.size() + 4));   // trailing bytes
  EXPECT_FALSE(IsValidSidBuffer(bad.data(), bad.size()));
  EXPECT_FALSE(IsValidSidBuffer(a.data(), 0));
  // The count byte claims 16 sub-authorities, one above the limit.
  BYTE too_many[8] = {1, 16, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(IsValidSidBuffer(too_many, sizeof too_many));
}

TEST(SidTest, AllocateAndInitializeSid) {
  const SID_IDENTIFIER_AUTHORITY label = {{0, 0, 0, 0, 0, 16}};
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&label, 1, 4096, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(SidToString(sid), "S-1-16-4096");
  EXPECT_EQ(FreeSid(sid), nullptr);
  // The call has eight sub-authority parameters, so a count of nine is refused.
  EXPECT_FALSE(AllocateAndInitializeSid(&label, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), 87u);
}

TEST(SidTest, CallsFailOnDemand) {
  SidBytes source = MakeSid(SECURITY_NT_AUTHORITY, {18});
  BYTE copy[SECURITY_MAX_SID_SIZE];
  {
    ScopedCallFailure failure("CopySid", 8, 1);
    EXPECT_FALSE(CopySid(sizeof copy, copy, source.data()));
    EXPECT_EQ(GetLastError(), 8u);
    EXPECT_TRUE(CopySid(sizeof copy, copy, source.data()));  // one failure only
  }
  InjectCallFailure("CreateWellKnownSid", 5, kFailEveryCall);
  DWORD size = sizeof copy;
  EXPECT_FALSE(CreateWellKnownSid(WinWorldSid, nullptr, copy, &size));
  EXPECT_FALSE(CreateWellKnownSid(WinWorldSid, nullptr, copy, &size));
  // A failure injected with kFailEveryCall is not used up by calls, so it has to be cleared before
  // the next one can succeed.
  ClearCallFailures();
  EXPECT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, copy, &size));
}

TEST(SidTest, ConvertStringSidToSidReadsTheTextForm) {
  // The accepted texts cover a lower-case prefix, a hexadecimal authority and no sub-authority at
  // all. Among the refused, 4294967296 is 2^32, one more than a sub-authority can hold, and the
  // last case has 16 sub-authorities where 15 is the limit. A trailing space or dash is refused as
  // well.
  const struct {
    const char16_t* text;
    std::string sid;  // "" when refused
  } cases[] = {
      {u"S-1-1-0", "S-1-1-0"},
      {u"s-1-5-32-544", "S-1-5-32-544"},
      {u"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001"},
      {u"S-1-0x000000000005-18", "S-1-5-18"},
      {u"S-1-5", "S-1-5"},
      {u"admin", ""},
      {u"", ""},
      {u"S-2-5-18", ""},
      {u"S-1-5-", ""},
      {u"S-1-5-18 ", ""},
      {u"S-1-5-4294967296", ""},
      {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", ""},
  };
  for (const auto& c : cases) {
    // Starts as a non-null value so that the null expected after a refusal must have been written
    // by the call.
    PSID sid = reinterpret_cast<PSID>(1);
    // Clears the error of the previous case, which could otherwise pass for this one's.
    SetLastError(0);
    const BOOL ok = ConvertStringSidToSidW(c.text, &sid);
    if (c.sid.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), 1337u);
      EXPECT_EQ(sid, nullptr);
    } else {
      ASSERT_TRUE(ok);
      EXPECT_EQ(SidToString(sid), c.sid);
      // The converted SID is allocated for the caller, who frees it with LocalFree.
      LocalFree(sid);
    }
  }
  PSID sid = nullptr;
  EXPECT_FALSE(ConvertStringSidToSidW(nullptr, &sid));
  EXPECT_EQ(GetLastError(), 87u);
  ScopedCallFailure refuse("ConvertStringSidToSidW", 8, 1);
  EXPECT_FALSE(ConvertStringSidToSidW(u"S-1-1-0", &sid));
  EXPECT_EQ(GetLastError(), 8u);
}

}  // namespace
}  // namespace win32
