#include "win32/power.h"

#include <cstring>
#include <mutex>

namespace win32 {
namespace {

struct PowerState {
  std::mutex mutex;
  std::optional<DWORD> execution_state;
};

PowerState& ThePowerState() {
  static PowerState state;
  return state;
}

}  // namespace

NTSTATUS CallNtPowerInformation(int level, void* input, DWORD input_size, void* output, DWORD output_size) noexcept {
  if (level != SystemExecutionState || input != nullptr || input_size != 0 || output == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (output_size < sizeof(DWORD)) return STATUS_BUFFER_TOO_SMALL;
  PowerState& s = ThePowerState();
  std::lock_guard lock(s.mutex);
  if (!s.execution_state) return STATUS_NOT_SUPPORTED;
  const DWORD state = *s.execution_state;
  std::memcpy(output, &state, sizeof state);
  return STATUS_SUCCESS;
}

void SetExecutionState(std::optional<DWORD> state) noexcept {
  PowerState& s = ThePowerState();
  std::lock_guard lock(s.mutex);
  s.execution_state = state;
}

}  // namespace win32
