#include "common/sysinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/identity_fixture.h"
#include "win32/processes/system_modules.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace sysinfo {
namespace {

constexpr const char16_t* kCurrentVersion = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class SysinfoTest : public win32::test::IdentityFixture {
 protected:
  SysinfoTest() { detail::ResetCachesForTesting(); }
  ~SysinfoTest() override { detail::ResetCachesForTesting(); }
};

TEST_F(SysinfoTest, TheVersionRecordIsReadOnce) {
  win32::ScopedCallLog log;
  const win32::RTL_OSVERSIONINFOEXW* first = nullptr;
  const win32::RTL_OSVERSIONINFOEXW* second = nullptr;
  ASSERT_EQ(GetOsVersionInfoCached(&first), 0);
  ASSERT_EQ(GetOsVersionInfoCached(&second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->dwOSVersionInfoSize, 284u);
  EXPECT_EQ(first->dwBuildNumber, 19045u);
  EXPECT_EQ(log.Count("RtlGetVersion"), 1u);
}

TEST_F(SysinfoTest, AMissingEntryPointIsKeptAndNeverRetried) {
  win32::ScopedCallLog log;
  const win32::RTL_OSVERSIONINFOEXW* out = nullptr;
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
    EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x80010107));
  }
  EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x80010107));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(log.Count("RtlGetVersion"), 0u);
}

TEST_F(SysinfoTest, AFailingStatusIsUnspecified) {
  win32::InjectCallFailure("RtlGetVersion", 0xC0000001, 1);
  const win32::RTL_OSVERSIONINFOEXW* out = nullptr;
  EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(out, nullptr);
}

TEST_F(SysinfoTest, UpdateBuildRevision) {
  const struct {
    const char* name;
    win32::DWORD type;
    std::vector<win32::BYTE> data;
    oru::result_t result;
  } cases[] = {
      {"dword", win32::REG_DWORD, {0xDB, 0x0E, 0, 0}, 0},
      {"text", win32::REG_SZ, {'3', 0, 0, 0}, static_cast<oru::result_t>(0x8007065D)},
      {"eight bytes", win32::REG_DWORD, {0xDB, 0x0E, 0, 0, 0, 0, 0, 0}, static_cast<oru::result_t>(0x8007000D)},
  };
  for (const auto& c : cases) {
    win32::ClearRegistry();
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", c.type, c.data);
    uint32_t ubr = 0;
    EXPECT_EQ(ReadWindowsUbr(&ubr), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(ubr, 3803u);
    }
  }
  win32::ClearRegistry();
  uint32_t ubr = 0;
  EXPECT_EQ(ReadWindowsUbr(&ubr), static_cast<oru::result_t>(0x80010102));  // no key
}

TEST_F(SysinfoTest, TheCachedRevisionIsZeroWhenUnreadable) {
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", win32::REG_SZ, {'3', 0});
  EXPECT_EQ(GetWindowsUbrCached(), 0u);
  win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", 3803);
  EXPECT_EQ(GetWindowsUbrCached(), 0u);  // read once
  detail::ResetCachesForTesting();
  EXPECT_EQ(GetWindowsUbrCached(), 3803u);
}

TEST_F(SysinfoTest, GetSystemInfoAnswersWithoutTheNativeCall) {
  win32::ScopedCallLog log;
  win32::SYSTEM_INFO info{};
  {
    win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetNativeSystemInfo");
    EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);
  }
  EXPECT_EQ(log.Count("GetSystemInfo"), 1u);
  EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);  // the choice is kept
  EXPECT_EQ(log.Count("GetSystemInfo"), 2u);
  detail::ResetCachesForTesting();
  EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);
  EXPECT_EQ(log.Count("GetNativeSystemInfo"), 1u);
}

