// The folders where the layer keeps what other processes of the service's
// account reach by name: named objects' lock and event files, pipes'
// sockets, the installer's store. Each is the service's alone: made 0700
// when missing, and refused when it exists as anything but a folder of the
// effective user closed to group and others (another account may have made
// it first). A folder a host does not set lies in $XDG_RUNTIME_DIR; without
// one there is none, and what needs it fails with error 5.
//
// Threading: thread-safe.
#pragma once

#include <functional>
#include <string>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The variables that hand the folders of named objects and of pipes to a child.
inline constexpr const char* kNamedObjectFolderVariable = "ZTR_NAMED_OBJECT_FOLDER";
inline constexpr const char* kPipeFolderVariable = "ZTR_PIPE_FOLDER";

// "$XDG_RUNTIME_DIR/<name>" when the variable holds an absolute path, else empty.
std::string RuntimeFolder(const std::string& name);

// 0 when `folder` (what it is for, as "named objects", names it in the
// refusal) is ready as above, made here or not; else 5, and the refusal
// handler is told the folder and why. An empty `folder` is refused as unset.
DWORD ReadyPrivateFolder(const std::string& folder, const char* purpose) noexcept;

// Told of each private folder refused: the folder (empty when none is set),
// what it is for, and why. One handler for the process (null: none); called
// with no lock of the layer held.
using FolderRefusalHandler =
    std::function<void(const std::string& folder, const std::string& purpose, const std::string& reason)>;
void SetFolderRefusalHandler(FolderRefusalHandler handler);

}  // namespace win32

#pragma GCC visibility pop
