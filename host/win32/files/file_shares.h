// Inside the layer: the sharing that the open file handles of the process
// grant, per file (device and inode), which CreateFileW, DeleteFileW and the
// move calls consult. A caller takes the lock for its whole check-and-act
// step, so that no other open slips in between.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "win32/system/types.h"

namespace win32::detail {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What one handle holds: its data access and the share mode it grants.
struct ShareClaim {
  bool read = false;
  bool write = false;
  bool remove = false;
  DWORD share = 0;
};

std::unique_lock<std::mutex> LockFileShares();

// With the lock held: whether an open with `claim` conflicts with a handle
// already open on the file.
bool SharesConflict(const FileIdentity& file, const ShareClaim& claim);
// With the lock held: whether a handle on the file does not share deletion
// (the file may then be neither removed nor renamed).
bool DeletionRefused(const FileIdentity& file);
// With the lock held: records the claim of a new handle; the ticket
// withdraws it.
uint64_t AddShareClaim(const FileIdentity& file, const ShareClaim& claim);
// Takes the lock itself.
void RemoveShareClaim(uint64_t ticket) noexcept;

// The identity of a Linux path (following a final link when `follow`).
bool IdentityOfPath(const std::string& native, bool follow, FileIdentity* identity) noexcept;

}  // namespace win32::detail