TEST_F(SysinfoTest, TheChosenCallAnswersItsOwnProcessor) {
  win32::SetNativeProcessor(win32::PROCESSOR_ARCHITECTURE_AMD64, 8664);
  win32::SetPlainProcessor(win32::PROCESSOR_ARCHITECTURE_INTEL, 586);
  win32::SYSTEM_INFO info{};
  EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);
  EXPECT_EQ(info.wProcessorArchitecture, win32::PROCESSOR_ARCHITECTURE_AMD64);
  detail::ResetCachesForTesting();
  win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetNativeSystemInfo");
  EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);
  EXPECT_EQ(info.wProcessorArchitecture, win32::PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(info.dwProcessorType, 586u);
}

TEST_F(SysinfoTest, WithoutNtdllTheModulesErrorIsKept) {
  const win32::RTL_OSVERSIONINFOEXW* out = nullptr;
  {
    win32::ScopedSystemModuleRemoval removal(u"ntdll.dll");
    EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x80010112));  // 126
  }
  EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x80010112));
  EXPECT_EQ(out, nullptr);
}

TEST_F(SysinfoTest, NtdllHandle) {
  win32::HMODULE module = nullptr;
  win32::DWORD error = 77;
  sysapi::GetNtdllHandle(&module, &error);
  EXPECT_NE(module, nullptr);
  EXPECT_EQ(error, 0u);
  win32::ScopedSystemModuleRemoval removal(u"ntdll.dll");
  win32::HMODULE kept = module;
  sysapi::GetNtdllHandle(&module, &error);
  EXPECT_EQ(error, 126u);
  EXPECT_EQ(module, kept);  // written only when the error is 0
}

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

win32::RTL_OSVERSIONINFOEXW Version(win32::DWORD major, win32::DWORD minor, win32::DWORD build,
                                    win32::BYTE product_type, win32::WORD suite = 0, win32::WORD service_pack = 0) {
  win32::RTL_OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.dwBuildNumber = build;
  v.dwPlatformId = 2;
  v.wProductType = product_type;
  v.wSuiteMask = suite;
  v.wServicePackMajor = service_pack;
  return v;
}

TEST_F(SysinfoTest, WindowsNames) {
  constexpr win32::BYTE kWorkstation = win32::VER_NT_WORKSTATION;
  constexpr win32::BYTE kServer = win32::VER_NT_SERVER;
  const struct {
    win32::RTL_OSVERSIONINFOEXW version;
    int server_r2;
    win32::WORD architecture;
    win32::DWORD processor_type;
    const char16_t* name;
  } cases[] = {
      {Version(10, 0, 19045, kWorkstation), 0, 9, 8664, u"Windows 10"},
      {Version(10, 0, 22631, kWorkstation), 0, 9, 8664, u"Windows 10"},  // Windows 11 too
      {Version(10, 0, 17763, kServer), 0, 9, 8664, u"Windows Server 2019"},
      {Version(10, 0, 17623, kServer), 0, 9, 8664, u"Windows Server 2019"},
      {Version(10, 0, 14393, kServer), 0, 9, 8664, u"Windows Server 2016"},
      {Version(10, 0, 20348, win32::VER_NT_DOMAIN_CONTROLLER), 0, 9, 8664, u"Windows Server 2019"},
      {Version(10, 1, 0, kWorkstation), 0, 9, 8664, u"Unknown"},
      {Version(6, 3, 9600, kWorkstation), 0, 9, 8664, u"Windows 8.1"},
      {Version(6, 3, 9600, kServer), 0, 9, 8664, u"Windows Server 2012 R2"},
      {Version(6, 2, 9200, kWorkstation), 0, 9, 8664, u"Windows 8"},
      {Version(6, 2, 9200, kServer), 0, 9, 8664, u"Windows Server 2012"},
      {Version(6, 1, 7601, kWorkstation), 0, 9, 8664, u"Windows 7"},
      {Version(6, 1, 7601, kServer), 0, 9, 8664, u"Windows Server 2008 R2"},
      {Version(6, 0, 6002, kWorkstation), 0, 0, 586, u"Windows Vista"},
      {Version(6, 0, 6002, kServer), 0, 0, 586, u"Windows Server 2008"},
      {Version(6, 4, 9841, kWorkstation), 0, 9, 8664, u"Unknown"},
      {Version(5, 2, 3790, kServer), 1, 9, 8664, u"Windows Server 2003 R2"},
      {Version(5, 2, 3790, kServer, 0x8000), 1, 9, 8664, u"Windows Server 2003 R2"},  // R2 is tried first
      {Version(5, 2, 3790, kServer, 0x8000), 0, 9, 8664, u"Windows Home Server"},
      {Version(5, 2, 3790, kServer), 0, 0, 586, u"Windows Server 2003"},
      {Version(5, 2, 3790, kWorkstation), 0, 9, 8664, u"Windows XP Professional x64 Edition"},
      {Version(5, 2, 3790, kWorkstation), 0, 6, 8664, u"Windows XP Professional x64 Edition"},
      {Version(5, 2, 3790, kWorkstation), 0, 0, 586, u"Unknown"},
      {Version(5, 1, 2600, kWorkstation), 0, 0, 586, u"Windows XP"},
      {Version(5, 0, 2195, kWorkstation), 0, 0, 586, u"Windows 2000"},
      {Version(5, 3, 0, kWorkstation), 0, 0, 586, u"Unknown"},
      {Version(4, 0, 1381, kServer), 0, 0, 586, u"Windows NT 4.0"},
      {Version(3, 51, 1057, kWorkstation), 0, 0, 586, u"Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version.dwMajorVersion << "." << c.version.dwMinorVersion << "."
                                    << c.version.dwBuildNumber << " type " << int{c.version.wProductType});
    detail::ResetCachesForTesting();
    win32::SetSystemVersion(c.version);
    win32::SetSystemMetric(win32::SM_SERVERR2, c.server_r2);
    win32::SetNativeProcessor(c.architecture, c.processor_type);
    oru::string16_t name(u"old");
    EXPECT_EQ(GetWindowsName(&name), 0);
    EXPECT_EQ(Str(name), c.name);
  }
}

