#include "common/security_facade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/additional_info.h"
#include "common/sysinfo.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/memory_tracer.h"
#include "doubles/windows10_machine.h"
#include "platform_utils/acl_builder.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "win32/processes/system_modules.h"
#include "win32/registry/registry.h"
#include "win32/security/logon.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace halcor_common::oru_facade {
namespace {

using oru::objptr_t;
using oru::result_t;
using oru::test::CountingAllocator;
using oru::test::FakeServiceLocator;
using oru::test::MemoryTracer;
using win32::SidBytes;

constexpr result_t R(uint32_t code) { return static_cast<result_t>(code); }

Sid ToSid(const SidBytes& bytes) {
  Sid sid;
  sid.append(bytes.begin(), bytes.end());
  return sid;
}

std::string Text(const Sid& sid) { return win32::SidToString(SidBytes(sid.begin(), sid.end())); }

class SecurityFacadeTest : public win32::test::IdentityFixture {
 protected:
  SecurityFacadeTest() {
    acl_builder::detail::ResetComputerAccountSidCacheForTesting();
    win32::SetModelComputerName(u"WORKBENCH");
    win32::SetAccountDomainSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
    win32::SetProcessIdentity(win32::MakeLocalSystemIdentity());
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    EXPECT_EQ(CreateSecurityObject(&locator, ISecurity::iid, security.put_void()), 0);
  }
  ~SecurityFacadeTest() override {
    security.reset();
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    acl_builder::detail::ResetComputerAccountSidCacheForTesting();
  }

  objptr_t<ISecurityContext> CurrentThreadContext() {
    objptr_t<ISecurityContext> context;
    EXPECT_EQ(security->GetCurrentThreadEffectiveSecurityContext(context.put()), 0);
    return context;
  }

  static std::string UserOf(ISecurityContext* context) {
    Sid sid;
    if (context == nullptr || context->GetUserSid(&sid) != 0) return "(failed)";
    return Text(sid);
  }

  std::vector<std::string> Lines300() const {
    std::vector<std::string> lines;
    for (const auto& line : tracer.Lines()) {
      if (line.level == 300) lines.push_back(line.text);
    }
    return lines;
  }

  CountingAllocator allocator;
  MemoryTracer tracer;
  FakeServiceLocator locator;
  objptr_t<ISecurity> security;
};

// --- SIDs ---

TEST_F(SecurityFacadeTest, WellKnownSids) {
  const char* expected[] = {"S-1-5-21-7-8-9-500", "S-1-5-21-7-8-9-501", "S-1-1-0",  "S-1-5-32-544", "S-1-5-32-545",
                            "S-1-5-32-546",       "S-1-5-18",           "S-1-5-19", "S-1-5-20"};
  for (uint32_t i = 0; i <= 8; ++i) {
    Sid sid;
    ASSERT_EQ(security->GetWellKnownSid(i, &sid), 0) << i;
    EXPECT_EQ(Text(sid), expected[i]);
  }
  const std::vector<uint8_t> everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  Sid sid;
  ASSERT_EQ(security->GetWellKnownSid(2, &sid), 0);
  EXPECT_EQ(std::vector<uint8_t>(sid.begin(), sid.end()), everyone);

  ASSERT_EQ(security->GetWellKnownSid(9, &sid), R(0x80000046));
  EXPECT_TRUE(sid.empty());
}

TEST_F(SecurityFacadeTest, TwoRacingFirstCallersLookTheDomainUpOnce) {
  win32::ScopedCallLog log;
  std::latch start(2);
  Sid a, b;
  result_t ra = -1, rb = -1;
  std::thread first([&] {
    start.arrive_and_wait();
    ra = security->GetWellKnownSid(0, &a);
  });
  std::thread second([&] {
    start.arrive_and_wait();
    rb = security->GetWellKnownSid(1, &b);
  });
  first.join();
  second.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  EXPECT_EQ(Text(a), "S-1-5-21-7-8-9-500");
  EXPECT_EQ(Text(b), "S-1-5-21-7-8-9-501");
  EXPECT_EQ(log.Count("LookupAccountNameW"), 1u);
}

TEST_F(SecurityFacadeTest, ALookupAnswering122ForeverIsCancelled) {
  win32::ScopedCallLog log;
  win32::ScopedCallFailure always("LookupAccountNameW", 122);
  Sid sid;
  EXPECT_EQ(security->GetWellKnownSid(0, &sid), R(0x80000051));
  EXPECT_EQ(log.Count("LookupAccountNameW"), 5u);
}

TEST_F(SecurityFacadeTest, CompareSids) {
  const Sid system = ToSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {18}));
  const Sid service = ToSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {19}));
  EXPECT_EQ(security->CompareSids(system, system), 0);
  EXPECT_EQ(security->CompareSids(system, service), 1);
  Sid cut;
  cut.append(system.begin(), system.end() - 1);
  EXPECT_EQ(security->CompareSids(cut, cut), 1);
  EXPECT_EQ(security->CompareSids(Sid(), Sid()), 1);
}

