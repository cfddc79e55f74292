/*
 * Checks the model of users, groups, privileges, sessions and processes that the account and token
 * calls answer from. The model is state shared by the whole process, so tests that compare exact
 * texts first pin the account domain or the computer name. Made identities are examined directly,
 * while names, sizes and error codes are checked through the Win32 calls. The last tests adopt a
 * real process into the model, read it back through its token and then forget it again.
 */
#include "win32/security/identity_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "doubles/identity_fixture.h"
#include "win32/processes/wts.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using test::IdentityFixture;

class IdentityModelTest : public IdentityFixture {};

// Both the SID and the exact attributes must match, so a group held for denying only does not
// count as an enabled one.
bool HasGroup(const Identity& id, const std::string& sid, DWORD attributes) {
  for (const IdentityGroup& g : id.groups) {
    if (SidToString(g.sid) == sid && g.attributes == attributes) return true;
  }
  return false;
}

TEST_F(IdentityModelTest, AccountDomainIsStableAndOfTheAccountForm) {
  const SidBytes first = GetAccountDomainSid();
  // The domain SID must survive a reset, or account SIDs made before it would no longer belong to
  // the same domain.
  ResetIdentityModel();
  EXPECT_EQ(GetAccountDomainSid(), first);
  // A SID takes 8 bytes plus 4 for each subauthority; the 21 and three domain numbers make 8 + 4 *
  // 4 = 24.
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(SidToString(first).rfind("S-1-5-21-", 0), 0u);

  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  EXPECT_EQ(SidToString(GetAccountDomainSid()), "S-1-5-21-7-8-9");
}

TEST_F(IdentityModelTest, DefaultProcessIdentityFollowsTheRealUser) {
  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  const Identity id = GetProcessIdentity();
  // The expectations depend on who runs the test: root is the SYSTEM account, and another user
  // becomes an account of the pinned domain.
  const uid_t uid = geteuid();
  if (uid == 0) {
    EXPECT_EQ(SidToString(id.user), "S-1-5-18");
    EXPECT_TRUE(HasGroup(id, "S-1-5-32-544", SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER));
  } else {
    // The last number of the SID is the uid plus 1000, added in 64 bits so that a large uid does
    // not wrap in the expected text.
    EXPECT_EQ(SidToString(id.user), "S-1-5-21-7-8-9-" + std::to_string(1000ull + uid));
    EXPECT_TRUE(HasGroup(id, "S-1-1-0", kGroupEnabled));
    EXPECT_TRUE(HasGroup(id, "S-1-5-32-545", kGroupEnabled));
    EXPECT_EQ(id.domain, GetModelComputerName());
    EXPECT_FALSE(id.name.empty());
  }
  EXPECT_EQ(geteuid(), uid);
}

TEST_F(IdentityModelTest, IdentitiesForUids) {
  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  const Identity system = MakeIdentityForUid(0, u"root", true);
  EXPECT_EQ(SidToString(system.user), "S-1-5-18");
  EXPECT_EQ(system.name, u"SYSTEM");
  EXPECT_EQ(system.domain, u"NT AUTHORITY");
  EXPECT_TRUE(HasGroup(system, "S-1-5-32-544", SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER));

  const Identity admin = MakeIdentityForUid(1001, u"alice", true);
  EXPECT_EQ(SidToString(admin.user), "S-1-5-21-7-8-9-2001");
  // A non-root administrator holds the Administrators group for denying only, unlike SYSTEM above,
  // where it is enabled. A plain user does not have the group at all.
  EXPECT_TRUE(HasGroup(admin, "S-1-5-32-544", SE_GROUP_USE_FOR_DENY_ONLY));

  const Identity plain = MakeIdentityForUid(1002, u"bob", false);
  for (const IdentityGroup& g : plain.groups) EXPECT_NE(SidToString(g.sid), "S-1-5-32-544");
}

