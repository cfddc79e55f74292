#include "product_update/win32_specific.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"
#include "win32/call_faults.h"
#include "win32/environment_strings.h"
#include "win32/events.h"
#include "win32/handles.h"
#include "win32/named_objects.h"
#include "win32/processes.h"
#include "win32/registry.h"

namespace bl::product_update {
namespace {

TEST(Win32SpecificTest, AChildStartsSuspendedWithItsVariablesInItsOwnBlock) {
  win32::RegisterProcessProgram(u"child.exe", [](win32::ChildProcess&) -> win32::DWORD { return 0; });
  ASSERT_TRUE(win32::SetEnvironmentVariableW(u"ZTR_SERVICE_OWN", u"kept"));
  uint32_t pid = 0;
  HandleHolder process;
  HandleHolder thread;
  ASSERT_EQ(detail::CreateProcessW(u"C:\\child.exe", u"\"C:\\child.exe\" /c",
                                   {{u"MV_SETUP_CH", u"\\\\.\\pipe\\x"}, {u"ZTR_SERVICE_OWN", u"child"}}, &pid,
                                   &process, &thread),
            0);
  const win32::ProcessRecord record = win32::ProcessRecords().back();
  EXPECT_EQ(record.pid, pid);
  EXPECT_FALSE(record.resumed);
  EXPECT_EQ(record.command_line, u"\"C:\\child.exe\" /c");
  const auto has = [&](const std::u16string& entry) {
    return std::find(record.environment.begin(), record.environment.end(), entry) != record.environment.end();
  };
  EXPECT_TRUE(has(u"MV_SETUP_CH=\\\\.\\pipe\\x"));
  EXPECT_TRUE(has(u"ZTR_SERVICE_OWN=child"));
  EXPECT_FALSE(has(u"ZTR_SERVICE_OWN=kept"));
  // The service's own environment is as it was.
  EXPECT_EQ(win32::GetEnvironmentVariableW(u"MV_SETUP_CH", nullptr, 0), 0u);
  char16_t own[8];
  EXPECT_EQ(win32::GetEnvironmentVariableW(u"ZTR_SERVICE_OWN", own, 8), 4u);
  EXPECT_EQ(std::u16string(own), u"kept");
  EXPECT_NE(win32::ResumeThread(*thread), 0xFFFFFFFFu);
  win32::WaitForSingleObjectEx(*process, win32::INFINITE, win32::kFalse);
  process.reset();
  thread.reset();
  win32::SetEnvironmentVariableW(u"ZTR_SERVICE_OWN", nullptr);

  win32::ScopedCallFailure failure("CreateProcessW", 2);
  EXPECT_EQ(detail::CreateProcessW(u"C:\\child.exe", u"", {}, &pid, &process, &thread),
            static_cast<oru::result_t>(0x80070002));
  win32::ResetProcessTable();
}

TEST(Win32SpecificTest, TheResultKeyIsCreatedAndAnExistingOneKept) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride installed(store);
  for (bool grant : {false, true, false}) {
    EXPECT_EQ(detail::CreateRegistryKey(u"Software\\MorvaneLab\\ProductUpdate_Free", grant), 0);
  }
  win32::HKEY key = nullptr;
  EXPECT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, u"Software\\MorvaneLab\\ProductUpdate_Free", 0,
                                 win32::KEY_READ, &key),
            0);
  win32::RegCloseKey(key);
  win32::ScopedCallFailure failure("RegCreateKeyExW", 5);
  EXPECT_EQ(detail::CreateRegistryKey(u"Software\\Other", true), static_cast<oru::result_t>(0x80070005));
}

TEST(Win32SpecificTest, NamedEventsAreAutoResetAndOfTheirName) {
  win32::HANDLE event = nullptr;
  ASSERT_EQ(detail::CreateNamedEvent(u"Global\\ztr-product-update-test", &event), 0);
  win32::HANDLE again = win32::OpenEventW(0x1F0003, win32::kFalse, u"Global\\ztr-product-update-test");
  ASSERT_NE(again, nullptr);
  win32::SetEvent(again);
  EXPECT_EQ(win32::WaitForSingleObjectEx(event, 0, win32::kFalse), win32::WAIT_OBJECT_0);
  EXPECT_EQ(win32::WaitForSingleObjectEx(event, 0, win32::kFalse), win32::WAIT_TIMEOUT);
  win32::CloseHandle(again);
  win32::CloseHandle(event);
}

TEST(Win32SpecificTest, PipeSecurityAttributesLiveInTheModuleObjectCount) {
  oru::test::FakeServiceLocator locator;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(oru::ITracer::iid, &tracer);
  const int32_t before = oru::GetModuleObjectCount();
  {
    auto attributes = CreatePipeSecurityAttributes(&locator);
    EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
    ASSERT_NE(attributes->Get(), nullptr);
    EXPECT_NE(attributes->Get()->lpSecurityDescriptor, nullptr);
    EXPECT_EQ(attributes->Get()->bInheritHandle, win32::kFalse);
    EXPECT_GT(locator.RefCount(), 1u);
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_EQ(locator.RefCount(), 1u);
}

}  // namespace
}  // namespace bl::product_update
