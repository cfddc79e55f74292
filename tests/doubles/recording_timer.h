// An ITimer for tests that passes every call to a real timer (the host's, on
// the manual clock) and journals it: "Set <ms>", "SetRepeated <ms>",
// "Cancel", "CancelAndWait", each with the runnable it named. Not part of the
// module object count; the test owns it and Release never deletes it.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace oru::test {

class RecordingTimer final : public UncountedObjectImpl<ITimer> {
 public:
  struct Call {
    std::string op;
    IRunnable* runnable;
  };

  explicit RecordingTimer(ITimer* inner) : m_inner(objptr_t<ITimer>::share(inner)) {}

  result_t Set(IRunnable* runnable, uint32_t milliseconds) override {
    Record("Set " + std::to_string(milliseconds), runnable);
    return m_inner->Set(runnable, milliseconds);
  }
  result_t Reserved4() override { return m_inner->Reserved4(); }
  result_t SetRepeated(IRunnable* runnable, uint32_t period) override {
    Record("SetRepeated " + std::to_string(period), runnable);
    return m_inner->SetRepeated(runnable, period);
  }
  result_t Cancel(IRunnable* runnable) override {
    Record("Cancel", runnable);
    return m_inner->Cancel(runnable);
  }
  result_t CancelAndWait(IRunnable* runnable) override {
    Record("CancelAndWait", runnable);
    return m_inner->CancelAndWait(runnable);
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<std::string> Ops() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ops;
    for (const Call& call : m_calls) ops.push_back(call.op);
    return ops;
  }

 protected:
  void DeleteThis() override {}

 private:
  void Record(std::string op, IRunnable* runnable) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(Call{std::move(op), runnable});
  }

  objptr_t<ITimer> m_inner;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

}  // namespace oru::test