// --- contexts ---

TEST_F(SecurityFacadeTest, TheCurrentThreadsContext) {
  objptr_t<ISecurityContext> plain = CurrentThreadContext();
  EXPECT_EQ(UserOf(plain.get()), "S-1-5-18");

  win32::HANDLE u = TokenOf(User(u"u", 1500));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(u));
  objptr_t<ISecurityContext> impersonated = CurrentThreadContext();
  EXPECT_EQ(UserOf(impersonated.get()), "S-1-5-21-7-8-9-1500");
  win32::CloseHandle(u);

  win32::InjectCallFailure("OpenThreadToken", 5, 1);
  objptr_t<ISecurityContext> none;
  EXPECT_EQ(security->GetCurrentThreadEffectiveSecurityContext(none.put()), R(0x80000045));
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(Lines300().size(), 1u);
  EXPECT_NE(Lines300()[0].find(
                "[halcor_common::oru_facade::Security::GetCurrentThreadEffectiveSecurityContext] "),
            std::string::npos);
  EXPECT_NE(Lines300()[0].find("oru_security_facade_impl(79)"), std::string::npos);
}

TEST_F(SecurityFacadeTest, SessionContexts) {
  win32::AddSession(5, User(u"u", 1500));
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->GetSessionSecurityContext(5, context.put()), 0);
  EXPECT_EQ(UserOf(context.get()), "S-1-5-21-7-8-9-1500");

  win32::AddSession(6, std::nullopt);
  objptr_t<ISecurityContext> empty;
  EXPECT_EQ(security->GetSessionSecurityContext(6, empty.put()), R(0x800703F0));
  EXPECT_EQ(empty, nullptr);
  const std::vector<std::string> lines = Lines300();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[halcor_common::oru_facade::Security::GetSessionSecurityContext] ", 0), 0u);
  EXPECT_NE(lines[0].find("halcor_common/components/oru_facade/source/oru_security_facade_impl(95)"),
            std::string::npos);
  EXPECT_EQ(security->GetSessionSecurityContext(7, empty.put()), R(0x80010102));  // no such session
}

TEST_F(SecurityFacadeTest, ProcessContexts) {
  win32::AddProcess(4321, User(u"ui", 1600), u"\\Device\\HarddiskVolume1\\ui.exe");
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->GetProcessSecurityContext(4321, context.put()), 0);
  EXPECT_EQ(UserOf(context.get()), "S-1-5-21-7-8-9-1600");
  objptr_t<ISecurityContext> unknown;
  EXPECT_EQ(security->GetProcessSecurityContext(0x7FFFFFF0, unknown.put()), R(0x80000046));
  ASSERT_EQ(Lines300().size(), 1u);
  EXPECT_NE(Lines300()[0].find("[halcor_common::oru_facade::Security::GetProcessSecurityContext] "), std::string::npos);
  EXPECT_NE(Lines300()[0].find("oru_security_facade_impl(110)"), std::string::npos);
}

