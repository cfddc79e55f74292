// Copying a file to a new 16-bit path, as CopyFileW. Paths as files.h takes
// them. With fail-if-exists an existing target gives error 80 and nothing is
// copied; otherwise it is replaced. The copy has the source's bytes and
// permission bits; a copy that fails midway is removed.
//
// Errors: 2 a missing source, 3 a missing folder on either path, 5 a folder
// as source or target, 80 an existing target with fail-if-exists, 87 a null
// path.
//
// Threading: thread-safe. Can be made to fail on demand (call_faults.h) as
// "CopyFileW".
#pragma once

#include "win32/files/files.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

BOOL CopyFileW(const char16_t* existing_path, const char16_t* new_path, BOOL fail_if_exists) noexcept;

}  // namespace win32

#pragma GCC visibility pop
