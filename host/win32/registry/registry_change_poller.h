// Polls a SqliteRegistry for the changes other processes committed to its
// database, every interval on the installed clock, from a thread of its
// own; the registry's watchers (and so the registry calls' change
// notifications, through SqliteRegistryStore) hear of them on that thread.
//
// Threading: construct and destroy on one thread; the clock must stay
// installed while the poller lives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/registry/sqlite_registry.h"
#include "win32/system/clock.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

class RegistryChangePoller {
 public:
  static constexpr DWORD kIntervalMs = 200;

  // `registry` must not be null.
  explicit RegistryChangePoller(std::shared_ptr<SqliteRegistry> registry, DWORD interval_ms = kIntervalMs);
  // Returns once the thread has ended; no poll runs afterwards.
  ~RegistryChangePoller();
  RegistryChangePoller(const RegistryChangePoller&) = delete;
  RegistryChangePoller& operator=(const RegistryChangePoller&) = delete;

 // Blocks until `count` polls have ended since construction (a test's way
  // to know a poll it let the clock start is over).
  void AwaitPolls(uint64_t count);

 private:
  void Run();

  std::shared_ptr<SqliteRegistry> m_registry;
  DWORD m_interval;
  std::shared_ptr<WaitChannel> m_channel = std::make_shared<WaitChannel>();
  bool m_stop = false;  // under m_channel->mutex, as m_polls
  uint64_t m_polls = 0;
  std::condition_variable m_polled;
  std::thread m_thread;
};

}  // namespace win32

#pragma GCC visibility pop
