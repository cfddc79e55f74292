/*
 * Answers power queries from two settable values: an execution state that has no answer until one
 * is set, and an AC line status that falls back to what the kernel lists under
 * /sys/class/power_supply. Setters and queries may run on different threads, so the first value
 * sits behind a mutex and the second is an atomic.
 */
#include "win32/power.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "win32/last_error.h"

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
  // Empty until SetExecutionState gives a value, and again after it gives nullopt; output is then
  // left untouched.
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

namespace {

std::atomic<int> g_ac_line{-1};  // -1: the kernel's

std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A Mains supply that is online wins at once, whatever the order of entries; a battery without one
// gives 0, neither gives 255. A folder that cannot be opened yields an empty range, so also 255.
BYTE KernelACLineStatus() {
  std::error_code error;
  bool battery = false;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", error)) {
    const std::string type = ReadLine(entry.path() / "type");
    if (type == "Mains" && ReadLine(entry.path() / "online") == "1") return 1;
    if (type == "Battery") battery = true;
  }
  return battery ? 0 : 255;
}

}  // namespace

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) noexcept {
  if (status == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    const int set = g_ac_line.load();
    *status = SYSTEM_POWER_STATUS{set >= 0 ? static_cast<BYTE>(set) : KernelACLineStatus(), 255, 255, 0, 0xFFFFFFFF,
                                  0xFFFFFFFF};
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

// nullopt becomes -1, which no BYTE equals, so 0 to 255 can all be set.
void SetACLineStatus(std::optional<BYTE> status) noexcept { g_ac_line.store(status ? int{*status} : -1); }

}  // namespace win32
