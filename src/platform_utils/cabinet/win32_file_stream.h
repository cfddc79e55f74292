// A stream over one file of the Windows layer.
//
// Threading: one thread at a time.
#pragma once

#include <memory>

#include "platform_utils/cabinet/extract_stream.h"
#include "runtime/basic_string.h"
#include "win32/files/files.h"

namespace cabinet {

class Win32FileStream final : public ExtractStream {
 public:
  explicit Win32FileStream(std::shared_ptr<FileHandleCloser> closer) noexcept : m_closer(std::move(closer)) {}
  // Closes the file through the closer when there is one.
  ~Win32FileStream() override;
  Win32FileStream(const Win32FileStream&) = delete;
  Win32FileStream& operator=(const Win32FileStream&) = delete;

  // Opens `path` with the access mask and the Windows disposition, sharing
  // reading. Both create dispositions create always: the missing folders
  // above the file are made first (a failure answers its framework result
  // code with 0x20000000 set), and a file in use is replaced
  // (CreateFileReplacingInUse).
  uint32_t Open(const oru::string16_t& path, uint32_t access, uint32_t disposition) noexcept;

  uint32_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  uint32_t Write(const void* buffer, uint32_t count, uint32_t* written) override;
  uint32_t Seek(int32_t distance, uint32_t origin, uint32_t* position) override;

  ::win32::HANDLE handle() const noexcept { return m_file; }

 private:
  ::win32::HANDLE m_file = ::win32::INVALID_HANDLE_VALUE;
  std::shared_ptr<FileHandleCloser> m_closer;
};

// Creates `name` in `folder` (the name alone when the folder is empty),
// always, sharing reading. When the file is in use (32) the old copy moves
// to a temporary name beside it (made by GetTempFileNameW), the file is made
// again, and the old copy is listed for deletion at the next boot; when the
// second creation fails the old copy moves back. Answers 0 with the handle,
// or the failing call's error (14 without memory).
uint32_t CreateFileReplacingInUse(const oru::string16_t& folder, const oru::string16_t& name, uint32_t access,
                                  ::win32::HANDLE* file) noexcept;

}  // namespace cabinet