TEST_F(SecurityFacadeTest, ImpersonateAndRevertChangeOnlyTheCallingThread) {
  win32::AddSession(5, User(u"u", 1500));
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->GetSessionSecurityContext(5, context.put()), 0);
  ASSERT_EQ(context->Impersonate(), 0);
  EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1500");
  std::string other;
  std::thread([&] { other = ThreadUser(); }).join();
  EXPECT_EQ(other, "(none)");
  EXPECT_EQ(ProcessUser(), "S-1-5-18");
  ASSERT_EQ(context->Revert(), 0);
  EXPECT_EQ(ThreadUser(), "(none)");
  win32::InjectCallFailure("ImpersonateLoggedOnUser", 5, 1);
  EXPECT_EQ(context->Impersonate(), R(0x80000045));
}

// --- logons ---

class SecurityLogonTest : public SecurityFacadeTest {
 protected:
  SecurityLogonTest() { win32::AddTestAccount(u"alice", u"", u"hunter2", User(u"alice", 1500)); }

  static Account Alice(const char16_t* domain = u"") { return Account{oru::string16_t(u"alice"), oru::string16_t(domain)}; }

  bool AnyTraceHas(const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SecurityLogonTest, AnEmptyUserIsRefusedBeforeAnyLogon) {
  win32::ScopedCallLog log;
  objptr_t<ISecurityContext> context;
  EXPECT_EQ(security->LogonUserA(Account{}, u"hunter2", false, context.put()), R(0x80000046));
  EXPECT_EQ(security->LogonUserA(Account{}, u"hunter2", context.put()), R(0x80000046));
  EXPECT_EQ(log.Count("LogonUserW"), 0u);
  EXPECT_EQ(context, nullptr);
  const std::vector<std::string> lines = Lines300();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("oru_security_facade_impl(145)"), std::string::npos);
  EXPECT_NE(lines[1].find("oru_security_facade_impl(127)"), std::string::npos);
}

TEST_F(SecurityLogonTest, AnEmptyDomainIsPassedAsAnEmptyText) {
  win32::ScopedCallLog log;
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->LogonUserA(Alice(), u"hunter2", false, context.put()), 0);
  EXPECT_EQ(UserOf(context.get()), "S-1-5-21-7-8-9-1500");
  const std::vector<std::string> expected = {"LogonUserW alice\\"};
  EXPECT_EQ(log.Entries(), expected);  // no profile asked for
}

TEST_F(SecurityLogonTest, AWrongPasswordFailsAndIsNeverTracedOrLogged) {
  win32::ScopedCallLog log;
  objptr_t<ISecurityContext> context;
  EXPECT_EQ(security->LogonUserA(Alice(u"WORKBENCH"), u"hunter3", context.put()), R(0x8007052E));
  EXPECT_EQ(context, nullptr);
  const std::vector<std::string> lines = Lines300();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[halcor_common::oru_facade::Security::LogonUserA] ", 0), 0u);
  EXPECT_FALSE(AnyTraceHas("hunter"));
  for (const std::string& e : log.Entries()) EXPECT_EQ(e.find("hunter"), std::string::npos) << e;
  EXPECT_EQ(log.Count("LogonUserW alice\\WORKBENCH"), 1u);
}

TEST_F(SecurityLogonTest, AProfileFailureGivesNoContextAndClosesTheToken) {
  win32::ScopedCallLog log;
  win32::InjectCallFailure("LoadUserProfileW", 1450, 1);
  objptr_t<ISecurityContext> context;
  EXPECT_EQ(security->LogonUserA(Alice(), u"hunter2", context.put()), R(0x8000006C));
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(log.Count("CloseHandle token"), 1u);
  EXPECT_NE(Lines300().at(0).find("oru_security_facade_impl(127)"), std::string::npos);
}

