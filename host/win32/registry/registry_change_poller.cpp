/*
 * Runs a thread that polls the registry each time the interval runs out on the clock and counts
 * the finished polls, until the destructor sets the stop flag, wakes the thread and joins it.
 */
#include "win32/registry/registry_change_poller.h"

#include <utility>

namespace win32 {

RegistryChangePoller::RegistryChangePoller(std::shared_ptr<SqliteRegistry> registry, DWORD interval_ms)
    : m_registry(std::move(registry)), m_interval(interval_ms), m_thread([this] { Run(); }) {}

RegistryChangePoller::~RegistryChangePoller() {
  {
    std::lock_guard lock(m_channel->mutex);
    m_stop = true;
    m_channel->cv.notify_all();
  }
  m_thread.join();
}

void RegistryChangePoller::Run() {
  std::unique_lock lock(m_channel->mutex);
  for (;;) {
    if (GetClock().WaitUntil(m_channel, lock, m_interval, [this] { return m_stop; })) return;
    // Watchers run inside the poll, so the mutex is free meanwhile.
    lock.unlock();
    // A failed poll is tried again at the next interval.
    m_registry->PollChanges();
    lock.lock();
    ++m_polls;
    m_polled.notify_all();
  }
}

void RegistryChangePoller::AwaitPolls(uint64_t count) {
  std::unique_lock lock(m_channel->mutex);
  m_polled.wait(lock, [&] { return m_polls >= count; });
}

}  // namespace win32
