// Named events and mutexes. One name table holds both kinds: a name in use
// by the other kind gives error 6. Creating a name that exists gives a new
// handle to the existing object with last error 183 (the initial state and
// owner then ignored); an object and its name go when its last handle
// closes.
//
// Named mutexes are machine-wide: each holds, while it exists, an exclusive
// flock on a lock file of the layer's named-object folder (the file's name
// the SHA-256 of the object's name in hexadecimal; lock files stay behind,
// empty). While another process holds the name, CreateMutexA answers a
// handle with 183 that only stands for that process's mutex: waits on it do
// not reach the other process. The folder is made 0700 when missing and must
// belong to the process's user, open to nobody else (error 5 otherwise).
//
// Named events are shared by the process's threads only, but for names of
// "Global\", which the service shares with the programs it starts: their
// state lives in a file of the folder's "events-<scope>", mapped by every
// process that holds the event, so SetEvent in one process lets a wait
// through in another; opening one that no process holds gives 2. The scope
// is the service's: a process started by the layer inherits it (in
// ZTR_NAMED_EVENT_SCOPE), any other process has its own (its pid), so
// unrelated services never meet. The folders and file belong to the
// service's user alone (error 5 otherwise), so no other account joins them.
//
// The DACL of the creating call's security attributes (and an event's SACL,
// its label) is kept with the object so that tests read what was granted;
// nothing enforces it.
//
// Threading: every call is thread-safe. CreateMutexA (named), CreateEventW
// and OpenEventW can be made to fail on demand (call_faults.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// A null name makes an unnamed event.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* security_attributes, BOOL manual_reset, BOOL initial_state,
                    const char16_t* name) noexcept;
// A new handle to the existing event: 2 when there is none, 6 for a mutex's
// name, 87 for a null name. `access` is recorded in the call log only.
HANDLE OpenEventW(DWORD access, BOOL inherit_handle, const char16_t* name) noexcept;

// --- beyond Windows ---

// The variable that hands the scope of "Global\" events to a child.
inline constexpr const char* kNamedEventScopeVariable = "ZTR_NAMED_EVENT_SCOPE";
// This process's scope of "Global\" events.
std::string NamedEventScope();

// The folder of the named objects' files; by default private_folders.h's
// $ZTR_NAMED_OBJECT_FOLDER, else $XDG_RUNTIME_DIR/ztr-named-objects.
void SetNamedObjectFolder(const std::string& folder);
std::string GetNamedObjectFolder();
// The DACL bytes the live object `name` (UTF-8) was created with; false when
// no such object lives or it was created without a DACL.
bool GetNamedObjectDacl(const std::string& name, std::vector<uint8_t>* dacl);
// The same for the SACL (the integrity label) of a named event.
bool GetNamedObjectSacl(const std::string& name, std::vector<uint8_t>* sacl);

}  // namespace win32

#pragma GCC visibility pop
