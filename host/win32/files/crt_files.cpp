#include "win32/files/crt_files.h"

#include <cerrno>
#include <new>

#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

struct Stream {
  HANDLE handle;
  bool text;
  bool append;
};

bool WriteAll(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
  auto* stream = static_cast<Stream*>(cookie);
  if (stream->append && !SetFilePointerEx(stream->handle, 0, nullptr, FILE_END)) {
    errno = EIO;
    return -1;
  }
  bool ok = true;
  if (!stream->text) {
    ok = WriteAll(stream->handle, buffer, size);
  } else {
    size_t start = 0;
    for (size_t i = 0; ok && i < size; ++i) {
      if (buffer[i] != '\n') continue;
      ok = WriteAll(stream->handle, buffer + start, i - start) && WriteAll(stream->handle, "\r\n", 2);
      start = i + 1;
    }
    ok = ok && WriteAll(stream->handle, buffer + start, size - start);
  }
  if (!ok) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<Stream*>(cookie);
  const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD read = 0;
  if (!ReadFile(stream->handle, buffer, chunk, &read, nullptr)) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(read);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
  auto* stream = static_cast<Stream*>(cookie);
  const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
  int64_t position = 0;
  if (!SetFilePointerEx(stream->handle, *offset, &position, method)) {
    errno = EINVAL;
    return -1;
  }
  *offset = position;
  return 0;
}

int StreamClose(void* cookie) {
  auto* stream = static_cast<Stream*>(cookie);
  const bool closed = CloseHandle(stream->handle) != 0;
  delete stream;
  return closed ? 0 : EOF;
}

errno_t ErrnoOf(DWORD error) noexcept {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      return ENOENT;
    case kErrorAccessDenied:
    case kErrorSharingViolation:
      return EACCES;
    case kErrorFileExists:
    case kErrorAlreadyExists:
      return EEXIST;
    case kErrorNotEnoughMemory:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

}  // namespace

errno_t _wfopen_s(FILE** file, const char16_t* path, const char16_t* mode) noexcept {
  if (file == nullptr) return EINVAL;
  *file = nullptr;
  if (path == nullptr || mode == nullptr) return EINVAL;
  const char16_t kind = mode[0];
  if (kind != u'r' && kind != u'w' && kind != u'a') return EINVAL;
  bool update = false;
  bool text = false;
  bool binary = false;
  for (const char16_t* c = mode + 1; *c != u'\0'; ++c) {
    if (*c == u'+') {
      update = true;
    } else if (*c == u't') {
      text = true;
    } else if (*c == u'b') {
      binary = true;
    } else {
      return EINVAL;
    }
  }
  if (text && binary) return EINVAL;
  DWORD access = kind == u'r' ? GENERIC_READ : GENERIC_WRITE;
  if (update) access = GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = kind == u'r' ? OPEN_EXISTING : kind == u'w' ? CREATE_ALWAYS : OPEN_ALWAYS;
  const HANDLE handle =
      CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  auto* stream = new (std::nothrow) Stream{handle, !binary, kind == u'a'};
  if (stream == nullptr) {
    CloseHandle(handle);
    return ENOMEM;
  }
  const char stdio_mode[3] = {static_cast<char>(kind), update ? '+' : '\0', '\0'};
  const cookie_io_functions_t functions{&StreamRead, &StreamWrite, &StreamSeek, &StreamClose};
  FILE* opened = ::fopencookie(stream, stdio_mode, functions);
  if (opened == nullptr) {
    StreamClose(stream);
    return ENOMEM;
  }
  *file = opened;
  return 0;
}

}  // namespace win32
