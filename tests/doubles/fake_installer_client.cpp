#include "doubles/fake_installer_client.h"

#include "win32/files/files.h"
#include "win32/processes/handles.h"

namespace oru::test {

FakeInstallerClient::FakeInstallerClient(const std::u16string& pipe_name)
    : m_pipe(::win32::CreateFileW((u"\\\\.\\pipe\\" + pipe_name).c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr)) {}

FakeInstallerClient::~FakeInstallerClient() { Close(); }

bool FakeInstallerClient::Connected() const { return m_pipe != ::win32::INVALID_HANDLE_VALUE; }

bool FakeInstallerClient::Send(const std::vector<uint8_t>& body) {
  const auto size = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> frame = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  frame.insert(frame.end(), body.begin(), body.end());
  return SendRaw(frame);
}

bool FakeInstallerClient::SendRaw(const std::vector<uint8_t>& bytes) {
  if (!Connected()) return false;
  ::win32::DWORD written = 0;
  return ::win32::WriteFile(m_pipe, bytes.data(), static_cast<::win32::DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool FakeInstallerClient::ReadAll(uint8_t* at, size_t size) {
  while (size > 0) {
    ::win32::DWORD read = 0;
    if (!::win32::ReadFile(m_pipe, at, static_cast<::win32::DWORD>(size), &read, nullptr) || read == 0) return false;
    at += read;
    size -= read;
  }
  return true;
}

bool FakeInstallerClient::Read(std::vector<uint8_t>* body) {
  if (!Connected()) return false;
  uint8_t length[4];
  if (!ReadAll(length, sizeof length)) return false;
  body->assign(length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24, 0);
  return ReadAll(body->data(), body->size());
}

void FakeInstallerClient::Close() {
  if (m_pipe != ::win32::INVALID_HANDLE_VALUE) {
    ::win32::CloseHandle(m_pipe);
    m_pipe = ::win32::INVALID_HANDLE_VALUE;
  }
}

}  // namespace oru::test
