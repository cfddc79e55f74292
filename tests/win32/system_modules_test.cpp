#include "win32/processes/system_modules.h"

#include <gtest/gtest.h>

#include "win32/security/acl.h"
#include "win32/system/last_error.h"
#include "win32/system/system_facts.h"

namespace win32 {
namespace {

TEST(SystemModulesTest, ExportsOfTheSystemModules) {
  const struct {
    const char16_t* module;
    const char* proc;
    FARPROC address;
  } cases[] = {
      {u"kernel32.dll", "GetProductInfo", reinterpret_cast<FARPROC>(&GetProductInfo)},
      {u"kernel32.dll", "GetNativeSystemInfo", reinterpret_cast<FARPROC>(&GetNativeSystemInfo)},
      {u"ntdll.dll", "NtQuerySystemInformation", reinterpret_cast<FARPROC>(&NtQuerySystemInformation)},
      {u"NTDLL", "NtOpenEvent", reinterpret_cast<FARPROC>(&NtOpenEvent)},
      {u"ntdll.dll", "RtlGetVersion", reinterpret_cast<FARPROC>(&RtlGetVersion)},
      {u"advapi32", "AddMandatoryAce", reinterpret_cast<FARPROC>(&AddMandatoryAce)},
  };
  for (const auto& c : cases) {
    HMODULE module = GetSystemModuleHandleW(c.module);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetSystemProcAddress(module, c.proc), c.address) << c.proc;
  }
  HMODULE kernel32 = GetSystemModuleHandleW(u"kernel32.dll");
  EXPECT_EQ(kernel32, GetModuleHandleW(u"kernel32.dll"));
  EXPECT_EQ(GetSystemProcAddress(kernel32, "GetTickCount64"), GetProcAddress(kernel32, "GetTickCount64"));
  EXPECT_EQ(GetSystemProcAddress(GetSystemModuleHandleW(u"ntdll.dll"), "NtClose"), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_EQ(GetSystemModuleHandleW(u"user32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
}

TEST(SystemModulesTest, ExportsAndModulesCanBeTakenAway) {
  HMODULE kernel32 = GetSystemModuleHandleW(u"kernel32.dll");
  {
    ScopedSystemExportRemoval removal(u"kernel32.dll", "GetProductInfo");
    EXPECT_EQ(GetSystemProcAddress(kernel32, "GetProductInfo"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    EXPECT_NE(GetSystemProcAddress(kernel32, "GetNativeSystemInfo"), nullptr);
  }
  EXPECT_NE(GetSystemProcAddress(kernel32, "GetProductInfo"), nullptr);
  HMODULE ntdll = GetSystemModuleHandleW(u"ntdll.dll");
  {
    ScopedSystemModuleRemoval removal(u"ntdll.dll");
    EXPECT_EQ(GetSystemModuleHandleW(u"ntdll.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
    EXPECT_EQ(GetSystemProcAddress(ntdll, "RtlGetVersion"), nullptr);
  }
  EXPECT_EQ(GetSystemModuleHandleW(u"ntdll.dll"), ntdll);
}

}  // namespace
}  // namespace win32
