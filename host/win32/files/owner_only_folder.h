// A folder made the user's own (the data folder, while ztr-service runs):
// see ScopedOwnerOnlyFolder. Part of the file layer (files.h).
#pragma once

#include <string>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Makes `folder` (a native path) the user's own for its lifetime: files
// CreateFileW makes below it get mode 0600 and folders CreateDirectoryW makes
// 0700, whatever the umask, and a file there is opened only when its last
// component is no symbolic link (error 5). Nesting allowed.
class ScopedOwnerOnlyFolder {
 public:
  explicit ScopedOwnerOnlyFolder(std::string folder);
  ~ScopedOwnerOnlyFolder();
  ScopedOwnerOnlyFolder(const ScopedOwnerOnlyFolder&) = delete;
  ScopedOwnerOnlyFolder& operator=(const ScopedOwnerOnlyFolder&) = delete;

 private:
  const std::string m_folder;
};

}  // namespace win32

#pragma GCC visibility pop