TEST_F(IdentityModelTest, TheServicesAccountMayLockMemoryAPlainUserMayNot) {
  LUID lock_memory{};
  ASSERT_TRUE(LookupPrivilegeLuid(u"SeLockMemoryPrivilege", &lock_memory));
  // Gives the attributes of the privilege, or -1 when the identity lacks it. The signed 64-bit
  // result keeps a privilege that is held but disabled, 0, apart from one that is not held.
  auto attributes = [&](const Identity& id) -> int64_t {
    for (const IdentityPrivilege& p : id.privileges) {
      if (p.luid.LowPart == lock_memory.LowPart && p.luid.HighPart == lock_memory.HighPart) return p.attributes;
    }
    return -1;
  };
  EXPECT_EQ(attributes(MakeIdentityForUid(1002, u"svc", false)), 0) << "held, disabled";
  EXPECT_EQ(attributes(MakeIdentityForUid(0, u"root", true)), SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED);
  EXPECT_EQ(attributes(MakeLocalUserIdentity(u"carol", 1500)), -1);
}

TEST_F(IdentityModelTest, ComputerName) {
  const std::u16string name = GetModelComputerName();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  for (char16_t c : name) EXPECT_FALSE(c >= u'a' && c <= u'z');

  char16_t buffer[16];
  // The size goes both ways: in, the room in characters; out, the room needed with the terminator
  // on failure, but the length without it on success.
  DWORD size = 1;
  EXPECT_FALSE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), 111u);
  EXPECT_EQ(size, name.size() + 1);
  size = 16;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer, size), name);
}

TEST_F(IdentityModelTest, GetComputerNameExWGivesTheFullyQualifiedNameOnly) {
  SetModelComputerName(u"WORKBENCH");
  char16_t buffer[16];
  DWORD size = 1;
  EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buffer, &size));
  EXPECT_EQ(GetLastError(), 111u);
  // WORKBENCH has 9 characters, so 10 are needed with the terminator.
  EXPECT_EQ(size, 10u);
  size = 16;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, buffer, &size));
  EXPECT_EQ(std::u16string(buffer, size), u"WORKBENCH");
  size = 16;
  EXPECT_FALSE(GetComputerNameExW(0, buffer, &size));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST_F(IdentityModelTest, LookupAccountNameOfTheComputerGivesTheAccountDomain) {
  SetModelComputerName(u"WORKBENCH");
  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  char16_t domain[4];
  // Room for 4 characters is too little for the domain name, while the SID buffer is large enough;
  // the call still fails as a whole and reports both sizes.
  DWORD domain_size = 4;
  SID_NAME_USE use{};
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"workbench", sid, &sid_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(domain_size, 10u);  // with the terminator
  EXPECT_EQ(sid_size, 24u);

  char16_t big[10];
  // The size is exactly enough. On success it comes back as 9, without the terminator, so it has
  // to be set again before the next call.
  domain_size = 10;
  ASSERT_TRUE(LookupAccountNameW(nullptr, u"WORKBENCH", sid, &sid_size, big, &domain_size, &use));
  EXPECT_EQ(SidToString(sid), "S-1-5-21-7-8-9");
  EXPECT_EQ(std::u16string(big), u"WORKBENCH");
  EXPECT_EQ(domain_size, 9u);
  EXPECT_EQ(use, SidTypeDomain);

  sid_size = sizeof sid;
  domain_size = 10;
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"nobody-here", sid, &sid_size, big, &domain_size, &use));
  EXPECT_EQ(GetLastError(), 1332u);
  // The account is one that was just found, so error 1722 comes from naming another machine and
  // not from the name.
  EXPECT_FALSE(LookupAccountNameW(u"OTHER", u"WORKBENCH", sid, &sid_size, big, &domain_size, &use));
  EXPECT_EQ(GetLastError(), 1722u);
}

TEST_F(IdentityModelTest, LookupAccountNameAsksForRoomOnDemandWithTheSizes) {
  SetModelComputerName(u"WORKBENCH");
  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  BYTE sid[SECURITY_MAX_SID_SIZE] = {};
  char16_t domain[16] = {};
  SID_NAME_USE use{};
  // The first two calls are refused although the buffers are big enough, which lets a caller's
  // loop of asking and growing be tested. The third call goes through.
  ScopedCallFailure twice("LookupAccountNameW", 122, 2);
  for (int refusal = 0; refusal < 2; ++refusal) {
    DWORD sid_size = sizeof sid;
    DWORD domain_size = 16;
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"WORKBENCH", sid, &sid_size, domain, &domain_size, &use));
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(sid_size, 24u) << "the needed sizes even with room enough";
    EXPECT_EQ(domain_size, 10u);
    EXPECT_EQ(sid[0], 0u) << "nothing written";
  }
  // These are the sizes the refusals reported, used as they are, which shows that they are
  // sufficient.
  DWORD sid_size = 24;
  DWORD domain_size = 10;
  ASSERT_TRUE(LookupAccountNameW(nullptr, u"WORKBENCH", sid, &sid_size, domain, &domain_size, &use));
  EXPECT_EQ(SidToString(sid), "S-1-5-21-7-8-9");

  ScopedCallFailure other("LookupAccountNameW", 5, 1);
  sid_size = 0;
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"WORKBENCH", sid, &sid_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(sid_size, 0u) << "another failure changes nothing";
}

