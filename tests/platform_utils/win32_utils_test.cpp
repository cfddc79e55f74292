#include "platform_utils/win32_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/identity_fixture.h"
#include "doubles/memory_tracer.h"
#include "module_tracer_scope.h"
#include "platform_utils/acl_builder.h"
#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/processes/system_modules.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace win32_utils {
namespace {

using oru::test::MemoryTracer;
using oru::test::ScopedModuleTracer;

class Win32UtilsTest : public win32::test::IdentityFixture {
 protected:
  Win32UtilsTest() : scope(&tracer) {}

  static acl_builder::DaclHolder EveryoneSynchronize() {
    acl_builder::AclBuilder builder;
    builder.AddAccessAllowed(acl_builder::wellknown_principals::Everyone, win32::SYNCHRONIZE);
    return builder.Build();
  }

  bool HasLine(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  MemoryTracer tracer;
  ScopedModuleTracer scope;
};

TEST_F(Win32UtilsTest, LowIntegrityAttributesCarryTheDaclAndTheLabel) {
  acl_builder::DaclHolder dacl = EveryoneSynchronize();
  SecurityAttributesPtr holder = MakeLowIntegritySecurityAttributes(dacl.get());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->attributes.nLength, sizeof(win32::SECURITY_ATTRIBUTES));
  EXPECT_EQ(holder->attributes.lpSecurityDescriptor, &holder->descriptor);
  EXPECT_EQ(holder->attributes.bInheritHandle, win32::kFalse);
  EXPECT_EQ(holder->descriptor.Control, win32::SE_DACL_PRESENT | win32::SE_SACL_PRESENT);
  ASSERT_EQ(holder->dacl.size(), dacl->AclSize);
  EXPECT_EQ(std::memcmp(holder->dacl.data(), dacl.get(), dacl->AclSize), 0);
  EXPECT_EQ(holder->descriptor.Dacl, reinterpret_cast<win32::ACL*>(holder->dacl.data()));

