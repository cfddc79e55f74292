#include "win32/system/call_faults.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace win32 {
namespace {

struct Injection {
  DWORD error;
  uint32_t left;
  uint32_t skip = 0;
};

struct Injections {
  std::mutex mutex;
  std::map<std::string, Injection, std::less<>> calls;
  // Lets the calls skip the lock while nothing is injected, as in production.
  std::atomic<bool> any{false};
};

Injections& State() {
  static Injections* state = new Injections;  // calls may run while statics are destroyed
  return *state;
}

}  // namespace

void InjectCallFailure(const char* call, DWORD error, uint32_t count) noexcept {
  InjectCallFailureAfter(call, error, 0, count);
}

void InjectCallFailureAfter(const char* call, DWORD error, uint32_t skip, uint32_t count) noexcept {
  Injections& state = State();
  std::lock_guard lock(state.mutex);
  try {
    if (count == 0) {
      state.calls.erase(std::string(call));
    } else {
      state.calls[std::string(call)] = Injection{error, count, skip};
    }
  } catch (...) {
  }
  state.any.store(!state.calls.empty(), std::memory_order_release);
}

void ClearCallFailures() noexcept {
  Injections& state = State();
  std::lock_guard lock(state.mutex);
  state.calls.clear();
  state.any.store(false, std::memory_order_release);
}

bool TakeCallFailure(const char* call, DWORD* error) noexcept {
  Injections& state = State();
  if (!state.any.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(state.mutex);
  auto found = state.calls.find(std::string_view(call));
  if (found == state.calls.end()) return false;
  if (found->second.skip != 0) {
    --found->second.skip;
    return false;
  }
  *error = found->second.error;
  if (found->second.left != kFailEveryCall && --found->second.left == 0) state.calls.erase(found);
  state.any.store(!state.calls.empty(), std::memory_order_release);
  return true;
}

}  // namespace win32
