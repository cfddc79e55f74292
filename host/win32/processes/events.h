// Events, mutexes and semaphores; wait on them with WaitForSingleObjectEx
// (handles.h) and close them with CloseHandle. Names: named_objects.h.
//
// An auto-reset event lets one wait through per SetEvent and is reset by
// that wait; a manual-reset one stays signalled until ResetEvent. A SetEvent
// releases the waits already begun even when ResetEvent follows at once:
// every one of a manual-reset event (also a wait on several objects), one of
// an auto-reset event of this process. A mutex is
// owned by the thread whose wait took it, may be taken again by that thread
// (each take needs a ReleaseMutex), and becomes abandoned when its owner ends
// without releasing it: the next wait takes it and answers WAIT_ABANDONED.
// A semaphore lets one wait through per unit of its count and takes that
// unit; ReleaseSemaphore adds units up to its maximum.
//
// Threading: every call is thread-safe.
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// `name` must be null (error 50 otherwise); security attributes are ignored.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* security_attributes, BOOL manual_reset, BOOL initial_state,
                    const char* name) noexcept;
// False with error 6 unless `event` is an event's handle.
BOOL SetEvent(HANDLE event) noexcept;
BOOL ResetEvent(HANDLE event) noexcept;

// Security attributes are ignored for an unnamed mutex; a named one is
// machine-wide as named_objects.h describes.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security_attributes, BOOL initial_owner, const char* name) noexcept;
// False with error 6 for a handle that is not a mutex's, error 288 when the
// calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex) noexcept;

// ReleaseSemaphore past the maximum.
inline constexpr DWORD kErrorTooManyPosts = 298;

// `name` must be null (error 50 otherwise); error 87 unless
// 0 <= initial_count <= maximum_count and maximum_count > 0.
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* security_attributes, LONG initial_count, LONG maximum_count,
                        const char16_t* name) noexcept;
// Adds `release_count` (> 0, else error 87) units; error 298, with the count
// unchanged, when that would pass the maximum. *previous_count (when given)
// gets the count before.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) noexcept;

}  // namespace win32

#pragma GCC visibility pop