TEST_F(SysinfoTest, WithoutTheVersionRecordNameAndTextFailAndLeaveTheOutput) {
  win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
  oru::string16_t out(u"old");
  EXPECT_EQ(GetWindowsName(&out), static_cast<oru::result_t>(0x80010107));
  EXPECT_EQ(GetOsVersionText(&out), static_cast<oru::result_t>(0x80010107));
  EXPECT_EQ(Str(out), u"old");
}

TEST_F(SysinfoTest, VersionText) {
  const struct {
    const char* name;
    win32::DWORD ubr_type;
    std::vector<win32::BYTE> ubr;
    const char16_t* text;
  } cases[] = {
      {"dword", win32::REG_DWORD, {0xDB, 0x0E, 0, 0}, u"Microsoft Windows 10 10.0.19045 Service Pack 0 Build 3803"},
      {"text", win32::REG_SZ, {'3', 0, 0, 0}, u"Microsoft Windows 10 10.0.19045 Service Pack 0 Build 0"},
      {"none", win32::REG_NONE, {}, u"Microsoft Windows 10 10.0.19045 Service Pack 0 Build 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::ResetCachesForTesting();
    win32::ClearRegistry();
    if (c.ubr_type != win32::REG_NONE) {
      win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", c.ubr_type, c.ubr);
    }
    oru::string16_t text;
    EXPECT_EQ(GetOsVersionText(&text), 0);
    EXPECT_EQ(Str(text), c.text);
  }
}

TEST_F(SysinfoTest, VersionTextOfAServerWithAServicePack) {
  win32::SetSystemVersion(Version(6, 1, 7601, win32::VER_NT_SERVER, 0, 1));
  win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", 0);
  oru::string16_t text;
  EXPECT_EQ(GetOsVersionText(&text), 0);
  EXPECT_EQ(Str(text), u"Microsoft Windows Server 2008 R2 6.1.7601 Service Pack 1 Build 0");
}

}  // namespace
}  // namespace sysinfo
