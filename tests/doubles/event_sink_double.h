// A test events interface and a sink for it: each call is counted and
// answered with a set result, or throws, and can run a callback first (for
// sinks that unsubscribe themselves during a delivery). Not part of the
// module object count; the test owns the sink (Release never deletes it), so
// RefCount() shows the references lists still hold. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "runtime/object_impl.h"

namespace product_platform::test {

struct ITestEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3483E482;

  virtual oru::result_t OnQuery(uint32_t value) = 0;  // slot 3: an event with a result
  virtual void OnNotify(uint32_t value) = 0;          // slot 4: an event without one

 protected:
  ~ITestEvents() = default;
};

class EventSinkDouble final : public oru::UncountedObjectImpl<ITestEvents> {
 public:
  explicit EventSinkDouble(oru::result_t answer = 0) : m_answer(answer) {}

  oru::result_t OnQuery(uint32_t value) override {
    Called(value);
    if (m_throws) throw std::runtime_error("sink failed");
    return m_answer;
  }
  void OnNotify(uint32_t value) override {
    Called(value);
    if (m_throws) throw std::runtime_error("sink failed");
  }

  void SetThrows(bool throws) { m_throws = throws; }
  // Runs at the start of every call.
  void SetDuringCall(std::function<void()> during) {
    std::lock_guard lock(m_mutex);
    m_during = std::move(during);
  }
  uint32_t Calls() const { return m_calls.load(); }
  uint32_t LastValue() const { return m_last.load(); }
  // The sink as a list holds it.
  oru::IObject* AsSink() { return static_cast<ITestEvents*>(this); }
  using oru::UncountedObjectImpl<ITestEvents>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  void Called(uint32_t value) {
    m_calls.fetch_add(1);
    m_last.store(value);
    std::function<void()> during;
    {
      std::lock_guard lock(m_mutex);
      during = m_during;
    }
    if (during) during();
  }

  oru::result_t m_answer;
  std::atomic<bool> m_throws{false};
  std::atomic<uint32_t> m_calls{0};
  std::atomic<uint32_t> m_last{0};
  std::mutex m_mutex;
  std::function<void()> m_during;
};

}  // namespace product_platform::test
