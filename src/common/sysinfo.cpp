#include "common/sysinfo.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/local_machine_registry.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/system_modules.h"
#include "win32/registry/registry.h"
#include "win32/system/last_error.h"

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
constexpr win32::DWORD kProcessorAmd64 = 8664;
// The first build of Windows Server 2019's line.
constexpr win32::DWORD kServer2019FirstBuild = 17623;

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

// Owns its state, so that unloading the module frees it; after that the slot
// holds null and readers fail instead of touching freed memory.
template <class State>
struct OwnedSlot {
  std::atomic<State*> state{new State};
  ~OwnedSlot() { delete state.exchange(nullptr); }
};

// Function-local, so that callers from other files' static initialisers find them made.
std::atomic<VersionState*>& VersionSlot() {
  static OwnedSlot<VersionState> slot;
  return slot.state;
}
std::atomic<UbrState*>& UbrSlot() {
  static OwnedSlot<UbrState> slot;
  return slot.state;
}
std::atomic<SystemInfoProc>& SystemInfoSlot() {
  static std::atomic<SystemInfoProc> slot{nullptr};
  return slot;
}

oru::result_t ReadVersion(win32::RTL_OSVERSIONINFOEXW* record) noexcept {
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

const char16_t* NameOf(const win32::RTL_OSVERSIONINFOEXW& v, const win32::SYSTEM_INFO& system) {
  const bool workstation = v.wProductType == win32::VER_NT_WORKSTATION;
  switch (v.dwMajorVersion) {
    case 4:
      return u"Windows NT 4.0";
    case 5:
      if (v.dwMinorVersion == 0) return u"Windows 2000";
      if (v.dwMinorVersion == 1) return u"Windows XP";
      if (v.dwMinorVersion != 2) return nullptr;
      if (!workstation) {
        if (win32::GetSystemMetrics(win32::SM_SERVERR2) != 0) return u"Windows Server 2003 R2";
        if ((v.wSuiteMask & win32::VER_SUITE_WH_SERVER) != 0) return u"Windows Home Server";
        return u"Windows Server 2003";
      }
      if (system.wProcessorArchitecture == win32::PROCESSOR_ARCHITECTURE_AMD64 ||
          system.dwProcessorType == kProcessorAmd64) {
        return u"Windows XP Professional x64 Edition";
      }
      return nullptr;
    case 6:
      switch (v.dwMinorVersion) {
        case 0: return workstation ? u"Windows Vista" : u"Windows Server 2008";
        case 1: return workstation ? u"Windows 7" : u"Windows Server 2008 R2";
        case 2: return workstation ? u"Windows 8" : u"Windows Server 2012";
        case 3: return workstation ? u"Windows 8.1" : u"Windows Server 2012 R2";
        default: return nullptr;
      }
    case 10:
      if (v.dwMinorVersion != 0) return nullptr;
      if (workstation) return u"Windows 10";
      return v.dwBuildNumber >= kServer2019FirstBuild ? u"Windows Server 2019" : u"Windows Server 2016";
    default:
      return nullptr;
  }
}

void AppendNumber(std::u16string& text, uint32_t value) {
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) text.push_back(digits[--n]);
}

}  // namespace

oru::result_t GetOsVersionInfoCached(const win32::RTL_OSVERSIONINFOEXW** out) noexcept {
  VersionState* held = VersionSlot().load(std::memory_order_acquire);
  if (held == nullptr) return oru::eUnexpected;
  VersionState& state = *held;
  try {
    // The read never throws: a failure is its result, kept for every later
    // caller, so call_once is never left to retry.
    std::call_once(state.once, [&]() noexcept { state.result = ReadVersion(&state.record); });
  } catch (...) {
    return oru::eUnexpected;  // call_once itself failed; nothing was read
  }
  if (state.result == oru::sOk) *out = &state.record;
  return state.result;
}

oru::result_t ReadWindowsUbr(uint32_t* ubr) noexcept {
  win32::RegistryKeyHolder key;
  const oru::result_t opened = win32::OpenLocalMachineKey(key, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                                          win32::KEY_READ | win32::KEY_WOW64_64KEY);
  if (oru::Failed(opened)) return opened;
  win32::DWORD type = 0;
  win32::DWORD size = 0;
  win32::LSTATUS status = win32::RegQueryValueExW(key.get(), u"UBR", nullptr, &type, nullptr, &size);
  win32::DWORD value = 0;
  if (status == 0 && type != win32::REG_DWORD) status = static_cast<win32::LSTATUS>(kErrorDatatypeMismatch);
  if (status == 0 && size != sizeof value) status = static_cast<win32::LSTATUS>(kErrorInvalidData);
  if (status == 0) {
    size = sizeof value;
    status = win32::RegQueryValueExW(key.get(), u"UBR", nullptr, &type, reinterpret_cast<win32::BYTE*>(&value), &size);
  }
  if (status != 0) return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status));
  *ubr = value;
  return oru::sOk;
}

uint32_t GetWindowsUbrCached() noexcept {
  UbrState* held = UbrSlot().load(std::memory_order_acquire);
  if (held == nullptr) return 0;
  UbrState& state = *held;
  try {
    std::call_once(state.once, [&]() noexcept {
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

oru::result_t GetWindowsName(oru::string16_t* out) noexcept {
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  const oru::result_t rc = GetOsVersionInfoCached(&version);
  if (oru::Failed(rc)) return rc;
  win32::SYSTEM_INFO system{};
  sysinfo::GetNativeSystemInfo(&system);
  const char16_t* name = NameOf(*version, system);
  try {
    out->assign(name != nullptr ? name : u"Unknown");
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t GetOsVersionText(oru::string16_t* out) noexcept {
  try {
    oru::string16_t name;
    oru::result_t rc = GetWindowsName(&name);
    if (oru::Failed(rc)) return rc;
    const win32::RTL_OSVERSIONINFOEXW* v = nullptr;
    rc = GetOsVersionInfoCached(&v);
    if (oru::Failed(rc)) return rc;
    std::u16string text = u"Microsoft ";
    text.append(name.data(), name.size());
    text += u' ';
    AppendNumber(text, v->dwMajorVersion);
    text += u'.';
    AppendNumber(text, v->dwMinorVersion);
    text += u'.';
    AppendNumber(text, v->dwBuildNumber);
    text += u" Service Pack ";
    AppendNumber(text, v->wServicePackMajor);
    text += u" Build ";
    AppendNumber(text, GetWindowsUbrCached());
    out->assign(text.data(), static_cast<uint32_t>(text.size()));
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

namespace detail {
void ResetCachesForTesting() noexcept {
  if (auto* fresh = new (std::nothrow) VersionState) delete VersionSlot().exchange(fresh);
  if (auto* fresh = new (std::nothrow) UbrState) delete UbrSlot().exchange(fresh);
  SystemInfoSlot().store(nullptr);
}
}  // namespace detail

}  // namespace sysinfo
