#include "platform_utils/token_groups.h"

#include <new>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/security/identity_errors.h"
#include "win32/security/identity_model.h"
#include "win32/system/last_error.h"

namespace security {

bool TokenGroupsBuffer::Allocate(uint32_t size) noexcept {
  const size_t words = (static_cast<size_t>(size) + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  m_block.reset(new (std::nothrow) uint64_t[words == 0 ? 1 : words]);
  m_size = m_block != nullptr ? size : 0;
  return m_block != nullptr;
}

oru::result_t TokenGroupsBuffer::Query(win32::HANDLE token) noexcept {
  if (m_block == nullptr && !Allocate(kInitialSize)) return oru::eOutOfMemory;
  for (;;) {
    win32::DWORD needed = 0;
    if (win32::GetTokenInformation(token, win32::TokenGroupsAndPrivileges, m_block.get(), m_size, &needed)) {
      return oru::sOk;
    }
    const win32::DWORD error = win32::GetLastError();
    if (error != win32::identity_errors::kInsufficientBuffer) return oru::windows::ResultFromWin32Error(error);
    // A size that does not grow would ask forever.
    if (needed <= m_size) return oru::windows::ResultFromWin32Error(error);
    if (!Allocate(needed)) return oru::eOutOfMemory;
  }
}

bool ListsEnabledSid(const win32::TOKEN_GROUPS_AND_PRIVILEGES& info, win32::PSID sid) noexcept {
  for (win32::DWORD i = 0; i < info.SidCount; ++i) {
    const win32::SID_AND_ATTRIBUTES& entry = info.Sids[i];
    if ((entry.Attributes & win32::SE_GROUP_USE_FOR_DENY_ONLY) != 0) continue;
    if (i != 0 && (entry.Attributes & win32::SE_GROUP_ENABLED) == 0) continue;
    if (win32::EqualSid(entry.Sid, sid)) return true;
  }
  return false;
}

}  // namespace security
