// The deletions and moves that wait for the next boot, kept as Windows keeps
// them: the value "PendingFileRenameOperations" (REG_MULTI_SZ) of the session
// manager's key under HKEY_LOCAL_MACHINE, pairs of "\??\" + the full path and
// either an empty new name (a deletion) or "\??\" + the full new path (a move
// that never replaces). Beside it, "PendingFileRenameBootIds" holds, per
// pair, the boot id under which it was listed. There is no boot here to work
// the list off: the host program does at its start, for the entries listed
// under another boot id than the current one, in the order they were listed.
//
// Threading: every call is thread-safe; the registry calls behind them can
// be made to fail on demand (call_faults.h).
#pragma once

#include <string>
#include <vector>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr char16_t kSessionManagerKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr char16_t kPendingOperationsValue[] = u"PendingFileRenameOperations";
inline constexpr char16_t kPendingBootIdsValue[] = u"PendingFileRenameBootIds";

// Appends the file's full path to the list under the current boot id: 0, or
// the error of resolving the path or of the registry.
DWORD ListForDeletionAtBoot(const char16_t* path) noexcept;

// Appends a move of the file to the new path under the current boot id: 0,
// or the error of resolving either path or of the registry.
DWORD ListForMoveAtBoot(const char16_t* path, const char16_t* new_path) noexcept;

// One listed entry as full paths; an empty target is a deletion.
struct PendingFileOperation {
  std::u16string source;
  std::u16string target;
  friend bool operator==(const PendingFileOperation&, const PendingFileOperation&) = default;
};

// Every entry listed, in order.
std::vector<PendingFileOperation> PendingFileOperations();
// The full paths listed for deletion, in order.
std::vector<std::u16string> PendingDeletions();

// The host program's start: works off, in order, each entry listed under a
// boot id other than the current one and keeps the entries of this boot. A
// deletion of a file already gone is no error; a move whose source is gone
// or whose new path exists is skipped, as a boot would. Answers how many
// entries were worked off.
size_t RunPendingFileOperations() noexcept;

// The kernel's boot id, read once, or the one a test set.
std::u16string GetBootId();
// Empty: the kernel's again.
void SetBootIdForTesting(const std::u16string& id);

class ScopedBootId {
 public:
  explicit ScopedBootId(const std::u16string& id) { SetBootIdForTesting(id); }
  ~ScopedBootId() { SetBootIdForTesting(std::u16string()); }
  ScopedBootId(const ScopedBootId&) = delete;
  ScopedBootId& operator=(const ScopedBootId&) = delete;
};

}  // namespace win32

#pragma GCC visibility pop
