#include "diagnostics/memory_integrity_block.h"

#include "platform_utils/win32_utils.h"
#include "runtime/result.h"
#include "win32/processes/physical_memory.h"
#include "win32/security/token.h"
#include "win32/system/system_facts.h"

namespace diagnostics {

void* MemoryIntegrityBlock::Allocate() noexcept {
  if (view != nullptr || !pages.empty()) return nullptr;
  if (oru::Failed(win32_utils::EnablePrivilege(u"SeLockMemoryPrivilege"))) return nullptr;
  try {
    win32::SYSTEM_INFO info{};
    win32::GetSystemInfo(&info);
    if (info.dwPageSize == 0) return nullptr;
    const uintptr_t count = (kMemoryIntegrityBlockSize + info.dwPageSize - 1) / info.dwPageSize;
    std::vector<uintptr_t> numbers(count, 0);
    uintptr_t allocated = count;
    if (!win32::AllocateUserPhysicalPages(win32::GetCurrentProcess(), &allocated, numbers.data())) return nullptr;
    if (allocated != count) {
      win32::FreeUserPhysicalPages(win32::GetCurrentProcess(), &allocated, numbers.data());
      return nullptr;
    }
    void* reserved =
        win32::VirtualAlloc(nullptr, kMemoryIntegrityBlockSize, win32::MEM_RESERVE | win32::MEM_PHYSICAL,
                            win32::PAGE_READWRITE);
    if (reserved == nullptr) {
      win32::FreeUserPhysicalPages(win32::GetCurrentProcess(), &allocated, numbers.data());
      return nullptr;
    }
    if (!win32::MapUserPhysicalPages(reserved, count, numbers.data())) {
      win32::VirtualFree(reserved, 0, win32::MEM_RELEASE);
      win32::FreeUserPhysicalPages(win32::GetCurrentProcess(), &allocated, numbers.data());
      return nullptr;
    }
    pages = std::move(numbers);
    view = reserved;
    mapped = true;
    return view;
  } catch (...) {
    return nullptr;  // the vector could not be had
  }
}

bool MemoryIntegrityBlock::Map() noexcept {
  if (view == nullptr || pages.empty()) return false;
  if (mapped) return true;
  if (!win32::MapUserPhysicalPages(view, pages.size(), pages.data())) return false;
  mapped = true;
  return true;
}

void MemoryIntegrityBlock::Unmap() noexcept {
  if (view == nullptr || pages.empty() || !mapped) return;
  if (win32::MapUserPhysicalPages(view, pages.size(), nullptr)) mapped = false;
}

void MemoryIntegrityBlock::Release() noexcept {
  if (view != nullptr && !pages.empty()) {
    Unmap();
    win32::VirtualFree(view, 0, win32::MEM_RELEASE);
    uintptr_t count = pages.size();
    win32::FreeUserPhysicalPages(win32::GetCurrentProcess(), &count, pages.data());
    pages.clear();
  }
  pages.shrink_to_fit();
  view = nullptr;
  block = nullptr;
  mapped = false;
}

}  // namespace diagnostics
