/*
 * Checks physical pages that a process allocates itself and maps into a reserved address range.
 * Allocation depends on an enabled privilege and on the memory lock limit, so the tests first
 * choose an identity, then enable the privilege, and only then ask for pages. The main test
 * follows one set of pages through mapping, unmapping, remapping in reverse and release; the
 * others check refusals by error code. Page size and page count are read from the system in the
 * fixture and shared by the tests.
 */
#include "win32/processes/physical_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/memlock_limit.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"
#include "win32/system/system_facts.h"

namespace win32 {
namespace {

// This is 128 KiB: with 4096-byte pages, count comes to 32.
constexpr uintptr_t kBlock = 0x20000;

class PhysicalMemoryTest : public ::testing::Test {
 protected:
  PhysicalMemoryTest() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    page = info.dwPageSize;
    count = kBlock / page;
  }
  ~PhysicalMemoryTest() override { ResetIdentityModel(); }

  // The process identity as the service has it, the privilege held but off.
  void RunAsService() { SetProcessIdentity(MakeIdentityForUid(1001, u"svc", false)); }
  // AdjustTokenPrivileges can return true without granting what was asked, so the last error must
  // be 0 as well.
  void EnableLockMemory() {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeLockMemoryPrivilege", &privileges.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, kFalse, &privileges, sizeof privileges, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(token);
  }

