#include "win32/processes/power.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "win32/system/last_error.h"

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

namespace {

std::atomic<int> g_ac_line{-1};  // -1: the kernel's
std::atomic<int> g_battery_flag{-1};  // -1: the kernel's
std::atomic<bool> g_status_fails{false};

std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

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

// 128 without a system battery; else high (1), low (2) or critical (4) by
// its capacity, with 8 while it charges.
BYTE KernelBatteryFlag() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", error)) {
    if (ReadLine(entry.path() / "type") != "Battery") continue;
    BYTE flag = 1;
    const std::string capacity = ReadLine(entry.path() / "capacity");
    const int percent = capacity.empty() ? 100 : std::atoi(capacity.c_str());
    if (percent < 5) {
      flag = 4;
    } else if (percent < 33) {
      flag = 2;
    }
    if (ReadLine(entry.path() / "status") == "Charging") flag |= 8;
    return flag;
  }
  return 128;
}

}  // namespace

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) noexcept {
  if (status == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  if (g_status_fails.load()) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    const int set = g_ac_line.load();
    const int flag = g_battery_flag.load();
    *status = SYSTEM_POWER_STATUS{set >= 0 ? static_cast<BYTE>(set) : KernelACLineStatus(),
                                  flag >= 0 ? static_cast<BYTE>(flag) : KernelBatteryFlag(), 255, 0, 0xFFFFFFFF,
                                  0xFFFFFFFF};
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

void SetACLineStatus(std::optional<BYTE> status) noexcept { g_ac_line.store(status ? int{*status} : -1); }

void SetBatteryFlag(std::optional<BYTE> flag) noexcept { g_battery_flag.store(flag ? int{*flag} : -1); }

void SetSystemPowerStatusFails(bool fails) noexcept { g_status_fails.store(fails); }

}  // namespace win32