TEST_F(SecurityLogonTest, TheLastReleaseUnloadsTheProfileBeforeClosingTheToken) {
  win32::ScopedCallLog log;
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->LogonUserA(Alice(), u"hunter2", context.put()), 0);
  EXPECT_EQ(log.Count("LoadUserProfileW alice"), 1u);
  log.Clear();
  context->AddRef();
  context->Release();
  EXPECT_TRUE(log.Entries().empty());
  context.reset();
  const std::vector<std::string> expected = {"UnloadUserProfile", "CloseHandle token"};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(SecurityLogonTest, AnImpersonatingCallerIsItselfAgainAfterTheCall) {
  win32::HANDLE u = TokenOf(User(u"u", 1400));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(u));
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->LogonUserA(Alice(), u"hunter2", context.put()), 0);
  EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1400");
  EXPECT_EQ(security->LogonUserA(Alice(), u"wrong", false, context.put()), R(0x8007052E));
  EXPECT_EQ(ThreadUser(), "S-1-5-21-7-8-9-1400");
  win32::CloseHandle(u);
}

// --- membership ---

TEST_F(SecurityFacadeTest, IsMember) {
  const SidBytes admins = win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {32, 544});
  const SidBytes staff = win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 3000});
  const SidBytes disabled = win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 3001});
  win32::Identity id = User(u"u", 1500, /*deny_only_admins=*/true);
  id.groups.push_back({staff, win32::kGroupEnabled});
  id.groups.push_back({disabled, win32::SE_GROUP_MANDATORY});
  win32::AddSession(5, id);
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->GetSessionSecurityContext(5, context.put()), 0);

  Sid invalid = ToSid(staff);
  invalid[1] = 9;  // announces more sub-authorities than it holds
  const struct {
    const char* name;
    Sid sid;
    result_t result;
  } cases[] = {
      {"empty", Sid(), R(0x80000046)},
      {"invalid bytes", invalid, R(0x80000046)},
      {"enabled group", ToSid(staff), 0},
      {"the user", ToSid(id.user), 0},
      {"Users", ToSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {32, 545})), 0},
      {"unrelated", ToSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 1, 1, 1, 1})), 1},
      {"deny-only Administrators", ToSid(admins), 1},
      {"disabled group", ToSid(disabled), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(context->IsMember(c.sid), c.result) << c.name;
}

TEST_F(SecurityFacadeTest, IsMemberReadsLargeTokens) {
  win32::Identity id = User(u"u", 1500);
  for (win32::DWORD i = 0; i < 1000; ++i) {
    id.groups.push_back({win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 5000 + i}), win32::kGroupEnabled});
  }
  win32::AddSession(5, id);
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->GetSessionSecurityContext(5, context.put()), 0);
  EXPECT_EQ(context->IsMember(ToSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9, 5999}))), 0);
  win32::InjectCallFailure("GetTokenInformation", 5, 1);
  EXPECT_EQ(context->IsMember(ToSid(id.user)), R(0x80000045));
}

TEST_F(SecurityFacadeTest, AContextWithoutTokenIsInInvalidState) {
  objptr_t<ISecurityContext> context(new SecurityContext(win32::UserToken()));
  Sid sid;
  EXPECT_EQ(context->GetUserSid(&sid), R(0x8000006A));
  EXPECT_EQ(context->IsMember(ToSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {18}))), R(0x8000006A));
}

TEST_F(SecurityFacadeTest, GetUserSidOfTheLargestSid) {
  win32::Identity id = User(u"big", 1500);
  id.user = win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  ASSERT_EQ(id.user.size(), 68u);
  win32::AddSession(5, id);
  objptr_t<ISecurityContext> context;
  ASSERT_EQ(security->GetSessionSecurityContext(5, context.put()), 0);
  Sid sid;
  ASSERT_EQ(context->GetUserSid(&sid), 0);
  EXPECT_EQ(std::vector<uint8_t>(sid.begin(), sid.end()), id.user);
  win32::InjectCallFailure("GetTokenInformation", 5, 1);
  EXPECT_EQ(context->GetUserSid(&sid), R(0x80000045));
}

// --- objects ---