TEST_F(IdentityModelTest, LookupAccountSidNamesKnownSids) {
  SetModelComputerName(u"WORKBENCH");
  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  // The name carol is known to the lookup through the user of this session, whose SID ends in
  // 1500.
  AddSession(3, User(u"carol", 1500));
  const struct {
    SidBytes sid;
    const char16_t* domain;
    const char16_t* name;
  } cases[] = {
      {MakeSid(SECURITY_WORLD_SID_AUTHORITY, {0}), u"", u"Everyone"},
      {MakeSid(SECURITY_NT_AUTHORITY, {32, 544}), u"BUILTIN", u"Administrators"},
      {MakeSid(SECURITY_NT_AUTHORITY, {18}), u"NT AUTHORITY", u"SYSTEM"},
      {MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 500}), u"WORKBENCH", u"Administrator"},
      {MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 1500}), u"WORKBENCH", u"carol"},
  };
  for (const auto& c : cases) {
    char16_t name[80], domain[80];
    DWORD name_size = 80, domain_size = 80;
    SID_NAME_USE use{};
    ASSERT_TRUE(LookupAccountSidW(nullptr, const_cast<BYTE*>(c.sid.data()), name, &name_size, domain, &domain_size,
                                  &use))
        << SidToString(c.sid);
    EXPECT_EQ(std::u16string(name), c.name);
    EXPECT_EQ(std::u16string(domain), c.domain);
  }

  char16_t name[2], domain[80];
  DWORD name_size = 2, domain_size = 80;
  SID_NAME_USE use{};
  SidBytes system = MakeSid(SECURITY_NT_AUTHORITY, {18});
  // Only the name is short of room, 2 against the 7 that SYSTEM needs with its terminator, yet the
  // domain size is reported too: 12 characters and the terminator make 13.
  EXPECT_FALSE(LookupAccountSidW(nullptr, system.data(), name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(name_size, 7u);
  EXPECT_EQ(domain_size, 13u);

  SidBytes unknown = MakeSid(SECURITY_NT_AUTHORITY, {21, 1, 1, 1, 1234});
  // The name buffer is still too small, but an unknown SID gives 1332 and not 122, so the lookup
  // comes before the check for room.
  name_size = 2;
  EXPECT_FALSE(LookupAccountSidW(nullptr, unknown.data(), name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), 1332u);
}

TEST_F(IdentityModelTest, PrivilegeNames) {
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeLuid(u"SeDebugPrivilege", &luid));
  EXPECT_EQ(luid.LowPart, 20u);
  // Privilege names are matched without regard to case.
  EXPECT_TRUE(LookupPrivilegeLuid(u"seshutdownprivilege", &luid));
  EXPECT_EQ(luid.LowPart, 19u);
  EXPECT_FALSE(LookupPrivilegeLuid(u"SeNoSuchPrivilege", &luid));
}

// What a process of the system becomes when it is adopted: the user, name
// and session the model gives it, "" when refused.
struct Adopted {
  std::string user;
  std::u16string name;
  DWORD session = 0;
};

// Goes the way a client would: process, token, user SID, then account name. A step that fails
// leaves its field empty, so the caller's comparison reports it, and the handles opened so far are
// still closed.
Adopted Examine(DWORD pid) {
  Adopted out;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, 0, pid);
  if (process == nullptr) return out;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    // TOKEN_USER holds a pointer to a SID that lies in the same buffer, so there must be room for
    // both, aligned for the pointer.
    alignas(8) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed)) {
      out.user = SidToString(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
      char16_t name[128];
      char16_t domain[128];
      DWORD name_size = 128;
      DWORD domain_size = 128;
      SID_NAME_USE use;
      if (LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &name_size, domain,
                            &domain_size, &use)) {
        out.name = name;
      }
    }
    CloseHandle(token);
  }
  CloseHandle(process);
  EXPECT_TRUE(ProcessIdToSessionId(pid, &out.session));
  return out;
}

