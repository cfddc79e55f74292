#include "win32/processes/physical_memory.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "win32/security/identity_internal.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kErrorInvalidAddress = 487;
// The LUID of "SeLockMemoryPrivilege".
constexpr DWORD kLockMemoryLuid = 4;
// A page number: the allocation's id above, the page's index below.
constexpr unsigned kIndexBits = 24;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;

struct Allocation {
  int fd = -1;
  void* hold = nullptr;  // the locked mapping that keeps the pages resident
  size_t bytes = 0;
  std::vector<bool> live;
  size_t live_count = 0;
};

struct Physical {
  std::mutex mutex;
  std::map<uintptr_t, Allocation> allocations;  // by id
  std::map<uintptr_t, size_t> ranges;           // reserved base -> bytes
  uintptr_t next_id = 1;
};

Physical& ThePhysical() {
  static Physical* physical = new Physical;  // ranges may be used while statics go
  return *physical;
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool LockMemoryEnabled() {
  std::shared_ptr<detail::TokenState> token = detail::ProcessToken();
  std::lock_guard lock(token->mutex);
  for (const IdentityPrivilege& p : token->identity.privileges) {
    if (p.luid.LowPart == kLockMemoryLuid && p.luid.HighPart == 0) return (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return false;
}

// The allocation and index of a live page, or null.
Allocation* FindPage(Physical& p, uintptr_t page, size_t* index) {
  const auto found = p.allocations.find(page >> kIndexBits);
  if (found == p.allocations.end()) return nullptr;
  const size_t i = page & kIndexMask;
  if (i >= found->second.live.size() || !found->second.live[i]) return nullptr;
  *index = i;
  return &found->second;
}

// Whether [address, address + bytes) lies inside one reserved range.
bool InsideRange(const Physical& p, uintptr_t address, size_t bytes) {
  auto next = p.ranges.upper_bound(address);
  if (next == p.ranges.begin()) return false;
  const auto range = std::prev(next);
  return address + bytes >= address && address + bytes <= range->first + range->second;
}

void* Inaccessible(void* address, size_t bytes) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (address != nullptr ? MAP_FIXED : 0);
  void* mapped = ::mmap(address, bytes, PROT_NONE, flags, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void Release(Allocation& a) {
  if (a.hold != nullptr) ::munmap(a.hold, a.bytes);
  if (a.fd >= 0) ::close(a.fd);
}

}  // namespace

BOOL AllocateUserPhysicalPages(HANDLE process, uintptr_t* page_count, uintptr_t* pages) noexcept {
  if (FailOnDemand("AllocateUserPhysicalPages")) return kFalse;
  if (process != GetCurrentProcess() || page_count == nullptr || pages == nullptr || *page_count == 0 ||
      *page_count > kIndexMask) {
    return Fail(kErrorInvalidParameter);
  }
  if (!LockMemoryEnabled()) return Fail(kErrorPrivilegeNotHeld);
  try {
    Allocation a;
    a.bytes = *page_count * PageSize();
    a.fd = ::memfd_create("ztr-physical-pages", MFD_CLOEXEC);
    if (a.fd < 0 || ::ftruncate(a.fd, static_cast<off_t>(a.bytes)) != 0) {
      Release(a);
      return Fail(kErrorNotEnoughMemory);
    }
    void* hold = ::mmap(nullptr, a.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd, 0);
    if (hold == MAP_FAILED) {
      Release(a);
      return Fail(kErrorNotEnoughMemory);
    }
    a.hold = hold;
    // The system call itself: sanitizer runtimes turn mlock into a no-op.
    if (::syscall(SYS_mlock, a.hold, a.bytes) != 0) {
      Release(a);
      return Fail(kErrorWorkingSetQuota);
    }
    a.live.assign(*page_count, true);
    a.live_count = *page_count;
    Physical& p = ThePhysical();
    std::lock_guard lock(p.mutex);
    const uintptr_t id = p.next_id++;
    for (size_t i = 0; i < *page_count; ++i) pages[i] = (id << kIndexBits) | i;
    p.allocations.emplace(id, std::move(a));
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL FreeUserPhysicalPages(HANDLE process, uintptr_t* page_count, uintptr_t* pages) noexcept {
  if (FailOnDemand("FreeUserPhysicalPages")) return kFalse;
  if (process != GetCurrentProcess() || page_count == nullptr || (pages == nullptr && *page_count != 0)) {
    return Fail(kErrorInvalidParameter);
  }
  Physical& p = ThePhysical();
  std::vector<Allocation> released;
  {
    std::lock_guard lock(p.mutex);
    size_t index = 0;
    for (uintptr_t i = 0; i < *page_count; ++i) {
      if (FindPage(p, pages[i], &index) == nullptr) return Fail(kErrorInvalidParameter);
    }
    for (uintptr_t i = 0; i < *page_count; ++i) {
      Allocation* a = FindPage(p, pages[i], &index);
      if (a == nullptr) continue;  // listed twice
      a->live[index] = false;
      if (--a->live_count == 0) {
        const auto found = p.allocations.find(pages[i] >> kIndexBits);
        released.push_back(std::move(found->second));
        p.allocations.erase(found);
      }
    }
  }
  for (Allocation& a : released) Release(a);
  return kTrue;
}

BOOL MapUserPhysicalPages(void* address, uintptr_t page_count, uintptr_t* pages) noexcept {
  if (FailOnDemand("MapUserPhysicalPages")) return kFalse;
  const size_t page = PageSize();
  const uintptr_t base = reinterpret_cast<uintptr_t>(address);
  if (address == nullptr || base % page != 0 || page_count == 0 || page_count > kIndexMask) {
    return Fail(kErrorInvalidParameter);
  }
  Physical& p = ThePhysical();
  std::lock_guard lock(p.mutex);
  if (!InsideRange(p, base, page_count * page)) return Fail(kErrorInvalidParameter);
  if (pages == nullptr) {
    return Inaccessible(address, page_count * page) != nullptr ? kTrue : Fail(kErrorNotEnoughMemory);
  }
  size_t index = 0;
  for (uintptr_t i = 0; i < page_count; ++i) {
    if (FindPage(p, pages[i], &index) == nullptr) return Fail(kErrorInvalidParameter);
  }
  for (uintptr_t i = 0; i < page_count; ++i) {
    const Allocation* a = FindPage(p, pages[i], &index);
    void* at = reinterpret_cast<void*>(base + i * page);
    if (::mmap(at, page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, a->fd, static_cast<off_t>(index * page)) ==
        MAP_FAILED) {
      Inaccessible(address, page_count * page);
      return Fail(kErrorNotEnoughMemory);
    }
  }
  return kTrue;
}

void* VirtualAlloc(void* address, uintptr_t size, DWORD allocation_type, DWORD protect) noexcept {
  if (FailOnDemand("VirtualAlloc")) return nullptr;
  if (address != nullptr || size == 0 || allocation_type != (MEM_RESERVE | MEM_PHYSICAL) || protect != PAGE_READWRITE) {
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  const size_t page = PageSize();
  const size_t bytes = (size + page - 1) / page * page;
  void* reserved = Inaccessible(nullptr, bytes);
  if (reserved == nullptr) {
    Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
  try {
    Physical& p = ThePhysical();
    std::lock_guard lock(p.mutex);
    p.ranges[reinterpret_cast<uintptr_t>(reserved)] = bytes;
    return reserved;
  } catch (...) {
    ::munmap(reserved, bytes);
    Fail(kErrorNotEnoughMemory);
    return nullptr;
  }
}

BOOL VirtualFree(void* address, uintptr_t size, DWORD free_type) noexcept {
  if (FailOnDemand("VirtualFree")) return kFalse;
  if (size != 0 || free_type != MEM_RELEASE) return Fail(kErrorInvalidParameter);
  Physical& p = ThePhysical();
  std::lock_guard lock(p.mutex);
  const auto found = p.ranges.find(reinterpret_cast<uintptr_t>(address));
  if (found == p.ranges.end()) return Fail(kErrorInvalidAddress);
  ::munmap(address, found->second);
  p.ranges.erase(found);
  return kTrue;
}

}  // namespace win32
