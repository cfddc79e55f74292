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
#include <string>

#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/ui_restart.h"

namespace ui_bridge {

// True only when `path` and the product's user-interface program in this
// module's folder can both be read and are the same file (volume, file
// index, size and last-write time).
bool IsUiModule(const std::u16string& path);

class ClientsCrashManager {
 public:
  using Restarter = std::function<void(oru::ITracer* tracer, const ClientRestartInfo& record)>;
  using UiModuleCheck = std::function<bool(const std::u16string& path)>;

  // `restarter` starts the user interface (RestartUiProcess unless given),
  // `is_ui_module` tells the product's user interface (IsUiModule unless
  // given).
  ClientsCrashManager(oru::ITracer* tracer, oru::IServiceLocator* locator, Restarter restarter = nullptr,
                      UiModuleCheck is_ui_module = nullptr);

  // 0, 0x80010105 when the session already has a registered process, or
  // the failure of reading the process or its restart command line. Only
  // the product's own user interface is recorded (so restarted) and hidden
  // through the self-defence control; another program gets 0 and nothing
  // more.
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
  UiModuleCheck m_is_ui_module;
  mutable std::mutex m_mutex;
  std::map<int32_t, ClientRestartInfo> m_clients;
  uint64_t m_last_restart = ~uint64_t{0};
  uint32_t m_restart_count = 0;  // all ones after Shutdown
};

}  // namespace ui_bridge