TEST_F(IdentityModelTest, AProcessOfTheSystemIsAdoptedAsTheModelsUserOfItsUid) {
  SetAccountDomainSid(MakeSid(SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  // The test's parent is a real process the model has never heard of.
  const auto pid = static_cast<DWORD>(::getppid());
  DWORD session = 0;
  // The parent must be unknown at the start, or the checks after each adoption would prove
  // nothing.
  ASSERT_FALSE(ProcessIdToSessionId(pid, &session));
  EXPECT_EQ(GetLastError(), 87u);
  const std::string own = ProcessUser();
  const uint32_t nobody = 65534;
  struct Case {
    const char* what;
    uint32_t uid;
    bool kept_in_session_3;
    std::string user;
    std::u16string name;  // empty: not looked at
    DWORD session;
  } cases[] = {
      {"the service's own uid", static_cast<uint32_t>(::geteuid()), false, own, u"", 0},
      {"a uid from the passwd entry", nobody, false, "S-1-5-21-7-8-9-66534", u"nobody", 0},
      {"a uid the model keeps a user for", nobody, true, "S-1-5-21-7-8-9-66534", u"kept", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what an earlier case may have kept in session 3, so that each case starts without it.
    RemoveSession(3);
    // A session user of the same SID takes precedence over the passwd entry: the name becomes kept
    // and the process lands in session 3 rather than 0.
    if (c.kept_in_session_3) AddSession(3, User(u"kept", 1000 + nobody));
    ASSERT_TRUE(AdoptSystemProcess(pid, c.uid));
    const Adopted adopted = Examine(pid);
    EXPECT_EQ(adopted.user, c.user);
    if (!c.name.empty()) {
      EXPECT_EQ(adopted.name, c.name);
    }
    EXPECT_EQ(adopted.session, c.session);
    ForgetAdoptedProcess(pid);
    // One adoption is undone by one forgetting, which also leaves the process unknown for the next
    // case.
    EXPECT_FALSE(ProcessIdToSessionId(pid, &session));
  }

  // A uid the system does not know is refused.
  SetLastError(0);
  EXPECT_FALSE(AdoptSystemProcess(pid, 4242424));
  EXPECT_EQ(GetLastError(), 87u);
  // A refused adoption must leave no entry behind.
  EXPECT_FALSE(ProcessIdToSessionId(pid, &session));
}

TEST_F(IdentityModelTest, AdoptionsCountAndNeverReplaceTheModelsOwnProcesses) {
  const auto pid = static_cast<DWORD>(::getppid());
  DWORD session = 0;
  ASSERT_TRUE(AdoptSystemProcess(pid, static_cast<uint32_t>(::geteuid())));
  // Adoptions are counted: after two of them the first forgetting keeps the process known, and the
  // second removes it.
  ASSERT_TRUE(AdoptSystemProcess(pid, static_cast<uint32_t>(::geteuid())));
  ForgetAdoptedProcess(pid);
  EXPECT_TRUE(ProcessIdToSessionId(pid, &session));
  ForgetAdoptedProcess(pid);
  EXPECT_FALSE(ProcessIdToSessionId(pid, &session));

  // A process a test entered stays what the test said.
  AddProcess(pid, User(u"alice", 1001), u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", 2);
  // The adoption succeeds but changes nothing: the process stays in session 2 as alice, and
  // forgetting the adoption does not remove it.
  ASSERT_TRUE(AdoptSystemProcess(pid, 0));
  ForgetAdoptedProcess(pid);
  ASSERT_TRUE(ProcessIdToSessionId(pid, &session));
  EXPECT_EQ(session, 2u);
  // Entered by a test over an adoption, it is the test's too.
  RemoveProcess(pid);
  ASSERT_TRUE(AdoptSystemProcess(pid, 0));
  AddProcess(pid, User(u"alice", 1001), u"\\Device\\HarddiskVolume1\\P\\ztrui.exe", 2);
  // Without the change of owner this would take the count to zero and remove the process the test
  // has just entered.
  ForgetAdoptedProcess(pid);
  EXPECT_TRUE(ProcessIdToSessionId(pid, &session));
}

}  // namespace
}  // namespace win32