  ASSERT_EQ(holder->sacl.size(), 28u);
  EXPECT_EQ(holder->descriptor.Sacl, reinterpret_cast<win32::ACL*>(holder->sacl.data()));
  void* ace = nullptr;
  ASSERT_TRUE(win32::GetAce(holder->descriptor.Sacl, 0, &ace));
  const auto* label = static_cast<const win32::SYSTEM_MANDATORY_LABEL_ACE*>(ace);
  EXPECT_EQ(label->Header.AceType, win32::SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label->Header.AceFlags, 0);
  EXPECT_EQ(label->Mask, 0u);
  EXPECT_EQ(win32::SidToString(const_cast<win32::DWORD*>(&label->SidStart)), "S-1-16-4096");
}

TEST_F(Win32UtilsTest, WithoutAddMandatoryAceOnlyTheDacl) {
  acl_builder::DaclHolder dacl = EveryoneSynchronize();
  {
    win32::ScopedSystemExportRemoval removal(u"advapi32.dll", "AddMandatoryAce");
    SecurityAttributesPtr holder = MakeLowIntegritySecurityAttributes(dacl.get());
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(holder->sacl.empty());
    EXPECT_EQ(holder->descriptor.Sacl, nullptr);
    EXPECT_EQ(holder->descriptor.Control, win32::SE_DACL_PRESENT);
  }
  for (const char* step : {"AddMandatoryAce", "SetSecurityDescriptorSacl", "AllocateAndInitializeSid"}) {
    win32::ScopedCallFailure failure(step, 87, 1);
    SecurityAttributesPtr holder = MakeLowIntegritySecurityAttributes(dacl.get());
    ASSERT_NE(holder, nullptr) << step;
    EXPECT_TRUE(holder->sacl.empty()) << step;
    EXPECT_EQ(holder->descriptor.Sacl, nullptr) << step;
    EXPECT_EQ(holder->descriptor.Control, win32::SE_DACL_PRESENT) << step;
  }
}

TEST_F(Win32UtilsTest, NoAttributesWithoutAValidDaclOrDescriptor) {
  EXPECT_EQ(MakeLowIntegritySecurityAttributes(nullptr), nullptr);
  alignas(8) uint8_t bad[8] = {9, 0, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(MakeLowIntegritySecurityAttributes(reinterpret_cast<win32::ACL*>(bad)), nullptr);
  acl_builder::DaclHolder dacl = EveryoneSynchronize();
  for (const char* step : {"InitializeSecurityDescriptor", "SetSecurityDescriptorDacl"}) {
    win32::ScopedCallFailure failure(step, 87, 1);
    EXPECT_EQ(MakeLowIntegritySecurityAttributes(dacl.get()), nullptr) << step;
  }
}

TEST_F(Win32UtilsTest, EveryoneAttributes) {
  SecurityAttributesPtr holder = MakeEveryoneSecurityAttributes(win32::EVENT_ALL_ACCESS);
  ASSERT_NE(holder, nullptr);
  const auto* dacl = holder->descriptor.Dacl;
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AclSize, 28);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(win32::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const win32::ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceFlags, 0);
  EXPECT_EQ(allowed->Mask, win32::EVENT_ALL_ACCESS);
  EXPECT_EQ(win32::SidToString(const_cast<win32::DWORD*>(&allowed->SidStart)), "S-1-1-0");
  EXPECT_FALSE(holder->sacl.empty());

  win32::ScopedCallFailure failure("InitializeAcl", 87, 1);
  EXPECT_EQ(MakeEveryoneSecurityAttributes(win32::EVENT_ALL_ACCESS), nullptr);
}

TEST_F(Win32UtilsTest, EnablePrivilege) {
  win32::SetProcessIdentity(User(u"svc", 1001));  // SeShutdownPrivilege held, SeDebugPrivilege not
  win32::ScopedCallLog log;
  EXPECT_EQ(EnablePrivilege(u"SeNoSuchPrivilege"), static_cast<oru::result_t>(0x80070521));
  EXPECT_EQ(log.Count("CloseHandle token"), 1u);
  EXPECT_EQ(EnablePrivilege(u"SeDebugPrivilege"), 0);  // not held: still 0
  EXPECT_EQ(EnablePrivilege(u"SeShutdownPrivilege"), 0);
  EXPECT_EQ(log.Count("CloseHandle token"), 3u);
  bool enabled = false;
  for (const auto& p : win32::GetProcessIdentity().privileges) {
    if (p.luid.LowPart == 19) enabled = (p.attributes & win32::SE_PRIVILEGE_ENABLED) != 0;
  }
  EXPECT_TRUE(enabled);
  win32::InjectCallFailure("OpenProcessToken", 5, 1);
  EXPECT_EQ(EnablePrivilege(u"SeShutdownPrivilege"), static_cast<oru::result_t>(0x80000045));
}

TEST_F(Win32UtilsTest, FileAndProductVersions) {
  win32::RegisterFileVersion(u"C:\\app\\bl.dll", 0x0001000200030004ull, 0x0005000600070008ull);
  uint64_t version = 99;
  ASSERT_EQ(GetFileVersion(u"C:\\app\\bl.dll", &version), 0);
  EXPECT_EQ(version, 0x0001000200030004ull);
  ASSERT_EQ(GetProductVersion(u"C:\\app\\bl.dll", &version), 0);
  EXPECT_EQ(version, 0x0005000600070008ull);

  version = 99;
  EXPECT_EQ(GetFileVersion(u"C:\\app\\other.dll", &version), static_cast<oru::result_t>(0x80070715));
  EXPECT_EQ(version, 0u);
  for (const char* step : {"GetFileVersionInfoW", "VerQueryValueW"}) {
    win32::ScopedCallFailure failure(step, 5, 1);
    version = 99;
    EXPECT_EQ(GetFileVersion(u"C:\\app\\bl.dll", &version), static_cast<oru::result_t>(0x80000045)) << step;
    EXPECT_EQ(version, 0u);
  }
}

TEST_F(Win32UtilsTest, FormatVersion) {
  EXPECT_EQ(FormatVersion(0x0001000200030004ull), u"1.2.3.4");
  EXPECT_EQ(FormatVersion(0), u"0.0.0.0");
  EXPECT_EQ(FormatVersion(~0ull), u"65535.65535.65535.65535");
}

TEST_F(Win32UtilsTest, DeviceGuard) {
  win32::SetCodeIntegrityOptions(0x4);
  EXPECT_TRUE(IsDeviceGuardEnabled());
  EXPECT_TRUE(HasLine(700, "CodeIntegrityOptions 0x4; Device Guard enabled =  1"));
  win32::SetCodeIntegrityOptions(0x401);
  EXPECT_FALSE(IsDeviceGuardEnabled());
  EXPECT_TRUE(HasLine(700, "CodeIntegrityOptions 0x401; Device Guard enabled =  0"));

  win32::SetCodeIntegrityQueryStatus(static_cast<win32::NTSTATUS>(0xC0000022));
  EXPECT_FALSE(IsDeviceGuardEnabled());
  EXPECT_TRUE(HasLine(700, "Failed to QuerySystemInformation, status -1073741790"));
  win32::SetCodeIntegrityQueryStatus(0);

  tracer.ClearRecords();
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "NtQuerySystemInformation");
    EXPECT_FALSE(IsDeviceGuardEnabled());
  }
  EXPECT_TRUE(HasLine(300, "win32_utils(84)"));
  {
    win32::ScopedSystemModuleRemoval removal(u"ntdll.dll");
    EXPECT_FALSE(IsDeviceGuardEnabled());
  }
  EXPECT_TRUE(HasLine(300, "win32_utils(81)"));
}

