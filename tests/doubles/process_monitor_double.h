// A double of the host's process monitor (0x5553FB2B) over a table of
// processes the test fills: id, parent, running or ended, user SID, image
// path and sandbox answer. Process objects and enumerators are made per
// request and read the table when asked. Calls of GetProcess are counted.
//
// The test owns the monitor; the objects it hands out delete themselves.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/processes/process_monitor.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/security/sid.h"

namespace ui_bridge::test {

// Answers process queries from a table the test fills, so that code can be tested against invented
// process trees. GetProcess and GetEnumerator hand out small objects that hold a pid or a list of
// pids and look the rest up in the monitor when asked, so a change to the table shows through
// objects already given out. The monitor must therefore outlive them. Image and path objects
// differ: they carry their own copy of the text.
struct MonitoredProcess {
  uint32_t pid = 0;
  uint32_t parent = 0;
  // An ended process stays in the table: GetProcess still finds it, but enumeration skips it.
  bool running = true;
  win32::SidBytes sid = {};
  std::u16string image = {};
  oru::result_t sandbox = 1;  // not in the sandbox
  std::u16string command_line = {};  // none: the description fails
};

class ProcessMonitorDouble final : public oru::UncountedObjectImpl<IProcessMonitor> {
 public:
  void Add(MonitoredProcess process) {
    std::lock_guard lock(m_mutex);
    // Adding a pid again replaces its entry. A test ends a process this way, by adding it once
    // more with running set to false.
    m_processes[process.pid] = std::move(process);
  }
  // Returns a copy, so callers can go on using the entry after the lock is released.
  std::optional<MonitoredProcess> Find(uint32_t pid) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_processes.find(pid);
    if (it == m_processes.end()) return std::nullopt;
    return it->second;
  }
  std::vector<MonitoredProcess> All() const {
    std::lock_guard lock(m_mutex);
    std::vector<MonitoredProcess> all;
    // The map is sorted by pid, so the list is in ascending order; ended processes are included.
    for (const auto& [pid, process] : m_processes) all.push_back(process);
    return all;
  }
  // Stays in force for later GetEnumerator calls until 0 is set again.
  void FailEnumerator(oru::result_t result) { m_enumerator_failure = result; }
  uint32_t ProcessRequests() const { return m_process_requests.load(); }

  // This and GetProcess are defined below the detail classes, because creating those objects needs
  // their complete types.
  oru::result_t GetEnumerator(IProcessEnumerator** enumerator) override;
  oru::result_t GetApplicationProcess(uint64_t, app_ctrl::IProcess**) override { return oru::eNotImplemented; }
  oru::result_t GetProcess(uint32_t pid, IMonitoredProcess** process) override;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, MonitoredProcess> m_processes;
  std::atomic<oru::result_t> m_enumerator_failure{0};
  std::atomic<uint32_t> m_process_requests{0};
};

namespace detail {

class ImagePath final : public oru::UncountedObjectImpl<IProcessImagePath> {
 public:
  explicit ImagePath(std::u16string text) : m_text(std::move(text)) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetText(oru::string16_t* text) override {
    *text = oru::string16_t(m_text.c_str());
    return oru::sOk;
  }

 private:
  std::u16string m_text;
};

class Image final : public oru::UncountedObjectImpl<IProcessImage> {
 public:
  explicit Image(std::u16string text) : m_text(std::move(text)) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetPath(IProcessImagePath** path) override {
    *path = new ImagePath(m_text);
    return oru::sOk;
  }
  oru::result_t GetSize(uint64_t*) override { return oru::eNotImplemented; }
  oru::result_t Open(uint32_t, uint32_t, uint32_t, uint32_t, oru::IIO**) override { return oru::eNotImplemented; }

