// Machine-specific object names put to use: the facade synchronisation event
// shared with the base product, and the instance guard that keeps one
// user-interface instance per Windows session. The guard's mutex is named by
// a fresh GUID kept in a hidden, delete-on-close file of the data folder
// whose own name is scrambled, so the mutex name cannot be predicted.
//
// Threading: any thread; the guard's handles belong to its state.
#pragma once

#include <cstdint>
#include <memory>

#include "platform_utils/win32_utils.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/files/files.h"
#include "win32/system/types.h"

namespace platform_utils {

inline constexpr uint32_t kNoSession = 0xFFFFFFFF;

// A live guard: the last reference closes both handles (the mutex is not
// released first; the file goes with its last handle).
struct InstanceGuardState {
  InstanceGuardState() = default;
  ~InstanceGuardState();
  InstanceGuardState(const InstanceGuardState&) = delete;
  InstanceGuardState& operator=(const InstanceGuardState&) = delete;

  win32::HANDLE mutex = nullptr;
  win32::HANDLE file = win32::INVALID_HANDLE_VALUE;  // when none
};

struct InstanceGuardResult {
  oru::result_t result = 0;
  std::shared_ptr<InstanceGuardState> state;  // null: no guard held
};

// "Global\" + MakeObjectName("ZTR.Mutex.DruVantFacadeSyncObject", the
// facade salt shared with the base product).
oru::string16_t GetFacadeSyncObjectName();

// The named auto-reset facade event, not signalled, with the holder's
// attributes (default security without one); when creation is refused (5),
// the existing event opened for synchronisation only. Null on failure; the
// caller closes it.
win32::HANDLE OpenFacadeSyncEvent(const win32_utils::SecurityAttributesHolder* holder) noexcept;

// `data_folder` joined with `file_name` by one backslash (none after a
// trailing separator; the folder alone for an empty file name). Empty when
// the folder is.
oru::string16_t GetDataRootPath(const oru::string16_t& data_folder, const oru::string16_t& file_name);

// The guard of `name` with `salt` (null or empty: none) in `session`
// (kNoSession: none), its file in `data_folder`:
// - no name: 0x80000046, no state;
// - the file cannot be opened: 0, no state (no protection);
// - another instance holds the guard: 0x80010105, no state;
// - the mutex cannot be made: its mapped Windows error; the file not
//   rewritten in full or the attributes not made: 0x80000040;
// - else 0 and the state holding the mutex and the file.
// The mutex grants Everyone SYNCHRONIZE | MUTEX_MODIFY_STATE and full access
// to LocalSystem and Administrators.
InstanceGuardResult CreateInstanceGuard(const char16_t* name, const oru::string16_t* salt, uint32_t session,
                                        const oru::string16_t& data_folder) noexcept;

// The guard mutex's security attributes (see above); null on failure.
win32_utils::SecurityAttributesPtr MakeInstanceGuardSecurityAttributes() noexcept;
// The facade sync event's: Everyone SYNCHRONIZE | EVENT_MODIFY_STATE
// (0x00100002), full access for LocalSystem and Administrators, low label
// kept; null on failure.
win32_utils::SecurityAttributesPtr MakeFacadeSyncSecurityAttributes() noexcept;

// The Windows session of process `pid`, kNoSession when it cannot be read.
uint32_t GetProcessSessionId(uint32_t pid) noexcept;

}  // namespace platform_utils
