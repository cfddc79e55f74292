#include "win32/system/system_facts.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doubles/fixture_files.h"
#include "doubles/identity_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using test::IdentityFixture;

class SystemFactsTest : public IdentityFixture {};

TEST_F(SystemFactsTest, VersionResourcesOfRegisteredFiles) {
  RegisterFileVersion(u"C:\\app\\core.dll", 0x0001000200030004ull, 0x0005000600070008ull);
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(u"C:\\app\\core.dll", &handle);
  ASSERT_NE(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<uint64_t> block(size / 8 + 1);
  EXPECT_FALSE(GetFileVersionInfoW(u"C:\\app\\core.dll", 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), 122u);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\app\\core.dll", 0, size, block.data()));
  void* fixed = nullptr;
  unsigned length = 0;
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo", &fixed, &length));
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &fixed, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(info->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00070008u);

  UnregisterFileVersion(u"C:\\app\\core.dll");
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\app\\core.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), 1813u);
}

TEST_F(SystemFactsTest, AnUnregisteredFileHasTheVersionOfItsSection) {
  const std::u16string path = oru::test::Widen(oru::test::FixturePath("dumpwriter.dll"));
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_NE(size, 0u);
  std::vector<uint64_t> block(size / 8 + 1);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  void* fixed = nullptr;
  unsigned length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &fixed, &length));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwFileVersionMS, 0x00150003u);  // 21.3
  EXPECT_EQ(info->dwFileVersionLS, 0x000A0000u);  // 10.0
  EXPECT_EQ(info->dwProductVersionMS, 0x00150003u);
  EXPECT_EQ(info->dwProductVersionLS, 0x000A0000u);
  // Registered, the registration wins.
  RegisterFileVersion(path, 0x0001000200030004ull, 0x0005000600070008ull);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &fixed, &length));
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS, 0x00010002u);
  UnregisterFileVersion(path);
}

TEST_F(SystemFactsTest, CodeIntegrityQuery) {
  SYSTEM_CODEINTEGRITY_INFORMATION info{sizeof info, 0};
  DWORD returned = 0;
  ASSERT_EQ(NtQuerySystemInformation(SystemCodeIntegrityInformation, &info, sizeof info, &returned), STATUS_SUCCESS);
  EXPECT_EQ(info.CodeIntegrityOptions, 0u);
  EXPECT_EQ(returned, 8u);
  SetCodeIntegrityOptions(0x4);
  ASSERT_EQ(NtQuerySystemInformation(SystemCodeIntegrityInformation, &info, sizeof info, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(info.CodeIntegrityOptions, 0x4u);
  EXPECT_EQ(NtQuerySystemInformation(5, &info, sizeof info, nullptr), STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(NtQuerySystemInformation(SystemCodeIntegrityInformation, &info, 4, nullptr), STATUS_INFO_LENGTH_MISMATCH);
  SetCodeIntegrityQueryStatus(static_cast<NTSTATUS>(0xC0000022));
  EXPECT_EQ(NtQuerySystemInformation(SystemCodeIntegrityInformation, &info, sizeof info, nullptr),
            static_cast<NTSTATUS>(0xC0000022));
}

NTSTATUS OpenByName(const char16_t* name, HANDLE* event) {
  std::u16string text(name);
  UNICODE_STRING us{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
  OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, &us, 0, nullptr, nullptr};
  return NtOpenEvent(event, 0x20000, &attributes);
}

TEST_F(SystemFactsTest, NamedEventsExistWhileAHandleIsOpen) {
  const char16_t* name = u"\\BaseNamedObjects\\SomeEvent";
  HANDLE first = nullptr;
  EXPECT_EQ(OpenByName(name, &first), STATUS_OBJECT_NAME_NOT_FOUND);
  HANDLE created = CreateNamedKernelEvent(name);
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(OpenByName(name, &first), STATUS_SUCCESS);
  EXPECT_NE(first, created);
  EXPECT_TRUE(CloseHandle(created));
  HANDLE second = nullptr;
  ASSERT_EQ(OpenByName(name, &second), STATUS_SUCCESS);  // the first opened handle still holds it
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  HANDLE again = nullptr;
  EXPECT_EQ(OpenByName(name, &again), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(again, nullptr);

  OBJECT_ATTRIBUTES bad{24, nullptr, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(NtOpenEvent(&again, 0x20000, &bad), STATUS_INVALID_PARAMETER);
}

TEST_F(SystemFactsTest, ProductInfo) {
  DWORD type = 0;
  ASSERT_TRUE(GetProductInfo(10, 0, 0, 0, &type));
  EXPECT_EQ(type, 48u);
  SetProductInfo(101);
  ASSERT_TRUE(GetProductInfo(10, 0, 0, 0, &type));
  EXPECT_EQ(type, 101u);
  SetProductInfo(101, false);
  EXPECT_FALSE(GetProductInfo(10, 0, 0, 0, &type));
}

TEST_F(SystemFactsTest, VersionRecord) {
  EXPECT_EQ(sizeof(RTL_OSVERSIONINFOEXW), 284u);
  RTL_OSVERSIONINFOEXW v{};
  EXPECT_EQ(RtlGetVersion(&v), STATUS_INVALID_PARAMETER);
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  EXPECT_EQ(v.dwBuildNumber, 19045u);
  EXPECT_EQ(v.dwPlatformId, 2u);
  EXPECT_EQ(v.wProductType, 1);
  v.dwBuildNumber = 22631;
  v.wProductType = 3;
  SetSystemVersion(v);
  RTL_OSVERSIONINFOEXW w{};
  w.dwOSVersionInfoSize = sizeof w;
  ASSERT_EQ(RtlGetVersion(&w), STATUS_SUCCESS);
  EXPECT_EQ(w.dwBuildNumber, 22631u);
  EXPECT_EQ(w.wProductType, 3);
}

TEST_F(SystemFactsTest, ProcessorFollowsTheMachineUnlessSet) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  if (std::string(u.machine) == "x86_64") {
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(info.dwProcessorType, 8664u);
  }
  SetNativeProcessor(PROCESSOR_ARCHITECTURE_ARM, 0);
  GetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM);
}

TEST_F(SystemFactsTest, ThePageSizeIsTheSystemsOwn) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
}

TEST_F(SystemFactsTest, PlainSystemInfoFollowsTheNativeUnlessSet) {
  SetNativeProcessor(PROCESSOR_ARCHITECTURE_AMD64, 8664);
  SYSTEM_INFO plain{};
  GetSystemInfo(&plain);
  EXPECT_EQ(plain.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  SetPlainProcessor(PROCESSOR_ARCHITECTURE_INTEL, 586);
  GetSystemInfo(&plain);
  EXPECT_EQ(plain.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(plain.dwProcessorType, 586u);
  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(native.dwProcessorType, 8664u);
  ResetSystemFacts();
  SetNativeProcessor(PROCESSOR_ARCHITECTURE_ARM64, 0);
  GetSystemInfo(&plain);
  EXPECT_EQ(plain.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
}

TEST_F(SystemFactsTest, SystemMetricsAreZeroUnlessSet) {
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
  SetSystemMetric(SM_SERVERR2, 1);
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
  EXPECT_EQ(GetSystemMetrics(0), 0);
  ResetSystemFacts();
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
}

}  // namespace
}  // namespace win32
