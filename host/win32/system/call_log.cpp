#include "win32/system/call_log.h"

#include <atomic>
#include <mutex>

namespace win32 {
namespace {

struct CallLogState {
  std::mutex mutex;
  std::vector<std::string> entries;
  std::atomic<bool> active{false};
};

CallLogState& State() {
  static CallLogState* state = new CallLogState;  // calls may run while statics are destroyed
  return *state;
}

}  // namespace

ScopedCallLog::ScopedCallLog() {
  CallLogState& state = State();
  std::lock_guard lock(state.mutex);
  state.entries.clear();
  state.active.store(true, std::memory_order_release);
}

ScopedCallLog::~ScopedCallLog() {
  CallLogState& state = State();
  std::lock_guard lock(state.mutex);
  state.active.store(false, std::memory_order_release);
  state.entries.clear();
}

std::vector<std::string> ScopedCallLog::Entries() const {
  CallLogState& state = State();
  std::lock_guard lock(state.mutex);
  return state.entries;
}

size_t ScopedCallLog::Count(std::string_view call) const {
  CallLogState& state = State();
  std::lock_guard lock(state.mutex);
  size_t n = 0;
  for (const std::string& e : state.entries) {
    if (e == call || (e.size() > call.size() && e.compare(0, call.size(), call) == 0 && e[call.size()] == ' ')) ++n;
  }
  return n;
}

void ScopedCallLog::Clear() {
  CallLogState& state = State();
  std::lock_guard lock(state.mutex);
  state.entries.clear();
}

void LogCall(std::string_view entry) noexcept {
  CallLogState& state = State();
  if (!state.active.load(std::memory_order_acquire)) return;
  std::lock_guard lock(state.mutex);
  if (!state.active.load(std::memory_order_relaxed)) return;
  try {
    state.entries.emplace_back(entry);
  } catch (...) {
  }
}

bool IsCallLogActive() noexcept { return State().active.load(std::memory_order_acquire); }

}  // namespace win32
