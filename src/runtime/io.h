// The framework's I/O object: a seekable byte stream, and the open file
// behind one for those that must name the very file.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace oru {

// Failures are the converted Win32 errors. A position before the start
// becomes 0.
struct IIO : IObject {
  static constexpr iid_t iid = 10;

  static constexpr uint32_t kFromStart = 0;
  static constexpr uint32_t kFromCurrent = 1;
  static constexpr uint32_t kFromEnd = 2;
  static constexpr uint32_t kBegin = kFromStart;
  static constexpr uint32_t kCurrent = kFromCurrent;
  static constexpr uint32_t kEnd = kFromEnd;

  // *read is 0 at the end.
  virtual result_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;            // slot 3
  virtual result_t Write(const void* buffer, uint32_t count, uint32_t* written) = 0;  // slot 4
  virtual result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) = 0;   // slot 5
  virtual result_t Tell(uint64_t* position) = 0;                                     // slot 6
  virtual result_t GetSize(uint64_t* size) = 0;                                      // slot 7
  virtual result_t SetSize(uint64_t size) = 0;                                       // slot 8
  // Called by the host's HTTP client when a response body is complete;
  // objects with nothing buffered answer 0.
  virtual result_t Flush() { return 0; }  // slot 9

 protected:
  ~IIO() = default;
};

// The project's own interface.
struct INativeFile : IObject {
  static constexpr iid_t iid = 0x6E46494C;

  // The handle stays the object's; valid while the caller holds the object.
  virtual result_t GetNativeHandle(::win32::HANDLE* handle) = 0;  // slot 3

 protected:
  ~INativeFile() = default;
};

}  // namespace oru
