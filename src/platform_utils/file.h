// One open file on a 16-bit path, with the framework's access, share and
// disposition flags, its handle closed when the object goes. Every operation
// answers a result code (a failed Windows call's error converted) and never
// throws.
//
// Threading: one caller at a time per object.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/files/files.h"

namespace oru {
namespace file_flags {

// Access, in the low bits; share bits above them, so that one word may
// carry both (File::Create).
inline constexpr uint32_t ReadAccess = 0x1;
inline constexpr uint32_t WriteAccess = 0x2;
inline constexpr uint32_t ExecuteAccess = 0x4;
inline constexpr uint32_t ShareRead = 0x10000;
inline constexpr uint32_t ShareWrite = 0x20000;
inline constexpr uint32_t ShareDelete = 0x40000;

// Dispositions.
inline constexpr uint32_t CreateAlways = 1;
inline constexpr uint32_t Create = 2;  // a new file: fails when one exists
inline constexpr uint32_t OpenAlways = 3;
inline constexpr uint32_t OpenExisting = 4;
inline constexpr uint32_t TruncateExisting = 5;

}  // namespace file_flags

namespace filesystem {

class File {
 public:
  File() noexcept = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  // Opens `path` (closing what the object held): `access` and `share` of
  // file_flags, a disposition, Windows flags and attributes (0: a normal
  // file), an optional security descriptor. An unknown disposition gives
  // 0x80000046.
  result_t Open(const string16_t& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                void* security_descriptor = nullptr) noexcept;
  // Open with access and share bits in one word.
  result_t Create(const string16_t& path, uint32_t access_and_share, uint32_t disposition, uint32_t flags) noexcept;
  void Close() noexcept;

  bool IsOpen() const noexcept { return m_handle != ::win32::INVALID_HANDLE_VALUE; }
  ::win32::HANDLE handle() const noexcept { return m_handle; }

  result_t GetSize(uint64_t& size) const noexcept;
  result_t Read(void* buffer, uint32_t count, uint32_t& read) noexcept;
  result_t Write(const void* buffer, uint32_t count, uint32_t& written) noexcept;
  // Moves the position from the start (FILE_BEGIN), the current position or
  // the end.
  result_t Seek(int64_t distance, uint32_t origin, uint64_t* position = nullptr) noexcept;
  // The last write time, UTC.
  result_t GetLastWriteTime(::win32::FILETIME& time) const noexcept;

 private:
  ::win32::HANDLE m_handle = ::win32::INVALID_HANDLE_VALUE;
};

}  // namespace filesystem
}  // namespace oru
