// The token of a process named by its id.
//
// Threading: may run on any thread.
#pragma once

#include "platform_utils/user_token.h"
#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace security {

// Opens the process for query information and its token for query,
// duplicate and impersonate into `token` (what it held is released first):
// 0, or the mapped error of the failed call. The process handle is closed.
oru::result_t OpenProcessTokenByPid(win32::DWORD pid, win32::UserToken& token) noexcept;

}  // namespace security
