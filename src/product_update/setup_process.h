// One run of a new version's setup program and the channel to it: a fresh
// pipe, the program started suspended with the pipe's name in its
// environment, put under self-protection and hidden, and only then let run.
// The program file is checked for the maker's signature right before the
// start, on a handle that shares no writing until the start is done.
// The first GetPipe waits for the program to connect and makes sure the
// client is that very process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "product_update/named_pipe_server.h"
#include "product_update/win32_specific.h"

namespace bl::product_update {

// Checked right before a start: `path` opened so that nobody may write it
// until the caller has started that very file (keep *image until then), and
// found to be the maker's. 0, or the failure (traced) with no handle.
oru::result_t OpenCheckedSetupImage(const std::u16string& path, HandleHolder* image);

class SetupProcess {
 public:
  // `install`: an installation run (no "/c"). Throws when the program cannot
  // be started and protected, or is not the maker's (0x80070241).
  SetupProcess(const std::u16string& path, const std::u16string& arguments, const EnvironmentMap& environment,
               bool install);
  virtual ~SetupProcess();
  SetupProcess(const SetupProcess&) = delete;
  SetupProcess& operator=(const SetupProcess&) = delete;

  // 0 once the process is known to have ended.
  virtual uint32_t GetProcessId();
  // The connected channel; the first successful call waits for the client.
  virtual std::shared_ptr<NamedPipeServer> GetPipe();
  virtual void ClosePipe();

 private:
  void CheckClient(NamedPipeServer& pipe);

  std::mutex m_lock;
  std::shared_ptr<NamedPipeServer> m_pipe;
  HandleHolder m_process;
  uint32_t m_process_id = 0;
  std::mutex m_connection_lock;
  bool m_connected = false;
};

}  // namespace bl::product_update
