// An oru::IRunnable for tests of pools and timers: Run counts, remembers the
// thread it came on and calls an optional body; Release can be awaited, so a
// test knows when a pool or timer let go. Also a gate that holds bodies until
// the test opens it, and an ordered log that threads append to. Not part of
// the module object count.
//
// The test owns the double; Release never deletes it, so RefCount() shows
// the references others still hold (1 is the owner's). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/threading_interfaces.h"

namespace oru::test {

// Closed until Open; Wait blocks while closed.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

class EventLog {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    m_cv.notify_all();
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  // Blocks until the log holds at least `count` entries.
  void AwaitSize(size_t count) const {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_entries.size() >= count; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<std::string> m_entries;
};

class TestRunnable : public UncountedObjectImpl<IRunnable> {
 public:
  TestRunnable() = default;
  explicit TestRunnable(std::function<void()> body) : m_body(std::move(body)) {}

  result_t Run() override {
    {
      std::lock_guard lock(m_mutex);
      ++m_runs;
      m_threads.push_back(std::this_thread::get_id());
      m_cv.notify_all();
    }
    if (m_body) m_body();
    return 0;
  }

  // Counted down under the lock, so that a test seeing the owner's
  // reference alone may destroy the double at once.
  uint32_t Release() override {
    std::lock_guard lock(m_mutex);
    const uint32_t left = UncountedObjectImpl<IRunnable>::Release();
    m_cv.notify_all();
    return left;
  }

  uint32_t Runs() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }
  // Blocks until Run has begun at least `count` times.
  void AwaitRuns(uint32_t count) const {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_runs >= count; });
  }
  // Blocks until only the owner's reference is left.
  void AwaitReleased() const {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return RefCount() == 1; });
  }

  using UncountedObjectImpl<IRunnable>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  std::function<void()> m_body;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  uint32_t m_runs = 0;
  std::vector<std::thread::id> m_threads;
};

}  // namespace oru::test
