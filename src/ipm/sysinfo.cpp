#include "ipm/sysinfo.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/last_error.h"
#include "win32/registry.h"
#include "win32/system_modules.h"

namespace sysapi {

void GetNtdllHandle(win32::HMODULE* module, win32::DWORD* error) noexcept {
  win32::HMODULE handle = win32::GetSystemModuleHandleW(u"ntdll.dll");
  if (handle != nullptr) {
    *module = handle;
    *error = 0;
    return;
  }
  *error = win32::GetLastError();
  if (*error == 0) *module = nullptr;
}

}  // namespace sysapi

namespace sysinfo {
namespace {

using RtlGetVersionProc = win32::NTSTATUS (*)(win32::RTL_OSVERSIONINFOEXW*);
using SystemInfoProc = void (*)(win32::SYSTEM_INFO*);

constexpr win32::DWORD kErrorProcNotFound = 127;
constexpr win32::DWORD kErrorInvalidData = 13;
constexpr win32::DWORD kErrorDatatypeMismatch = 1629;

// Each once-read value lives in a state object of its own, so that tests can
// start from nothing.
struct VersionState {
  std::once_flag once;
  oru::result_t result = static_cast<oru::result_t>(0xFFFFFFFF);
  win32::RTL_OSVERSIONINFOEXW record{};
};

struct UbrState {
  std::once_flag once;
  uint32_t ubr = 0;
};

// Function-local, so that callers from other files' static initialisers find them made.
std::atomic<VersionState*>& VersionSlot() {
  static std::atomic<VersionState*> slot{new VersionState};
  return slot;
}
std::atomic<UbrState*>& UbrSlot() {
  static std::atomic<UbrState*> slot{new UbrState};
  return slot;
}
std::atomic<SystemInfoProc>& SystemInfoSlot() {
  static std::atomic<SystemInfoProc> slot{nullptr};
  return slot;
}

oru::result_t ReadVersion(win32::RTL_OSVERSIONINFOEXW* record) {
  win32::HMODULE ntdll = nullptr;
  win32::DWORD error = 0;
  sysapi::GetNtdllHandle(&ntdll, &error);
  if (error != 0) return oru::windows::ResultFromWin32Error(error);
  auto get_version = reinterpret_cast<RtlGetVersionProc>(win32::GetSystemProcAddress(ntdll, "RtlGetVersion"));
  if (get_version == nullptr) {
    // Without an entry point there is nothing to call, error or not.
    const win32::DWORD missing = win32::GetLastError();
    return oru::windows::ResultFromWin32Error(missing != 0 ? missing : kErrorProcNotFound);
  }
  std::memset(record, 0, sizeof *record);
  record->dwOSVersionInfoSize = sizeof(win32::RTL_OSVERSIONINFOEXW);
  return get_version(record) == win32::STATUS_SUCCESS ? oru::sOk : oru::eUnspecified;
}

}  // namespace

oru::result_t GetOsVersionInfoCached(const win32::RTL_OSVERSIONINFOEXW** out) noexcept {
  VersionState& state = *VersionSlot().load(std::memory_order_acquire);
  try {
    std::call_once(state.once, [&] { state.result = ReadVersion(&state.record); });
  } catch (...) {
    return oru::eUnexpected;  // call_once itself failed; nothing was read
  }
  if (state.result == oru::sOk) *out = &state.record;
  return state.result;
}

oru::result_t ReadWindowsUbr(uint32_t* ubr) noexcept {
  win32::HKEY key = nullptr;
  const win32::LSTATUS opened = win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE,
                                                     u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                                     win32::KEY_READ | win32::KEY_WOW64_64KEY, &key);
  if (opened != 0) return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(opened));
  win32::DWORD type = 0;
  win32::DWORD size = 0;
  win32::LSTATUS status = win32::RegQueryValueExW(key, u"UBR", nullptr, &type, nullptr, &size);
  win32::DWORD value = 0;
  if (status == 0 && type != win32::REG_DWORD) status = static_cast<win32::LSTATUS>(kErrorDatatypeMismatch);
  if (status == 0 && size != sizeof value) status = static_cast<win32::LSTATUS>(kErrorInvalidData);
  if (status == 0) {
    size = sizeof value;
    status = win32::RegQueryValueExW(key, u"UBR", nullptr, &type, reinterpret_cast<win32::BYTE*>(&value), &size);
  }
  win32::RegCloseKey(key);
  if (status != 0) return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status));
  *ubr = value;
  return oru::sOk;
}

uint32_t GetWindowsUbrCached() noexcept {
  UbrState& state = *UbrSlot().load(std::memory_order_acquire);
  try {
    std::call_once(state.once, [&] {
      uint32_t value = 0;
      state.ubr = ReadWindowsUbr(&value) == oru::sOk ? value : 0;
    });
  } catch (...) {
    return 0;
  }
  return state.ubr;
}

oru::result_t GetNativeSystemInfo(win32::SYSTEM_INFO* info) noexcept {
  SystemInfoProc chosen = SystemInfoSlot().load(std::memory_order_acquire);
  if (chosen == nullptr) {
    win32::HMODULE kernel32 = win32::GetSystemModuleHandleW(u"kernel32.dll");
    if (kernel32 != nullptr) {
      chosen = reinterpret_cast<SystemInfoProc>(win32::GetSystemProcAddress(kernel32, "GetNativeSystemInfo"));
    }
    if (chosen == nullptr) chosen = &win32::GetSystemInfo;
    SystemInfoSlot().exchange(chosen, std::memory_order_acq_rel);  // a race only repeats the same choice
  }
  chosen(info);
  return oru::sOk;
}

namespace detail {
void ResetCachesForTesting() noexcept {
  if (auto* fresh = new (std::nothrow) VersionState) delete VersionSlot().exchange(fresh);
  if (auto* fresh = new (std::nothrow) UbrState) delete UbrSlot().exchange(fresh);
  SystemInfoSlot().store(nullptr);
}
}  // namespace detail

}  // namespace sysinfo
