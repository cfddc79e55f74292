#include "win32/zip_file_funcs.h"

#include <minizip/ioapi.h>

#include <new>

#include "win32/files.h"
#include "win32/handles.h"
#include "win32/last_error.h"

namespace win32 {
namespace {

struct Stream {
  HANDLE file;
  DWORD error;
};

Stream* StreamOf(voidpf stream) { return static_cast<Stream*>(stream); }

voidpf ZCALLBACK Open(voidpf, const void* filename, int mode) {
  if (filename == nullptr) return nullptr;
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    access = GENERIC_READ;
    share = FILE_SHARE_READ;
    disposition = OPEN_EXISTING;
  } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = OPEN_EXISTING;
  } else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  } else {
    return nullptr;
  }
  HANDLE file = CreateFileW(static_cast<const char16_t*>(filename), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  Stream* stream = new (std::nothrow) Stream{file, 0};
  if (stream == nullptr) CloseHandle(file);
  return stream;
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* buffer, uLong size) {
  Stream* s = StreamOf(stream);
  DWORD read = 0;
  if (size > 0xFFFFFFFFu || !ReadFile(s->file, buffer, static_cast<DWORD>(size), &read, nullptr)) {
    s->error = size > 0xFFFFFFFFu ? kErrorInvalidParameter : GetLastError();
    return 0;
  }
  return read;
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void* buffer, uLong size) {
  Stream* s = StreamOf(stream);
  DWORD written = 0;
  if (size > 0xFFFFFFFFu || !WriteFile(s->file, buffer, static_cast<DWORD>(size), &written, nullptr)) {
    s->error = size > 0xFFFFFFFFu ? kErrorInvalidParameter : GetLastError();
  }
  return written;
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) {
  Stream* s = StreamOf(stream);
  int64_t position = 0;
  if (!SetFilePointerEx(s->file, 0, &position, FILE_CURRENT)) {
    s->error = GetLastError();
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(position);
}

long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Stream* s = StreamOf(stream);
  DWORD method = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      method = FILE_BEGIN;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      method = FILE_CURRENT;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      method = FILE_END;
      break;
    default:
      return -1;
  }
  if (!SetFilePointerEx(s->file, static_cast<int64_t>(offset), nullptr, method)) {
    s->error = GetLastError();
    return -1;
  }
  return 0;
}

int ZCALLBACK Close(voidpf, voidpf stream) {
  Stream* s = StreamOf(stream);
  const int result = CloseHandle(s->file) ? 0 : -1;
  delete s;
  return result;
}

int ZCALLBACK TestError(voidpf, voidpf stream) { return static_cast<int>(StreamOf(stream)->error); }

}  // namespace

void FillFileFunc64W(zlib_filefunc64_def_s* functions) noexcept {
  functions->zopen64_file = &Open;
  functions->zread_file = &Read;
  functions->zwrite_file = &Write;
  functions->ztell64_file = &Tell;
  functions->zseek64_file = &Seek;
  functions->zclose_file = &Close;
  functions->zerror_file = &TestError;
  functions->opaque = nullptr;
}

}  // namespace win32
