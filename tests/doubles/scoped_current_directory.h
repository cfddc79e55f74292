// Sets the current directory of the Windows-call layer for a test's scope;
// afterwards it follows the process's working folder again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "win32/files/files.h"
#include "win32/system/last_error.h"

namespace oru::test {

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::u16string& path) {
    EXPECT_TRUE(::win32::SetCurrentDirectoryW(path.c_str())) << "error " << ::win32::GetLastError();
  }
  ~ScopedCurrentDirectory() { ::win32::ResetCurrentDirectory(); }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
};

}  // namespace oru::test
