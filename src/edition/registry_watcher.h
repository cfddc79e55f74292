// Watches one registry key for sub-keys made or removed, on a worker thread
// of its own, and calls back on that thread after each change. The watch
// covers the key's direct sub-keys only.
//
// The go-and-stop event (auto reset) serves twice: the worker waits for it as
// its go signal after arming the first notification, then as the stop
// signal. A notification that cannot be armed again ends the worker, traced;
// the watcher then counts as not running and may be started again.
//
// Threading: Start, Stop and IsRunning are not synchronised; the owner
// serialises them. Stop waits for the worker, so it must never be called
// while holding a lock the callback takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "runtime/event.h"
#include "runtime/iobject.h"
#include "runtime/thread.h"
#include "win32/registry/registry.h"

namespace edition {

inline constexpr const char* kRegistryWatcherSource = "mv_integration/source/winreg";

class RegistryWatcher {
 public:
  using Callback = std::function<void()>;

  // Creates the three events; a failure throws oru::CheckResultFailedException.
  explicit RegistryWatcher(oru::ITracer* tracer);
  ~RegistryWatcher();
  RegistryWatcher(const RegistryWatcher&) = delete;
  RegistryWatcher& operator=(const RegistryWatcher&) = delete;

  // Opens `path` under `root` with `access` and starts the worker. Throws
  // oru::CheckFailedException when already running, and
  // oru::CheckResultFailedException or oru::RuntimeError when the key cannot
  // be opened, the worker cannot start or the first notification cannot be
  // armed (the worker has ended then).
  void Start(::win32::HKEY root, const char16_t* path, ::win32::REGSAM access, Callback callback);
  // Signals the worker and waits for it to end; nothing when not running.
  // From the worker's own callback it only signals: the worker ends when the
  // callback returns and counts as not running from then on.
  // Throws oru::CheckResultFailedException when the wait fails.
  void Stop();
  // Started and its worker still watching.
  bool IsRunning() const noexcept { return m_running && !m_ended.load(); }

 private:
  uint32_t Work();
  void Join();
  bool OnWorker() const noexcept;

  oru::ITracer* m_tracer;
  oru::win32::Event m_goAndStop;
  oru::win32::Event m_started;
  oru::win32::Event m_changed;
  oru::win32::Thread m_thread;
  bool m_running = false;
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_stopRequested{false};
  // The worker's context, set before it starts.
  ::win32::HKEY m_key = nullptr;
  Callback m_callback;
  std::atomic<::win32::LSTATUS> m_registration{0};
};

}  // namespace edition
