// The process monitor (0x5553FB2B) of the host. A process is looked up
// first in the process table of the identity model (the processes the host
// started: their image, command line, user and state as recorded), then in
// procfs (<proc root>/<pid>: exe, cmdline, stat, status). Process, image and
// enumerator objects are made per request and read their source when asked.
// The monitor can be told to fail every call with one code (for tests of its
// callers).
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "contracts/processes/process_monitor.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// A read-only IO on an open file descriptor, which it owns.
oru::objptr_t<oru::IIO> MakeReadOnlyFileIo(int fd);

class ProcessMonitorHost final : public oru::UncountedObjectImpl<IProcessMonitor> {
 public:
  // `proc_root` is where the process folders live ("/proc").
  static oru::objptr_t<ProcessMonitorHost> Create(std::string proc_root = "/proc");

  oru::result_t GetEnumerator(IProcessEnumerator** enumerator) override;
  // The application-control view: the process's application (an id per
  // executable path, handed out in order from 1) and its executable module.
  oru::result_t GetApplicationProcess(uint64_t pid, app_ctrl::IProcess** process) override;
  oru::result_t GetProcess(uint32_t pid, IMonitoredProcess** process) override;

  // The four version texts of the module at `path` (none by default: the
  // module's version is not found).
  void SetModuleVersion(const std::u16string& path, const std::array<std::u16string, 4>& texts);
  uint64_t ApplicationId(const std::u16string& path);
  bool ModuleVersion(const std::u16string& path, app_ctrl::ModuleVersionInfo* version) const;

  // Every later call, on the monitor and on the objects it gave, answers
  // `failure` (0: work again).
  void FailWith(oru::result_t failure) noexcept { m_failure = failure; }
  oru::result_t Failure() const noexcept { return m_failure.load(); }
  const std::string& ProcRoot() const noexcept { return m_proc_root; }

 private:
  explicit ProcessMonitorHost(std::string proc_root) : m_proc_root(std::move(proc_root)) {}
  ~ProcessMonitorHost() override = default;

  const std::string m_proc_root;
  std::atomic<oru::result_t> m_failure{0};
  mutable std::mutex m_mutex;
  std::map<std::u16string, uint64_t> m_application_ids;
  std::map<std::u16string, std::array<std::u16string, 4>> m_versions;
};

// Registers one ProcessMonitorHost under 0x5553FB2B and hands it out.
oru::result_t RegisterProcessMonitor(ServiceLocator& locator, oru::objptr_t<ProcessMonitorHost>* out = nullptr);

}  // namespace oru_host
