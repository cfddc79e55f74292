// Handles and the kernel objects behind them. A handle is a pointer-sized
// value that is never reused, so a closed or made-up handle is always
// recognised (error 6). Each handle holds one reference to its object; a wait
// holds another while it lasts, so closing a handle never ends a wait or a
// running thread.
//
// Threading: every call is thread-safe.
#pragma once

#include <memory>

#include "win32/system/last_error.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// An object behind handles: events, mutexes, threads, and the waitable
// doubles of tests.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waits up to timeout_ms on the installed clock (INFINITE: no limit) and
  // takes the signal where the object's kind does (auto-reset event, mutex).
  // Answers WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with
  // the last error set.
  virtual DWORD Wait(DWORD timeout_ms) = 0;
};

// A new handle to `object` (null with error 87 for a null object).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object) noexcept;

// The object behind `handle`, or null with error 6.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) noexcept;

// The object behind `handle` when it is a T, else null with error 6.
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle) noexcept {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
  if (object == nullptr) SetLastError(kErrorInvalidHandle);
  return object;
}

// False with error 6 for a handle that is unknown or already closed.
BOOL CloseHandle(HANDLE handle) noexcept;

// Waits on the object behind `handle` (see KernelObject::Wait). An alertable
// wait also runs the calls queued to the thread and then answers
// WAIT_IO_COMPLETION (apc.h). An unknown handle gives WAIT_FAILED with error 6.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeout_ms, BOOL alertable) noexcept;

// Waits until one of the objects is signalled and answers WAIT_OBJECT_0 plus
// the index of the first ready one in `handles` order (its signal taken as a
// plain wait takes it), or WAIT_TIMEOUT once `timeout_ms` passed on the
// installed clock. Only a wait for any object, not alertable: anything else,
// a count of 0 or above 64, or an unknown handle gives WAIT_FAILED with error
// 87 (6 for the handle).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) noexcept;

}  // namespace win32

#pragma GCC visibility pop
