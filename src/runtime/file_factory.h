// The host's file factory: opens files as the framework's I/O objects.
#pragma once

#include <cstdint>

#include "runtime/io.h"
#include "runtime/iobject.h"

namespace oru {

struct IFileFactory : IObject {
  static constexpr iid_t iid = 0x5E5D84C0;
  static constexpr clsid_t kClassId = 0x2077B2FD;

  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;

  // `access` of kRead and kWrite; `share`, `disposition` and `attributes` as
  // CreateFileW takes them (FILE_SHARE_*, CREATE_NEW 1 ... OPEN_ALWAYS 4,
  // FILE_ATTRIBUTE_*). The file with one reference, or the framework's code
  // for the Win32 error (0x80010102 for a missing file, 0x80010105 for one
  // that exists where it must not).
  virtual result_t Open(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                        uint32_t attributes, IIO** file) = 0;  // slot 3

 protected:
  ~IFileFactory() = default;
};

}  // namespace oru
