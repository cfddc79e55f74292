// The crash manager of the user interface: the user-interface processes that
// registered, each with what is needed to start it again, and the restart
// policy for one that went away without unregistering (at most three
// restarts while each death comes within 600 s of the previous restart).
//
// Threading: every call is thread-safe; the user interface is started
// outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/ui_restart.h"

namespace ui_bridge {

class ClientsCrashManager {
 public:
  using Restarter = std::function<void(oru::ITracer* tracer, const ClientRestartInfo& record)>;

  // `restarter` starts the user interface (RestartUiProcess unless given).
  ClientsCrashManager(oru::ITracer* tracer, oru::IServiceLocator* locator, Restarter restarter = nullptr);

  // 0, 0x80010105 when the session already has a registered process, or
  // the failure of reading the process or its restart command line.
  oru::result_t RegisterUiClient(uint32_t pid, uint32_t session);
  // Unexpected: the process is taken to have died and is started again
  // under the policy; otherwise its record goes.
  void OnClientDisconnected(uint32_t pid, uint32_t session, bool unexpected);
  // No restart after this.
  void Shutdown();

  bool HasRecord(uint32_t pid) const;

 private:
  void RestartClient(uint32_t pid);

  oru::ITracer* m_tracer;
  oru::IServiceLocator* m_locator;
  Restarter m_restarter;
  mutable std::mutex m_mutex;
  std::map<int32_t, ClientRestartInfo> m_clients;
  uint64_t m_last_restart = ~uint64_t{0};
  uint32_t m_restart_count = 0;  // all ones after Shutdown
};

}  // namespace ui_bridge
