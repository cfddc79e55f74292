// The new version's installer as the installer pipe sees it: a client end
// of a named pipe that writes framed bodies (a u32 length, then the body)
// and reads the server's frames. The test builds the bodies; the client
// knows only frames. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/system/types.h"

namespace oru::test {

class FakeInstallerClient {
 public:
  // Connects to "\\.\pipe\" + `pipe_name`; Connected() tells whether it could.
  explicit FakeInstallerClient(const std::u16string& pipe_name);
  ~FakeInstallerClient();
  FakeInstallerClient(const FakeInstallerClient&) = delete;
  FakeInstallerClient& operator=(const FakeInstallerClient&) = delete;

  bool Connected() const;
  // One frame around `body`.
  bool Send(const std::vector<uint8_t>& body);
  // The bytes as they are, no frame.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // The next frame's body; false once the server dropped this client.
  bool Read(std::vector<uint8_t>* body);
  void Close();

 private:
  bool ReadAll(uint8_t* at, size_t size);

  ::win32::HANDLE m_pipe;
};

}  // namespace oru::test
