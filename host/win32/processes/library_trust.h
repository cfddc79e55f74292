// Code the service runs passes the data folder's rule: a module and every
// library loaded beside it (LoadLibraryW, LoadLibraryFromFileHandle of
// library_loader.h) is, followed through links, a regular file owned by the
// superuser or the effective user and writable by neither its group nor
// others, and so is the folder that holds it. A library that fails it is not
// loaded (error 5) and the refusal handler hears of it.
//
// Threading: thread-safe.
#pragma once

#include <functional>
#include <string>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Empty when `native` (a native path) passes, else why not, as "it is
// writable by its group (mode 0775)" or "its folder /x is owned by uid 1001".
std::string UntrustedCodeReason(const std::string& native);
// The same for the file open as `fd`, whatever its name leads to now.
std::string UntrustedOpenCodeReason(int fd);

// Told of each library refused: its path and why. One handler for the
// process (null: none); called on the loading thread, with no lock of the
// loader held.
using LibraryRefusalHandler = std::function<void(const std::string& path, const std::string& reason)>;
void SetLibraryRefusalHandler(LibraryRefusalHandler handler);

}  // namespace win32

#pragma GCC visibility pop
