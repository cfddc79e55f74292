// The one stream interface cabinet extraction reads its cabinet and writes
// its outputs through, for files on disk and bytes in memory alike. Every
// operation answers a Windows error code (0 for success); destroying a
// stream closes it or hands its data on.
//
// Threading: a stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

#include "win32/system/types.h"

namespace cabinet {

inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorBadArguments = 160;
// Set on the framework result code of a folder that could not be made.
inline constexpr uint32_t kFolderFailureBit = 0x20000000;

// Seek origins.
inline constexpr uint32_t kSeekStart = 0;
inline constexpr uint32_t kSeekCurrent = 1;
inline constexpr uint32_t kSeekEnd = 2;

class ExtractStream {
 public:
  virtual uint32_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count, uint32_t* written) = 0;
  // `position` receives the new position from the start.
  virtual uint32_t Seek(int32_t distance, uint32_t origin, uint32_t* position) = 0;
  virtual ~ExtractStream() = default;
};

// Closes the file handles of the streams that hold it, in place of
// CloseHandle.
class FileHandleCloser {
 public:
  virtual void Close(::win32::HANDLE file) = 0;
  virtual ~FileHandleCloser() = default;
};

}  // namespace cabinet
