// Who owns the files of this layer (files.h), in the identity model: a file
// created while the thread impersonates is the impersonated user's, any
// other the process's user's. While a thread impersonates a user the model
// gives writable folders, it creates files only inside them; elsewhere the
// creation fails with 5 (access denied). Users without such folders are not
// restricted. The owners are the model's record, not the file system's.
//
// Threading: every call is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/security/sid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The owner of an existing file or folder (a link itself, not its target):
// false with 2 or 3 when it is missing, or the path's error.
BOOL GetFileOwner(const char16_t* path, SidBytes* owner) noexcept;

// --- test seams ---

// The folders (and their subfolders) `user` may create files in while a
// thread impersonates it; an empty list lifts the restriction.
// ResetIdentityModel lifts every restriction and forgets the owners.
void SetUserWritableFolders(const SidBytes& user, const std::vector<std::u16string>& folders);

namespace detail {

// For files.cpp. 0 when the calling thread may create the file at `native`,
// else the error.
DWORD CheckFileCreation(const std::string& native) noexcept;
// The file (device, inode) was just created by the calling thread.
void RecordFileCreated(uint64_t device, uint64_t inode) noexcept;
// The file's name is gone.
void ForgetFileOwner(uint64_t device, uint64_t inode) noexcept;
void ResetFileOwners() noexcept;

}  // namespace detail
}  // namespace win32

#pragma GCC visibility pop
