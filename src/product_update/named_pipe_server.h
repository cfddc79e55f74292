// The server end of one named pipe to a trusted process: one instance, one
// client at a time. Every operation blocks until it completes, fails, or
// another thread closes the channel; failures are exceptions
// (std::system_error with the Windows error, std::logic_error for misuse).
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "win32/processes/named_pipes.h"
#include "win32/system/types.h"

namespace bl::product_update {

class NamedPipeServer {
 public:
  NamedPipeServer();
  ~NamedPipeServer();
  NamedPipeServer(const NamedPipeServer&) = delete;
  NamedPipeServer& operator=(const NamedPipeServer&) = delete;

  // An empty name makes a unique one.
  void Create(const std::u16string& name, win32::SECURITY_ATTRIBUTES* security_attributes);
  const std::u16string& Name() const { return m_name; }
  void Connect();
  // At least one byte (at most `size`) into `buffer`; *count gets the number.
  void Read(void* buffer, size_t size, size_t* count);
  void ReadExactly(void* buffer, size_t size);
  void Write(const void* buffer, size_t size);
  uint32_t GetClientProcessId();
  // Drops the connected client; the next Connect waits for a new one.
  void Disconnect();
  // Breaks every wait in progress; any thread, any number of times.
  void Close();
  bool IsClosed() const { return m_closing.load(); }

 private:
  using GetClientIdFunction = win32::BOOL (*)(win32::HANDLE, win32::DWORD*);

  win32::DWORD WaitForCompletion(win32::HANDLE completion, win32::OVERLAPPED* record, const char* operation);

  win32::HANDLE m_pipe;
  std::atomic<bool> m_closing{false};
  win32::HANDLE m_write_event = nullptr;
  win32::HANDLE m_read_event = nullptr;
  win32::HANDLE m_connect_event = nullptr;
  win32::HANDLE m_cancel_event = nullptr;
  std::mutex m_connect_lock;
  std::mutex m_read_lock;
  std::mutex m_write_lock;
  std::mutex m_close_lock;  // the cancel event between two Close calls
  win32::OVERLAPPED m_read_record{};
  win32::OVERLAPPED m_write_record{};
  win32::OVERLAPPED m_connect_record{};
  std::vector<uint8_t> m_read_buffer;
  std::vector<uint8_t> m_write_buffer;
  std::u16string m_name;
  GetClientIdFunction m_get_client_id = nullptr;
};

}  // namespace bl::product_update
