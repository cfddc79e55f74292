#include "product_update/win32_specific.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/processes.h"
#include "win32/registry/registry.h"
#include "win32/security/sid.h"
#include "win32/system/call_faults.h"
#include "win32/system/environment_strings.h"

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

class ResultKeyAccessTest : public win32::test::IdentityFixture {
 protected:
  static constexpr const char16_t* kPath = u"Software\\MorvaneLab\\ProductUpdate_Free";

  // Opens the key with `access` as the thread now is: the registry's answer.
  static win32::LSTATUS Open(win32::REGSAM access) {
    win32::HKEY key = nullptr;
    const win32::LSTATUS status = win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kPath, 0, access, &key);
    if (status == 0) win32::RegCloseKey(key);
    return status;
  }
  // The key's own entries as (SID text, mask), in order.
  static std::vector<std::pair<std::string, win32::DWORD>> Entries() {
    std::vector<std::pair<std::string, win32::DWORD>> entries;
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kPath, 0, win32::KEY_READ, &key) != 0) return entries;
    win32::ACL* dacl = nullptr;
    void* descriptor = nullptr;
    EXPECT_EQ(win32::GetSecurityInfo(key, win32::SE_REGISTRY_KEY, win32::DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     &dacl, nullptr, &descriptor),
              0u);
    for (win32::DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!win32::GetAce(dacl, i, &raw)) {
        ADD_FAILURE() << "entry " << i;
        break;
      }
      auto* ace = static_cast<win32::ACCESS_ALLOWED_ACE*>(raw);
      EXPECT_EQ(ace->Header.AceType, win32::ACCESS_ALLOWED_ACE_TYPE);
      entries.emplace_back(win32::SidToString(&ace->SidStart), ace->Mask);
    }
    win32::LocalFree(descriptor);
    win32::RegCloseKey(key);
    return entries;
  }
  void Impersonate(const win32::Identity& identity) {
    const win32::HANDLE token = TokenOf(identity);
    ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
    win32::CloseHandle(token);
  }
};

TEST_F(ResultKeyAccessTest, TheGrantLetsTheServiceAndAdministratorsChangeTheKeyAndEveryoneReadIt) {
  ASSERT_EQ(detail::CreateRegistryKey(kPath, false), 0);
  EXPECT_TRUE(Entries().empty()) << "without the grant the key has no list of its own";
  ASSERT_EQ(detail::CreateRegistryKey(kPath, true), 0);
  const std::vector<std::pair<std::string, win32::DWORD>> expected = {
      {ProcessUser(), 0xF003F}, {"S-1-5-32-544", 0xF003F}, {"S-1-1-0", 0x20019}};
  EXPECT_EQ(Entries(), expected) << "no set-value right for everyone";
  EXPECT_EQ(Open(win32::KEY_WRITE), 0) << "the service";

  Impersonate(User(u"eve", 1001));
  EXPECT_EQ(Open(win32::KEY_READ), 0);
  EXPECT_EQ(Open(win32::KEY_SET_VALUE), 5);
  EXPECT_EQ(Open(win32::KEY_WRITE), 5);
  EXPECT_EQ(detail::CreateRegistryKey(kPath, false), static_cast<oru::result_t>(0x80070005))
      << "nor may another identity reopen it for all rights";
  ASSERT_TRUE(win32::RevertToSelf());

  win32::Identity admin = User(u"root-like", 1002);
  admin.groups.push_back({win32::MakeSid(5, {32, 544}), win32::kGroupEnabled});
  Impersonate(admin);
  EXPECT_EQ(Open(win32::KEY_SET_VALUE), 0) << "administrators";
  ASSERT_TRUE(win32::RevertToSelf());
  Impersonate(User(u"deny-only", 1003, true));
  EXPECT_EQ(Open(win32::KEY_SET_VALUE), 5) << "a deny-only administrators group grants nothing";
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