TEST_F(Win32UtilsTest, InstallRebootPendingWhileTheEventExists) {
  EXPECT_FALSE(IsInstallRebootPending());
  win32::HANDLE event = win32::CreateNamedKernelEvent(u"\\BaseNamedObjects\\MorvaneInstallRebootEvent");
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(IsInstallRebootPending());
  EXPECT_TRUE(IsInstallRebootPending());  // its own handle is closed again
  win32::CloseHandle(event);
  EXPECT_FALSE(IsInstallRebootPending());

  tracer.ClearRecords();
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "NtOpenEvent");
    EXPECT_FALSE(IsInstallRebootPending());
  }
  EXPECT_TRUE(HasLine(300, "win32_utils(335)"));
  {
    win32::ScopedSystemModuleRemoval removal(u"ntdll.dll");
    EXPECT_FALSE(IsInstallRebootPending());
  }
  EXPECT_TRUE(HasLine(300, "win32_utils(332)"));
}

TEST_F(Win32UtilsTest, TheOldWindowsFolderFollowsTheWindowsDirectoryDirectly) {
  const struct {
    std::u16string directory;
    std::u16string old_path;
  } cases[] = {
      {u"C:\\Windows", u"C:\\Windows.old"},
      {u"D:\\WINNT", u"D:\\WINNT.old"},
      {u"E:\\" + std::u16string(300, u'w'), u"E:\\" + std::u16string(300, u'w') + u".old"},
  };
  for (const auto& c : cases) {
    win32::SetWindowsDirectory(c.directory);
    win32::ScopedCallLog log;
    EXPECT_EQ(std::u16string(GetWindowsOldPath().view()), c.old_path);
    const size_t tries = c.directory.size() >= 260 ? 2 : 1;
    EXPECT_EQ(log.Count("GetWindowsDirectoryW"), tries);
  }
  win32::SetWindowsDirectory(u"C:\\Windows");
  win32::ScopedCallFailure failure("GetWindowsDirectoryW", 5, 1);
  try {
    GetWindowsOldPath();
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::windows::ResultFromWin32Error(5));
  }
}

}  // namespace
}  // namespace win32_utils
