// Moving a file or folder to a new 16-bit path, as MoveFileW and MoveFileExW.
// Paths as files.h takes them. A file moves across file systems where
// copying is allowed (copied, then the old one removed); a folder never does
// (error 17). A file that an open handle holds without sharing deletion does
// not move (error 32). A move lasts once answered: the folders of both names
// are synced (a failed sync is the move's error, the file then already at its
// new name); a file copied across file systems is synced under a temporary
// name beside the new one before it takes that name, so a failure there
// leaves the old file and nothing at the new name.
//
// Errors: 2 a missing source, 3 a missing folder on either path, 5 access
// refused (a folder, or a file in use, in the way of a replacement), 32 a
// source in use, 87 a null path, a folder moved into itself or unknown
// flags, 183 a new path that exists and is not replaced, 17 across file
// systems.
//
// Threading: thread-safe. Can be made to fail on demand (call_faults.h) as
// "MoveFileW" and "MoveFileExW".
#pragma once

#include "win32/files/files.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD kErrorNotSameDevice = 17;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;

// The new path must not exist yet; copies across file systems.
BOOL MoveFileW(const char16_t* existing_path, const char16_t* new_path) noexcept;

// With MOVEFILE_REPLACE_EXISTING an existing file at the new path is
// replaced; with MOVEFILE_COPY_ALLOWED a file may be copied across file
// systems. MOVEFILE_DELAY_UNTIL_REBOOT changes nothing now: with a null new
// path it lists the file for deletion at the next boot, with a new path it
// lists the move, which then never replaces (pending_file_operations.h);
// together with MOVEFILE_REPLACE_EXISTING it is not supported (error 50).
BOOL MoveFileExW(const char16_t* existing_path, const char16_t* new_path, DWORD flags) noexcept;

inline constexpr DWORD kErrorUnableToRemoveReplaced = 1175;
inline constexpr DWORD kErrorUnableToMoveReplacement = 1176;

// Puts the replacement file in the place of the replaced one, in one step:
// the replaced file's mode and owner pass to the replacement, which then
// takes its name; the replaced content is gone. No backup (a backup name
// gives error 50), both files on one file system, flags and the two
// reserved pointers ignored. Errors: 2 a missing replaced file, 1176 the
// replacement cannot take the name (missing, in use or another file
// system), 1175 the replaced file's mode or owner cannot be carried over.
// Can be made to fail on demand as "ReplaceFileW".
BOOL ReplaceFileW(const char16_t* replaced_path, const char16_t* replacement_path, const char16_t* backup_path,
                  DWORD flags, void* exclude, void* reserved) noexcept;

}  // namespace win32

#pragma GCC visibility pop