TEST_F(SecurityFacadeTest, QueryInterfaceAndTheModuleObjectCount) {
  const int32_t before = oru::GetModuleObjectCount();
  void* out = nullptr;
  EXPECT_EQ(security->QueryInterface(0, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(security->QueryInterface(ISecurity::iid, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  out = nullptr;
  EXPECT_EQ(security->QueryInterface(ISysInfo::iid, &out), R(0x80000001));
  EXPECT_EQ(out, nullptr);

  objptr_t<ISecurityContext> context = CurrentThreadContext();
  EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
  EXPECT_EQ(context->QueryInterface(0, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(context->QueryInterface(ISecurityContext::iid, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  out = nullptr;
  EXPECT_EQ(context->QueryInterface(ISecurity::iid, &out), R(0x80000001));
  EXPECT_EQ(out, nullptr);
  context.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), before);

  security.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), before - 1);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(SecurityFacadeTest, CreationWithoutATracerGivesTheLocatorsCode) {
  FakeServiceLocator bare;
  bare.Provide(oru::IAllocator::iid, &allocator);
  bare.SetMissingResult(R(0x8000004C));
  const int32_t before = oru::GetModuleObjectCount();
  void* out = nullptr;
  EXPECT_EQ(CreateSecurityObject(&bare, ISecurity::iid, &out), R(0x8000004C));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_EQ(allocator.LiveBlocks(), 1u);  // only the fixture's object

  EXPECT_EQ(CreateSecurityObject(&locator, 0x12345678, &out), R(0x80000001));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

// --- SysInfo ---

class SysInfoTest : public SecurityFacadeTest {
 protected:
  SysInfoTest() { oru::test::InstallWindows10Machine(); }
  ~SysInfoTest() override { Reset(); }

  static void Reset() { oru::test::ResetSystemInfoCaches(); }

  objptr_t<ISysInfo> Make() {
    objptr_t<ISysInfo> info;
    EXPECT_EQ(CreateSysInfoObject(&locator, ISysInfo::iid, info.put_void()), 0);
    return info;
  }
};

TEST_F(SysInfoTest, GetInfoFromTheCacheReadOnce) {
  win32::ScopedCallLog log;
  objptr_t<ISysInfo> info = Make();
  SysInfoRecord a{}, b{};
  ASSERT_EQ(info->GetInfo(&a), 0);
  ASSERT_EQ(info->GetInfo(&b), 0);
  const uint32_t expected[9] = {0, 10, 0, 19045, 0, 3803, 1, 0, 48};
  EXPECT_EQ(std::memcmp(&a, expected, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(&b, expected, sizeof expected), 0);
  EXPECT_EQ(log.Count("RtlGetVersion"), 1u);
  EXPECT_EQ(log.Count("GetNativeSystemInfo"), 1u);
  EXPECT_EQ(log.Count("RegQueryValueExW"), 2u);  // the size, then the value, once
  EXPECT_EQ(log.Count("GetProductInfo"), 1u);
}

TEST_F(SysInfoTest, ArchitectureCodesAndAMissingEdition) {
  const struct {
    win32::WORD architecture;
    uint32_t code;
  } cases[] = {{0, 0}, {9, 1}, {6, 2}, {5, 3}, {12, 7}};
  objptr_t<ISysInfo> info = Make();
  for (const auto& c : cases) {
    Reset();
    win32::SetNativeProcessor(c.architecture, 0);
    SysInfoRecord record{};
    ASSERT_EQ(info->GetInfo(&record), 0);
    EXPECT_EQ(record.processor_architecture, c.code) << c.architecture;
  }
  Reset();
  win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetProductInfo");
  SysInfoRecord record{};
  ASSERT_EQ(info->GetInfo(&record), 0);
  EXPECT_EQ(record.product_type, 0u);
}

TEST_F(SysInfoTest, QueryInterfaceAndTheModuleObjectCount) {
  const int32_t before = oru::GetModuleObjectCount();
  objptr_t<ISysInfo> info = Make();
  EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
  void* out = nullptr;
  EXPECT_EQ(info->QueryInterface(0, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(info->QueryInterface(ISysInfo::iid, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  out = nullptr;
  EXPECT_EQ(info->QueryInterface(ISecurity::iid, &out), R(0x80000001));
  EXPECT_EQ(out, nullptr);
  info.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_EQ(CreateSysInfoObject(&locator, ISecurityContext::iid, &out), R(0x80000001));
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

}  // namespace
}  // namespace halcor_common::oru_facade
