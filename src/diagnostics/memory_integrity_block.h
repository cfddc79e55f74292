// The crash control's 128 KiB block of locked physical memory: physical
// pages, an address range reserved for them, and whether they are mapped
// there. Between checks the pages stay allocated but mapped nowhere, so no
// stray write of the process can reach them; a check maps them, reads them
// and unmaps them again.
//
// Threading: not thread-safe by itself; the crash control lets one check at
// a time in (check_running).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace diagnostics {

inline constexpr uint32_t kMemoryIntegrityBlockSize = 0x20000;

struct MemoryIntegrityBlock {
  MemoryIntegrityBlock() = default;
  ~MemoryIntegrityBlock() { Release(); }
  MemoryIntegrityBlock(const MemoryIntegrityBlock&) = delete;
  MemoryIntegrityBlock& operator=(const MemoryIntegrityBlock&) = delete;

  // Sets the pages up, mapped at the view, when none exist: the view, or
  // null when any step fails (what was obtained is given back). Needs
  // "SeLockMemoryPrivilege", which it enables in the process token.
  void* Allocate() noexcept;
  // Maps the pages at the view: false when that fails.
  bool Map() noexcept;
  // Unmaps them when mapped.
  void Unmap() noexcept;
  // Unmaps, gives back the view and frees the pages.
  void Release() noexcept;

  std::vector<uintptr_t> pages;  // physical page numbers
  void* view = nullptr;          // the reserved range
  bool mapped = false;
  void* block = nullptr;  // the view once set up and filled
  std::atomic<bool> check_running{false};
};

}  // namespace diagnostics
