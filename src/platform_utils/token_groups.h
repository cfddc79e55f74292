// Membership of a SID in a token, by the rule of CheckTokenMembership: the
// token's user counts unless it is deny-only; a group counts only when it
// is enabled and not deny-only. Disabled groups and deny-only
// Administrators of a filtered token never make the token a member.
//
// Threading: pure functions over the given token.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/iobject.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"

namespace security {

// The TokenGroupsAndPrivileges record of a token, in memory from the
// runtime library's heap.
class TokenGroupsBuffer {
 public:
  // 16 KiB, the first size asked for.
  static constexpr uint32_t kInitialSize = 16384;

  const win32::TOKEN_GROUPS_AND_PRIVILEGES* info() const noexcept {
    return reinterpret_cast<const win32::TOKEN_GROUPS_AND_PRIVILEGES*>(m_block.get());
  }
  uint32_t size() const noexcept { return m_size; }

  // Reads the record, growing the buffer to the size the call reports while
  // it answers 122: 0; 0x80000041 without memory; another failure's mapped
  // Win32 error.
  oru::result_t Query(win32::HANDLE token) noexcept;

 private:
  bool Allocate(uint32_t size) noexcept;

  std::unique_ptr<uint64_t[]> m_block;
  uint32_t m_size = 0;
};

// Whether `sid` is among the entries that count (see above).
bool ListsEnabledSid(const win32::TOKEN_GROUPS_AND_PRIVILEGES& info, win32::PSID sid) noexcept;

}  // namespace security
