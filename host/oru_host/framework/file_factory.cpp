#include "oru_host/framework/file_factory.h"

#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_pipes.h"

namespace oru_host {
namespace {

class HandleFile final : public oru::UncountedObjectImpl<oru::IIO, oru::INativeFile> {
 public:
  HandleFile(win32::HANDLE handle, bool writable) noexcept : m_handle(handle), m_writable(writable) {}

  oru::result_t Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (read == nullptr) return oru::eInvalidArgument;
    win32::DWORD done = 0;
    if (!win32::ReadFile(m_handle, buffer, size, &done, nullptr)) return oru::windows::ResultFromLastError();
    *read = done;
    return oru::sOk;
  }
  oru::result_t Write(const void* buffer, uint32_t size, uint32_t* written) override {
    if (!m_writable) return oru::eAccessDenied;
    win32::DWORD done = 0;
    if (!win32::WriteFile(m_handle, buffer, size, &done, nullptr)) return oru::windows::ResultFromLastError();
    if (written != nullptr) *written = done;
    return oru::sOk;
  }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    int64_t moved = 0;
    if (!win32::SetFilePointerEx(m_handle, offset, &moved, origin)) return oru::windows::ResultFromLastError();
    if (position != nullptr) *position = static_cast<uint64_t>(moved);
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override {
    if (position == nullptr) return oru::eInvalidArgument;
    return Seek(kCurrent, 0, position);
  }
  oru::result_t GetSize(uint64_t* size) override {
    if (size == nullptr) return oru::eInvalidArgument;
    int64_t bytes = 0;
    if (!win32::GetFileSizeEx(m_handle, &bytes)) return oru::windows::ResultFromLastError();
    *size = static_cast<uint64_t>(bytes);
    return oru::sOk;
  }
  // The position stays where it was, or at the new end when that is before it.
  oru::result_t SetSize(uint64_t size) override {
    if (!m_writable) return oru::eAccessDenied;
    uint64_t position = 0;
    if (const oru::result_t rc = Tell(&position); rc < 0) return rc;
    if (const oru::result_t rc = Seek(kBegin, static_cast<int64_t>(size), nullptr); rc < 0) return rc;
    if (!win32::SetEndOfFile(m_handle)) return oru::windows::ResultFromLastError();
    return Seek(kBegin, static_cast<int64_t>(position < size ? position : size), nullptr);
  }
  oru::result_t Flush() override {
    if (m_writable && !win32::FlushFileBuffers(m_handle)) return oru::windows::ResultFromLastError();
    return oru::sOk;
  }
  oru::result_t GetNativeHandle(win32::HANDLE* handle) override {
    if (handle == nullptr) return oru::eInvalidArgument;
    *handle = m_handle;
    return oru::sOk;
  }

 private:
  ~HandleFile() override { win32::CloseHandle(m_handle); }

  const win32::HANDLE m_handle;
  const bool m_writable;
};

class FileFactory final : public oru::UncountedObjectImpl<oru::IFileFactory> {
 public:
  FileFactory() = default;

  oru::result_t Open(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t attributes,
                     oru::IIO** file) override {
    if (file == nullptr) return oru::eInvalidArgument;
    *file = nullptr;
    if (path == nullptr || access == 0 || (access & ~(kRead | kWrite)) != 0) return oru::eInvalidArgument;
    win32::DWORD rights = 0;
    if ((access & kRead) != 0) rights |= win32::GENERIC_READ;
    if ((access & kWrite) != 0) rights |= win32::GENERIC_WRITE;
    const win32::HANDLE handle = win32::CreateFileW(path, rights, share, nullptr, disposition, attributes, nullptr);
    if (handle == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromLastError();
    *file = MakeHandleFile(handle, (access & kWrite) != 0).detach();
    return oru::sOk;
  }

 private:
  ~FileFactory() override = default;
};

}  // namespace

oru::objptr_t<oru::IIO> MakeHandleFile(win32::HANDLE handle, bool writable) {
  return oru::objptr_t<oru::IIO>(new HandleFile(handle, writable));
}

oru::objptr_t<oru::IFileFactory> CreateFileFactory() { return oru::objptr_t<oru::IFileFactory>(new FileFactory()); }

oru::result_t RegisterFileFactory(ServiceLocator& locator) {
  const oru::objptr_t<oru::IFileFactory> factory = CreateFileFactory();
  return locator.Register(oru::IFileFactory::iid, factory.get());
}

}  // namespace oru_host
