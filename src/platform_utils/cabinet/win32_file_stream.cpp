/*
 * Wraps one Windows file handle as a stream whose calls answer 0 or an error code. Opening with a
 * create disposition first makes the parent folders and then the file, moving a copy that is in
 * use out of the way; other dispositions go straight to CreateFileW. Reading, writing and seeking
 * use the handle that opening stored, so opening must come first, and the destructor gives the
 * handle up.
 */
#include "platform_utils/cabinet/win32_file_stream.h"

#include "platform_utils/path_helpers.h"
#include "win32/files/move_file.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace cabinet {
namespace {

// Callers take 0 for success, so a failed call that left no last error is reported as
// kErrorInvalidParameter.
uint32_t LastError() noexcept {
  const ::win32::DWORD error = ::win32::GetLastError();
  return error != 0 ? error : kErrorInvalidParameter;
}

::win32::HANDLE CreateAlways(const oru::string16_t& path, uint32_t access) noexcept {
  return ::win32::CreateFileW(path.c_str(), access, ::win32::FILE_SHARE_READ, nullptr, ::win32::CREATE_ALWAYS,
                              ::win32::FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

uint32_t CreateFileReplacingInUse(const oru::string16_t& folder, const oru::string16_t& name, uint32_t access,
                                  ::win32::HANDLE* file) noexcept {
  try {
    oru::string16_t target = folder;
    oru::filesystem::PathAppend(target, name.c_str());
    ::win32::HANDLE handle = CreateAlways(target, access);
    if (handle != ::win32::INVALID_HANDLE_VALUE) {
      *file = handle;
      return 0;
    }
    const uint32_t error = LastError();
    // Only a sharing violation is worth the detour below; any other error, such as access denied,
    // goes back at once.
    if (error != kErrorSharingViolation) return error;
    // In use: the old copy makes room under a temporary name beside it.
    char16_t temporary[::win32::MAX_PATH];
    // With 0 as the unique number GetTempFileNameW creates the file itself, which reserves the
    // name. The move below therefore needs MOVEFILE_REPLACE_EXISTING.
    if (::win32::GetTempFileNameW(folder.c_str(), u"", 0, temporary) == 0) return LastError();
    if (!::win32::MoveFileExW(target.c_str(), temporary, ::win32::MOVEFILE_REPLACE_EXISTING)) {
      const uint32_t move_error = LastError();
      // The empty file GetTempFileNameW made is of no use now.
      ::win32::DeleteFileW(temporary);
      return move_error;
    }
    handle = CreateAlways(target, access);
    if (handle == ::win32::INVALID_HANDLE_VALUE) {
      // Saved before the old copy is moved back, because that call can overwrite the thread's last
      // error.
      const uint32_t create_error = LastError();
      ::win32::MoveFileExW(temporary, target.c_str(), 0);
      return create_error;
    }
    ::win32::MoveFileExW(temporary, nullptr, ::win32::MOVEFILE_DELAY_UNTIL_REBOOT);
    *file = handle;
    return 0;
  } catch (...) {
    return kErrorOutOfMemory;
  }
}

Win32FileStream::~Win32FileStream() {
  if (m_file == ::win32::INVALID_HANDLE_VALUE) return;
  if (m_closer != nullptr) {
    m_closer->Close(m_file);
  } else {
    ::win32::CloseHandle(m_file);
  }
}

uint32_t Win32FileStream::Open(const oru::string16_t& path, uint32_t access, uint32_t disposition) noexcept {
  if (disposition != ::win32::CREATE_ALWAYS && disposition != ::win32::CREATE_NEW) {
    m_file = ::win32::CreateFileW(path.c_str(), access, ::win32::FILE_SHARE_READ, nullptr, disposition,
                                  ::win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_file == ::win32::INVALID_HANDLE_VALUE ? LastError() : 0;
  }
  try {
    const char16_t* first = path.data();
    const char16_t* last = first + path.size();
    const oru::filesystem::PathRange parent = oru::filesystem::ParentPathRange(first, last);
    const oru::string16_t folder(parent.first, parent.last);
    if (!folder.empty()) {
      oru::string16_t extended;
      oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(folder, extended);
      if (rc >= 0) rc = oru::filesystem::CreateDirectoryRecursive(extended);
      // The extra bit lets the caller tell a folder failure from a file error: 0x80070005 becomes
      // 0xA0070005.
      if (rc < 0) return static_cast<uint32_t>(rc) | kFolderFailureBit;
    }
    const oru::string16_t name(oru::filesystem::FindFileName(first, last), last);
    return CreateFileReplacingInUse(folder, name, access, &m_file);
  } catch (...) {
    return kErrorOutOfMemory;
  }
}

uint32_t Win32FileStream::Read(void* buffer, uint32_t count, uint32_t* read) {
  ::win32::DWORD done = 0;
  const bool ok = ::win32::ReadFile(m_file, buffer, count, &done, nullptr) != ::win32::kFalse;
  // The count is reported on failure too. At the end of the file ReadFile succeeds with 0 bytes,
  // so the caller sees 0 as the answer and 0 as the count.
  if (read != nullptr) *read = done;
  return ok ? 0 : LastError();
}

uint32_t Win32FileStream::Write(const void* buffer, uint32_t count, uint32_t* written) {
  ::win32::DWORD done = 0;
  const bool ok = ::win32::WriteFile(m_file, buffer, count, &done, nullptr) != ::win32::kFalse;
  if (written != nullptr) *written = done;
  return ok ? 0 : LastError();
}

uint32_t Win32FileStream::Seek(int32_t distance, uint32_t origin, uint32_t* position) {
  const ::win32::DWORD moved = ::win32::SetFilePointer(m_file, distance, nullptr, origin);
  // A real position can have this value too, so only a nonzero last error marks a failure.
  // LastError() would not do here, since it turns 0 into an error.
  if (moved == ::win32::INVALID_SET_FILE_POINTER) {
    const ::win32::DWORD error = ::win32::GetLastError();
    if (error != 0) return error;
  }
  if (position != nullptr) *position = moved;
  return 0;
}

}  // namespace cabinet
