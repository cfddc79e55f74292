// A memory tracer a test can wait on until a line has come from another
// thread. Notifies under its lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "doubles/memory_tracer.h"

namespace oru::test {

class AwaitingTracer : public MemoryTracer {
 public:
  oru::result_t Commit(char* buffer, uint32_t length) override {
    const oru::result_t rc = MemoryTracer::Commit(buffer, length);
    std::lock_guard hold(m_mutex);
    m_committed.notify_all();
    return rc;
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Texts()) n += line == text ? 1 : 0;
    return n;
  }
  bool Has(const std::string& part) const {
    for (const std::string& line : Texts()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Until `first` has come `count` times and `then` once after that.
  void AwaitSequence(const std::string& first, size_t count, const std::string& then) {
    std::unique_lock hold(m_mutex);
    m_committed.wait(hold, [&] {
      size_t seen = 0;
      for (const std::string& line : Texts()) {
        if (seen >= count && line == then) return true;
        if (line == first) ++seen;
      }
      return false;
    });
  }
  void AwaitLine(const std::string& text, size_t count = 1) {
    std::unique_lock hold(m_mutex);
    m_committed.wait(hold, [&] { return Count(text) >= count; });
  }
  // Until `count` lines beginning with `prefix` have come; the last of them.
  std::string AwaitLineStartingWith(const std::string& prefix, size_t count = 1) {
    std::unique_lock hold(m_mutex);
    std::string last;
    m_committed.wait(hold, [&] {
      size_t seen = 0;
      for (const std::string& line : Texts()) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        ++seen;
        last = line;
      }
      return seen >= count;
    });
    return last;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_committed;
};

}  // namespace oru::test