  uintptr_t page = 0;
  uintptr_t count = 0;
};

TEST_F(PhysicalMemoryTest, PagesKeepTheirContentWhileMappedInAndOut) {
  if (!oru::test::CanLockMemory(kBlock)) GTEST_SKIP() << "no lockable memory here";
  RunAsService();
  EnableLockMemory();
  std::vector<uintptr_t> pages(count);
  // The count goes in as the wish and comes back as the number granted, so it is checked again
  // after the call.
  uintptr_t asked = count;
  ASSERT_TRUE(AllocateUserPhysicalPages(GetCurrentProcess(), &asked, pages.data())) << GetLastError();
  EXPECT_EQ(asked, count);
  void* view = VirtualAlloc(nullptr, kBlock, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(MapUserPhysicalPages(view, count, pages.data()));
  std::memset(view, 0xAA, kBlock);
  // A null page array unmaps the range; the pages stay allocated and keep their bytes, which the
  // second mapping shows.
  ASSERT_TRUE(MapUserPhysicalPages(view, count, nullptr));
  ASSERT_TRUE(MapUserPhysicalPages(view, count, pages.data()));
  const auto* words = static_cast<const uint32_t*>(view);
  EXPECT_EQ(words[0], 0xAAAAAAAAu);
  // The block holds 0x20000 / 4 = 32768 words, so this is index 32767, the last one: both ends of
  // the range kept the fill.
  EXPECT_EQ(words[kBlock / 4 - 1], 0xAAAAAAAAu);

  // Mapped in reverse order, the last page shows first.
  std::vector<uintptr_t> reversed(pages.rbegin(), pages.rend());
  // The first byte of the last page is marked. Reverse mapping puts that page at offset 0, where
  // 0x11 must appear.
  static_cast<uint8_t*>(view)[kBlock - page] = 0x11;
  ASSERT_TRUE(MapUserPhysicalPages(view, count, reversed.data()));
  EXPECT_EQ(static_cast<const uint8_t*>(view)[0], 0x11);

  ASSERT_TRUE(MapUserPhysicalPages(view, count, nullptr));
  EXPECT_TRUE(VirtualFree(view, 0, MEM_RELEASE));
  EXPECT_TRUE(FreeUserPhysicalPages(GetCurrentProcess(), &asked, pages.data()));
  EXPECT_FALSE(FreeUserPhysicalPages(GetCurrentProcess(), &asked, pages.data())) << "freed already";
  EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(PhysicalMemoryTest, AllocationNeedsThePrivilegeEnabled) {
  std::vector<uintptr_t> pages(count);
  uintptr_t asked = count;
  // A plain user lacks the privilege, while the service below holds it switched off; both get the
  // same error.
  SetProcessIdentity(MakeLocalUserIdentity(u"plain", 1500));
  EXPECT_FALSE(AllocateUserPhysicalPages(GetCurrentProcess(), &asked, pages.data()));
  EXPECT_EQ(GetLastError(), kErrorPrivilegeNotHeld);
  RunAsService();
  EXPECT_FALSE(AllocateUserPhysicalPages(GetCurrentProcess(), &asked, pages.data())) << "held but not enabled";
  EXPECT_EQ(GetLastError(), kErrorPrivilegeNotHeld);
}

TEST_F(PhysicalMemoryTest, AMemlockLimitTooSmallRefusesTheAllocation) {
  RunAsService();
  EnableLockMemory();
  // The limit drops only after the privilege is on, so the refusal can be put down to the limit.
  oru::test::ScopedMemlockLimit limit(0);
  std::vector<uintptr_t> pages(count, 0);
  uintptr_t asked = count;
  EXPECT_FALSE(AllocateUserPhysicalPages(GetCurrentProcess(), &asked, pages.data()));
  EXPECT_EQ(GetLastError(), kErrorWorkingSetQuota);
  // The array was zeroed, so a nonzero entry would show that the refused call had written a page
  // number.
  EXPECT_EQ(pages[0], 0u);
}

TEST_F(PhysicalMemoryTest, OnlyTheirOwnArgumentsAreTaken) {
  std::vector<uintptr_t> pages(count);
  uintptr_t zero = 0;
  uintptr_t asked = count;
  // A made-up handle value, different from the pseudo handle of the current process, which the
  // other calls pass.
  HANDLE other = reinterpret_cast<HANDLE>(uintptr_t{0x44});
  EXPECT_FALSE(AllocateUserPhysicalPages(other, &asked, pages.data()));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(AllocateUserPhysicalPages(GetCurrentProcess(), &zero, pages.data()));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(VirtualAlloc(nullptr, kBlock, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), 87u);

  void* view = VirtualAlloc(nullptr, kBlock, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE);
  ASSERT_NE(view, nullptr);
  uintptr_t unknown = 12345;
  EXPECT_FALSE(MapUserPhysicalPages(view, 1, &unknown));
  EXPECT_EQ(GetLastError(), 87u);
  // Even unmapping is bounded by the reservation: count pages fit, one more is refused.
  EXPECT_FALSE(MapUserPhysicalPages(view, count + 1, nullptr)) << "beyond the range";
  EXPECT_EQ(GetLastError(), 87u);
  int outside = 0;
  EXPECT_FALSE(VirtualFree(&outside, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), 487u);
  // MEM_RELEASE frees the whole reservation and wants size 0. This refusal leaves the view in
  // place for the next call to free.
  EXPECT_FALSE(VirtualFree(view, kBlock, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(view, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(view, 0, MEM_RELEASE));
}

TEST_F(PhysicalMemoryTest, EveryCallCanFailOnDemand) {
  for (const char* call :
       {"AllocateUserPhysicalPages", "FreeUserPhysicalPages", "MapUserPhysicalPages", "VirtualAlloc", "VirtualFree"}) {
    // 1453 differs from the 87 and 487 that bad arguments give in the test above, so reading it
    // shows that the injected failure answered. Dummy arguments are therefore enough below.
    ScopedCallFailure failure(call, 1453, 1);
    uintptr_t asked = 1;
    uintptr_t page_number = 0;
    bool failed = false;
    if (std::string(call) == "AllocateUserPhysicalPages") {
      failed = !AllocateUserPhysicalPages(GetCurrentProcess(), &asked, &page_number);
    } else if (std::string(call) == "FreeUserPhysicalPages") {
      failed = !FreeUserPhysicalPages(GetCurrentProcess(), &asked, &page_number);
    } else if (std::string(call) == "MapUserPhysicalPages") {
      failed = !MapUserPhysicalPages(&page_number, 1, nullptr);
    } else if (std::string(call) == "VirtualAlloc") {
      failed = VirtualAlloc(nullptr, kBlock, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE) == nullptr;
    } else {
      failed = !VirtualFree(&page_number, 0, MEM_RELEASE);
    }
    EXPECT_TRUE(failed) << call;
    EXPECT_EQ(GetLastError(), 1453u) << call;
  }
}

}  // namespace
}  // namespace win32
