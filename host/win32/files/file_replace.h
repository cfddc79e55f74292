// Replacing a file's content as one step that neither a crash nor another
// process can tear or redirect: the new bytes go to a new temporary beside
// the file (O_EXCL, O_NOFOLLOW, a name no one can foresee), which is synced,
// renamed over the file, and the folder synced, so that after a crash the
// name holds either the old content or the new, never a part. A failed
// replace leaves the old file as it was and no temporary behind.
//
// Threading: thread-safe. WriteNewFile (CreateTemporaryBeside too),
// CommitReplace and SyncFolderOf can be made to fail on demand
// (call_faults.h) under their names ("SyncFolder" for SyncFolderOf), the
// error taken as errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Makes `native` as a new file (never over anything, never through a link)
// holding the bytes, synced; mode `mode` whatever the umask. 0 or errno; a
// file begun and not finished is removed.
int WriteNewFile(const std::string& native, const void* data, size_t size, mode_t mode) noexcept;

// A new temporary beside `target` ("<target>.<random>.tmp") written as
// WriteNewFile writes: its path, or empty with errno in *error.
std::string WriteTemporaryBeside(const std::string& target, const void* data, size_t size, mode_t mode,
                                 int* error) noexcept;

// A new empty temporary beside `target`, named as WriteTemporaryBeside names
// it and made with `mode` as open(2) makes it (the umask applies), for a
// caller that writes it in pieces and syncs it before CommitReplace: its
// descriptor with the path in *temporary, or -1 with errno in *error.
int CreateTemporaryBeside(const std::string& target, mode_t mode, std::string* temporary, int* error) noexcept;

// Syncs the folder that holds `path`, so that a name made, renamed or
// removed there lasts: 0 or errno.
int SyncFolderOf(const std::string& path) noexcept;

// Renames `temporary` over `target` and syncs their folder: 0 or errno.
int CommitReplace(const std::string& temporary, const std::string& target) noexcept;

// The whole replace. The file keeps its mode when it exists; a new one gets
// `new_mode`. 0 or errno.
int ReplaceFileAtomically(const std::string& native, const void* data, size_t size, mode_t new_mode = 0600) noexcept;

// The same for a path as files.h takes it: 0 or the Win32 error (3 for a
// missing folder, 5 where writing is refused, 112 for a full disk).
DWORD ReplaceFileContentsW(const char16_t* path, const void* data, size_t size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
