#include "win32/processes/working_set.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "win32/processes/system_modules.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

TEST(WorkingSetTest, TheSizeIsTheResidentSetUnlessSet) {
  VmCounters32 counters{};
  DWORD length = 0;
  ASSERT_EQ(NtQueryInformationProcess(GetCurrentProcess(), kProcessVmCounters, &counters, sizeof counters, &length),
            STATUS_SUCCESS);
  EXPECT_EQ(length, 44u);
  EXPECT_GT(counters.workingSetSize, 0u);
  SetWorkingSetSizeForTests(12345);
  ASSERT_EQ(NtQueryInformationProcess(GetCurrentProcess(), kProcessVmCounters, &counters, sizeof counters, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(counters.workingSetSize, 12345u);
  SetWorkingSetSizeForTests(std::nullopt);
  EXPECT_EQ(NtQueryInformationProcess(GetCurrentProcess(), 5, &counters, sizeof counters, nullptr),
            STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(NtQueryInformationProcess(GetCurrentProcess(), kProcessVmCounters, &counters, 40, nullptr),
            STATUS_INFO_LENGTH_MISMATCH);
}

TEST(WorkingSetTest, EmptyingAndFlushingAreRecorded) {
  ScopedCallLog calls;
  EXPECT_TRUE(SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<size_t>(-1), static_cast<size_t>(-1)));
  uint32_t command = kMemoryFlushModifiedList;
  EXPECT_EQ(ZwSetSystemInformation(kSystemMemoryListInformation, &command, sizeof command), STATUS_SUCCESS);
  EXPECT_EQ(ZwSetSystemInformation(81, &command, sizeof command), STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(calls.Entries(),
            (std::vector<std::string>{"SetProcessWorkingSetSize -1 -1", "ZwSetSystemInformation 80 3"}));
}

TEST(WorkingSetTest, TheFileCacheLimitsAreRecordedAndFailOnDemand) {
  ScopedCallLog calls;
  EXPECT_TRUE(SetSystemFileCacheSize(static_cast<size_t>(-1), static_cast<size_t>(-1), 0));
  EXPECT_TRUE(SetSystemFileCacheSize(1024, 4096, 1));
  {
    ScopedCallFailure refused("SetSystemFileCacheSize", 1314, 1);
    EXPECT_FALSE(SetSystemFileCacheSize(static_cast<size_t>(-1), static_cast<size_t>(-1), 0));
    EXPECT_EQ(GetLastError(), 1314u);
  }
  EXPECT_EQ(calls.Entries(),
            (std::vector<std::string>{"SetSystemFileCacheSize -1 -1 0", "SetSystemFileCacheSize 1024 4096 1"}));
}

TEST(WorkingSetTest, TheNativeCallsAreExportsOfNtdll) {
  const HMODULE ntdll = GetSystemModuleHandleW(u"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  EXPECT_NE(GetSystemProcAddress(ntdll, "ZwSetSystemInformation"), nullptr);
  EXPECT_NE(GetSystemProcAddress(ntdll, "NtQueryInformationProcess"), nullptr);
  ScopedSystemExportRemoval removed(u"ntdll.dll", "NtQueryInformationProcess");
  EXPECT_EQ(GetSystemProcAddress(ntdll, "NtQueryInformationProcess"), nullptr);
}

}  // namespace
}  // namespace win32
