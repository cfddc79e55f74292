// Permanent named events: NtCreateEvent (of "ntdll.dll", reached through the
// system-modules table) with OBJ_PERMANENT makes an event that outlives
// every handle and its process and goes only at the next boot. Each is kept
// as a marker file in the named-object folder (named_objects.h) holding the
// kernel's boot id at its creation, so a marker of another boot id is gone;
// tests set the boot id (pending_file_operations.h) to simulate a reboot.
// OpenEventW finds such an event under "Global\<name>" or "<name>".
//
// Making one needs "SeCreatePermanentPrivilege" enabled in the process token
// (STATUS_PRIVILEGE_NOT_HELD otherwise); only the service account holds it.
//
// Threading: every call is thread-safe. NtCreateEvent can be made to fail
// on demand (call_faults.h, the injected code is the status answered).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/system/system_facts.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD OBJ_PERMANENT = 0x10;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = static_cast<NTSTATUS>(0xC0000061);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);

enum EVENT_TYPE : DWORD { NotificationEvent = 0, SynchronizationEvent = 1 };

// Longest kernel name NtCreateEvent takes, in characters.
inline constexpr size_t kMaxPermanentEventName = 199;

// A permanent event needs OBJ_PERMANENT and a name "\BaseNamedObjects\<name>"
// of at most 199 characters (STATUS_OBJECT_NAME_INVALID otherwise); one that
// lives already gives STATUS_OBJECT_NAME_COLLISION. Without OBJ_PERMANENT a
// plain unnamed event is made (the name is not kept).
NTSTATUS NtCreateEvent(HANDLE* event, DWORD access, const OBJECT_ATTRIBUTES* attributes, EVENT_TYPE type,
                       BOOLEAN initial_state) noexcept;

// --- beyond Windows ---

// Whether the permanent event `name` (without "\BaseNamedObjects\") lives
// in this boot; its DACL bytes (when asked) as created.
bool PermanentEventExists(const std::u16string& name, std::vector<uint8_t>* dacl = nullptr);
// Removes every permanent event marker (tests).
void ClearPermanentEvents();

namespace detail {
// OpenEventW's fallback: a handle standing for the permanent event `name`
// (a "Global\" prefix skipped); null when there is none.
HANDLE OpenPermanentEvent(const std::u16string& name) noexcept;
}  // namespace detail

}  // namespace win32

#pragma GCC visibility pop
