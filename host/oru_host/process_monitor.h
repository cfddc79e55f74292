// The process monitor (0x5553FB2B) over procfs: a process's executable by
// its id (/proc/<pid>/exe), its size, and a read-only IO on it. It can be
// told to fail every call with one code (for tests of its callers).
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/public/process_monitor.h"
#include "oru_host/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// A read-only IO on an open file descriptor, which it owns.
oru::objptr_t<oru::IIO> MakeReadOnlyFileIo(int fd);

class ProcessMonitorHost final : public oru::UncountedObjectImpl<process_monitor::IProcessMonitor> {
 public:
  // `proc_root` is where the process folders live ("/proc").
  static oru::objptr_t<ProcessMonitorHost> Create(std::string proc_root = "/proc");

  oru::result_t GetProcessImage(uint32_t pid, oru::string16_t* path, uint64_t* size) override;
  oru::result_t OpenProcessImage(uint32_t pid, uint32_t access, uint32_t share, uint32_t disposition,
                                 uint32_t attributes, oru::IIO** io) override;

  // Every later call answers `failure` (0: work again).
  void FailWith(oru::result_t failure) noexcept { m_failure = failure; }

 private:
  explicit ProcessMonitorHost(std::string proc_root) : m_proc_root(std::move(proc_root)) {}
  ~ProcessMonitorHost() override = default;

  const std::string m_proc_root;
  std::atomic<oru::result_t> m_failure{0};
};

// Registers one ProcessMonitorHost under 0x5553FB2B and hands it out.
oru::result_t RegisterProcessMonitor(ServiceLocator& locator, oru::objptr_t<ProcessMonitorHost>* out = nullptr);

}  // namespace oru_host
