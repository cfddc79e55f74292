// Whether a file may be taken as input that changes the product's own
// settings: only a regular file (not a link, not a folder) owned by the
// superuser or by the process's effective user, and writable by neither its
// group nor others, so that no other account can have planted or changed it.
//
// Threading: thread-safe. Can be made to fail on demand (call_faults.h) as
// "CheckTrustedFile".
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// 0 for a trusted file; 2 when the last component is missing, 3 when a folder
// on the way is, 5 when the file exists but is not to be trusted, 87 for a
// null path. Paths as files.h takes them ("\" and "/" both separate).
DWORD CheckTrustedFile(const char16_t* path) noexcept;
// The same for the folder that holds `path` (its last component cut): a
// folder, followed through links, owned by the superuser or the effective
// user and writable by neither group nor others. 0, 3 when it is missing, 5
// when it is not to be trusted, 87 for a null path. Fails on demand
// as "CheckTrustedFolder".
DWORD CheckTrustedFolder(const char16_t* path) noexcept;

}  // namespace win32

#pragma GCC visibility pop
