#include "product_update/named_pipe_server.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/modules.h"
#include "win32/system/guid.h"
#include "win32/system/last_error.h"

namespace bl::product_update {
namespace {

constexpr win32::DWORD kPipeOpenMode = 0x40080003;  // duplex, first instance only, overlapped

[[noreturn]] void ThrowSystemError(const std::string& operation, win32::DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          operation + " error: " + std::to_string(error));
}

[[noreturn]] void ThrowLastError(const std::string& operation) { ThrowSystemError(operation, win32::GetLastError()); }

void CloseIfOpen(win32::HANDLE* handle) {
  if (*handle != nullptr) {
    win32::CloseHandle(*handle);
    *handle = nullptr;
  }
}

}  // namespace

NamedPipeServer::NamedPipeServer() : m_pipe(win32::INVALID_HANDLE_VALUE) {
  win32::HMODULE kernel32 = win32::GetModuleHandleW(u"kernel32.dll");
  if (kernel32 != nullptr) {
    m_get_client_id =
        reinterpret_cast<GetClientIdFunction>(win32::GetProcAddress(kernel32, "GetNamedPipeClientProcessId"));
  }
}

NamedPipeServer::~NamedPipeServer() { Close(); }

void NamedPipeServer::Create(const std::u16string& name, win32::SECURITY_ATTRIBUTES* security_attributes) {
  for (win32::HANDLE* event : {&m_write_event, &m_read_event, &m_connect_event, &m_cancel_event}) {
    *event = win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr);
    if (*event == nullptr) ThrowLastError("Create event");
  }
  if (name.empty()) {
    win32::GUID guid{};
    if (win32::CoCreateGuid(&guid) != 0) ThrowLastError("Create guid");
    char text[64];
    std::snprintf(text, sizeof text, "\\\\.\\pipe\\%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    m_name.assign(text, text + std::strlen(text));
  } else {
    m_name = name;
  }
  m_pipe = win32::CreateNamedPipeW(m_name.c_str(), kPipeOpenMode, 0, 1, 0, 0, 0, security_attributes);
  if (m_pipe == win32::INVALID_HANDLE_VALUE) ThrowLastError("Create pipe");
}

win32::DWORD NamedPipeServer::WaitForCompletion(win32::HANDLE completion, win32::OVERLAPPED* record,
                                                const char* operation) {
  const win32::HANDLE handles[2] = {completion, m_cancel_event};
  for (;;) {
    const win32::DWORD answer = win32::WaitForMultipleObjects(2, handles, win32::kFalse, win32::INFINITE);
    if (answer == win32::WAIT_OBJECT_0) {
      win32::DWORD transferred = 0;
      if (!win32::GetOverlappedResult(m_pipe, record, &transferred, win32::kFalse)) {
        ThrowLastError(std::string("Get ") + operation + " pipe result");
      }
      return transferred;
    }
    if (answer == win32::WAIT_OBJECT_0 + 1) {
      // The cancelled operation completes next, as a failure.
      win32::CancelIo(m_pipe);
      continue;
    }
    ThrowLastError(std::string("Wait on pipe ") + operation);
  }
}

void NamedPipeServer::Connect() {
  std::lock_guard lock(m_connect_lock);
  for (;;) {
    m_connect_record = win32::OVERLAPPED{};
    m_connect_record.hEvent = m_connect_event;
    if (win32::ConnectNamedPipe(m_pipe, &m_connect_record) || win32::GetLastError() == win32::kErrorIoPending) break;
    const win32::DWORD error = win32::GetLastError();
    if (error == win32::kErrorPipeConnected) return;
    if (error != win32::kErrorNoData) ThrowSystemError("Connect pipe", error);
    // The client left before we looked: drop it and wait for the next one.
    if (!win32::DisconnectNamedPipe(m_pipe)) {
      const win32::DWORD disconnect_error = win32::GetLastError();
      if (disconnect_error != win32::kErrorPipeNotConnected) ThrowSystemError("Disconnect pipe failed", disconnect_error);
    }
  }
  WaitForCompletion(m_connect_event, &m_connect_record, "connect");
}

void NamedPipeServer::Read(void* buffer, size_t size, size_t* count) {
  *count = 0;
  std::lock_guard lock(m_read_lock);
  if (m_closing.load()) throw std::logic_error("Closing pipe");
  m_read_buffer.resize(size);
  m_read_record = win32::OVERLAPPED{};
  m_read_record.hEvent = m_read_event;
  if (!win32::ReadFile(m_pipe, m_read_buffer.data(), static_cast<win32::DWORD>(size), nullptr, &m_read_record) &&
      win32::GetLastError() != win32::kErrorIoPending) {
    ThrowLastError("Read pipe");
  }
  const win32::DWORD read = WaitForCompletion(m_read_event, &m_read_record, "read");
  if (read != 0) std::memcpy(buffer, m_read_buffer.data(), read);
  *count = read;
}

void NamedPipeServer::ReadExactly(void* buffer, size_t size) {
  auto* at = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    size_t count = 0;
    Read(at + done, size - done, &count);
    done += count;
  }
}

void NamedPipeServer::Write(const void* buffer, size_t size) {
  std::lock_guard lock(m_write_lock);
  if (m_closing.load()) throw std::logic_error("Closing pipe");
  m_write_record = win32::OVERLAPPED{};
  m_write_record.hEvent = m_write_event;
  m_write_buffer.resize(size);
  if (size != 0) std::memcpy(m_write_buffer.data(), buffer, size);
  if (!win32::WriteFile(m_pipe, m_write_buffer.data(), static_cast<win32::DWORD>(size), nullptr, &m_write_record) &&
      win32::GetLastError() != win32::kErrorIoPending) {
    ThrowLastError("Write pipe");
  }
  WaitForCompletion(m_write_event, &m_write_record, "write");
}

uint32_t NamedPipeServer::GetClientProcessId() {
  if (m_get_client_id == nullptr) throw std::logic_error("No get client id fun");
  win32::DWORD pid = 0;
  if (!m_get_client_id(m_pipe, &pid)) ThrowLastError("Get client proc id failed");
  return pid;
}

void NamedPipeServer::Disconnect() {
  std::lock_guard lock(m_connect_lock);
  if (!win32::DisconnectNamedPipe(m_pipe)) {
    const win32::DWORD error = win32::GetLastError();
    if (error != win32::kErrorPipeNotConnected) ThrowSystemError("Disconnect pipe failed", error);
  }
}

void NamedPipeServer::Close() {
  std::lock_guard close_lock(m_close_lock);
  m_closing.store(true);
  if (m_cancel_event != nullptr) win32::SetEvent(m_cancel_event);
  std::lock_guard read_lock(m_read_lock);
  std::lock_guard write_lock(m_write_lock);
  std::lock_guard connect_lock(m_connect_lock);
  if (m_pipe != win32::INVALID_HANDLE_VALUE) {
    win32::FlushFileBuffers(m_pipe);
    win32::CloseHandle(m_pipe);
    m_pipe = win32::INVALID_HANDLE_VALUE;
  }
  CloseIfOpen(&m_cancel_event);
  CloseIfOpen(&m_read_event);
  CloseIfOpen(&m_write_event);
  CloseIfOpen(&m_connect_event);
}

}  // namespace bl::product_update
