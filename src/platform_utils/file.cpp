/*
 * Wraps one Windows file handle and translates the framework's flags and errors to and from those
 * of Windows. INVALID_HANDLE_VALUE marks a closed object, and Open, Close and the moves keep to
 * that, so a handle has one owner and is closed once. The other operations pass the handle
 * straight to Windows and turn a failed call into a result code.
 */
#include "platform_utils/file.h"

#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace oru::filesystem {
namespace {

// Call this directly after the failed call, since a later Windows call may overwrite the thread's
// last error.
result_t LastErrorResult() noexcept { return windows::ResultFromWin32Error(::win32::GetLastError()); }

::win32::DWORD WindowsDisposition(uint32_t disposition) noexcept {
  // The numbers differ from those of Windows: CreateAlways is 1 here but 2 there, and Create is 2
  // here but 1 there, so passing them through would swap the two.
  switch (disposition) {
    case file_flags::CreateAlways:
      return ::win32::CREATE_ALWAYS;
    case file_flags::Create:
      return ::win32::CREATE_NEW;
    case file_flags::OpenAlways:
      return ::win32::OPEN_ALWAYS;
    case file_flags::OpenExisting:
      return ::win32::OPEN_EXISTING;
    case file_flags::TruncateExisting:
      return ::win32::TRUNCATE_EXISTING;
    default:
      // No Windows disposition is 0, so Open can take it as "unknown".
      return 0;
  }
}

}  // namespace

// The source must give up the handle, or its destructor would close it under the new owner.
File::File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = ::win32::INVALID_HANDLE_VALUE; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the handle it is meant to keep.
  if (this != &other) {
    Close();
    m_handle = other.m_handle;
    other.m_handle = ::win32::INVALID_HANDLE_VALUE;
  }
  return *this;
}

result_t File::Open(const string16_t& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                    void* security_descriptor) noexcept {
  // Closing comes first, so the object is closed after any failure below, even for an unknown
  // disposition.
  Close();
  const ::win32::DWORD windows_disposition = WindowsDisposition(disposition);
  if (windows_disposition == 0) return static_cast<result_t>(0x80000046);
  ::win32::DWORD windows_access = 0;
  if ((access & file_flags::ReadAccess) != 0) windows_access |= ::win32::GENERIC_READ;
  if ((access & file_flags::WriteAccess) != 0) windows_access |= ::win32::GENERIC_WRITE;
  if ((access & file_flags::ExecuteAccess) != 0) windows_access |= ::win32::GENERIC_EXECUTE;
  ::win32::DWORD windows_share = 0;
  if ((share & file_flags::ShareRead) != 0) windows_share |= ::win32::FILE_SHARE_READ;
  if ((share & file_flags::ShareWrite) != 0) windows_share |= ::win32::FILE_SHARE_WRITE;
  if ((share & file_flags::ShareDelete) != 0) windows_share |= ::win32::FILE_SHARE_DELETE;
  ::win32::SECURITY_ATTRIBUTES attributes{sizeof(::win32::SECURITY_ATTRIBUTES), security_descriptor, ::win32::kFalse};
  // The handle is not inherited by child processes, with or without a descriptor. Non-zero flags
  // replace FILE_ATTRIBUTE_NORMAL instead of adding to it.
  m_handle = ::win32::CreateFileW(path.c_str(), windows_access, windows_share,
                                  security_descriptor != nullptr ? &attributes : nullptr, windows_disposition,
                                  flags != 0 ? flags : ::win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_handle == ::win32::INVALID_HANDLE_VALUE) return LastErrorResult();
  return 0;
}

result_t File::Create(const string16_t& path, uint32_t access_and_share, uint32_t disposition,
                      uint32_t flags) noexcept {
  // 0x10003 splits into access 0x3 (read and write) and share 0x10000 (others may read).
  return Open(path, access_and_share & 0xFFFF, access_and_share & 0xFFFF0000u, disposition, flags);
}

void File::Close() noexcept {
  if (m_handle == ::win32::INVALID_HANDLE_VALUE) return;
  ::win32::CloseHandle(m_handle);
  m_handle = ::win32::INVALID_HANDLE_VALUE;
}

result_t File::GetSize(uint64_t& size) const noexcept {
  int64_t value = 0;
  // On failure the caller's size is left untouched.
  if (!::win32::GetFileSizeEx(m_handle, &value)) return LastErrorResult();
  size = static_cast<uint64_t>(value);
  return 0;
}

result_t File::Read(void* buffer, uint32_t count, uint32_t& read) noexcept {
  ::win32::DWORD done = 0;
  const bool ok = ::win32::ReadFile(m_handle, buffer, count, &done, nullptr) != ::win32::kFalse;
  // The count is stored on failure as well. At the end of a file the read succeeds with a count of
  // 0, so callers must test the count to stop.
  read = done;
  return ok ? 0 : LastErrorResult();
}

result_t File::Write(const void* buffer, uint32_t count, uint32_t& written) noexcept {
  ::win32::DWORD done = 0;
  const bool ok = ::win32::WriteFile(m_handle, buffer, count, &done, nullptr) != ::win32::kFalse;
  written = done;
  return ok ? 0 : LastErrorResult();
}

result_t File::Seek(int64_t distance, uint32_t origin, uint64_t* position) noexcept {
  int64_t moved = 0;
  // The origin goes to Windows unchanged. Moving beyond the end succeeds and does not by itself
  // enlarge the file; moving before the start fails.
  if (!::win32::SetFilePointerEx(m_handle, distance, &moved, origin)) return LastErrorResult();
  if (position != nullptr) *position = static_cast<uint64_t>(moved);
  return 0;
}

result_t File::GetLastWriteTime(::win32::FILETIME& time) const noexcept {
  if (!::win32::GetFileTime(m_handle, nullptr, nullptr, &time)) return LastErrorResult();
  return 0;
}

}  // namespace oru::filesystem