 private:
  std::u16string m_text;
};

// DeleteThis isn't overridden, unlike in the monitor, so the object goes away with its last
// reference.
class Process final : public oru::UncountedObjectImpl<IMonitoredProcess> {
 public:
  Process(const ProcessMonitorDouble& monitor, uint32_t pid) : m_monitor(monitor), m_pid(pid) {}
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t GetProcessId(uint32_t* pid) override {
    *pid = m_pid;
    return oru::sOk;
  }
  oru::result_t GetImage(IProcessImage** image) override {
    const auto found = m_monitor.Find(m_pid);
    if (!found || found->image.empty()) return oru::eNotFound;
    *image = new Image(found->image);
    return oru::sOk;
  }
  oru::result_t QuerySandbox() override {
    const auto found = m_monitor.Find(m_pid);
    // The configured result is passed on as it is; by default that is 1, which means not in the
    // sandbox.
    return found ? found->sandbox : oru::eNotFound;
  }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t GetParent(IMonitoredProcess** parent) override {
    const auto found = m_monitor.Find(m_pid);
    // The parent must have an entry of its own: pid 20 with parent 10 gives eNotFound until 10 is
    // added. A parent that has ended still counts.
    if (!found || !m_monitor.Find(found->parent)) return oru::eNotFound;
    *parent = new Process(m_monitor, found->parent);
    return oru::sOk;
  }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t QueryTermination(uint32_t* exit_code) override {
    const auto found = m_monitor.Find(m_pid);
    *exit_code = 0;
    // Returns 1 while the process runs and 0 once it has ended or if it has no entry; the exit
    // code is 0 in both cases.
    return found && found->running ? 1 : 0;
  }
  oru::result_t GetDescription(oru::string16_t* first, oru::string16_t* command_line, oru::string16_t* third) override {
    const auto found = m_monitor.Find(m_pid);
    // An empty command line makes the whole description fail, even if an image path is set.
    if (!found || found->command_line.empty()) return oru::eNotFound;
    *first = oru::string16_t(found->image.c_str());
    *command_line = oru::string16_t(found->command_line.c_str());
    *third = oru::string16_t();
    return oru::sOk;
  }
  oru::result_t GetUserSid(oru::vector_t<uint8_t>* sid) override {
    const auto found = m_monitor.Find(m_pid);
    if (!found || found->sid.empty()) return oru::eNotFound;
    // Cleared first, so a buffer the caller reuses holds this SID alone.
    sid->clear();
    for (const uint8_t b : found->sid) sid->push_back(b);
    return oru::sOk;
  }

 private:
  const ProcessMonitorDouble& m_monitor;
  uint32_t m_pid;
};

class Enumerator final : public oru::UncountedObjectImpl<IProcessEnumerator> {
 public:
  explicit Enumerator(const ProcessMonitorDouble& monitor) : m_monitor(monitor) {}
  // Fixes the list of pids that Next walks. With 4 and 12 running and 8 ended, it keeps 4 and 12.
  // Processes added later appear only after another Reset, while one that ends meanwhile is still
  // returned.
  oru::result_t Reset() override {
    m_pids.clear();
    for (const auto& process : m_monitor.All()) {
      if (process.running) m_pids.push_back(process.pid);
    }
    m_next = 0;
    return oru::sOk;
  }
  oru::result_t Next(IMonitoredProcess** process) override {
    // Also the answer on a new enumerator: the list is empty until Reset is called. *process isn't
    // written at the end.
    if (m_next >= m_pids.size()) return oru::sFalse;
    *process = new Process(m_monitor, m_pids[m_next++]);
    return oru::sOk;
  }

 private:
  const ProcessMonitorDouble& m_monitor;
  std::vector<uint32_t> m_pids;
  size_t m_next = 0;
};

}  // namespace detail

inline oru::result_t ProcessMonitorDouble::GetEnumerator(IProcessEnumerator** enumerator) {
  if (const oru::result_t failure = m_enumerator_failure.load(); failure != 0) return failure;
  *enumerator = new detail::Enumerator(*this);
  return oru::sOk;
}

inline oru::result_t ProcessMonitorDouble::GetProcess(uint32_t pid, IMonitoredProcess** process) {
  // Counted before the lookup, so requests for unknown pids are included. Objects obtained through
  // GetParent or an enumerator don't pass through here and aren't counted.
  ++m_process_requests;
  if (!Find(pid)) return oru::eNotFound;
  *process = new detail::Process(*this, pid);
  return oru::sOk;
}

}  // namespace ui_bridge::test
