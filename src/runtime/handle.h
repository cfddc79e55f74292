// Owners of Win32 handles. A Handle holds one handle (null when none) and
// closes it when it goes away; closing always clears the field first, so no
// value is ever closed twice. Closing never throws.
//
// Threading: not synchronised; a handle belongs to its owner, which guards it
// with its own lock.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace oru::win32 {

class Handle {
 public:
  Handle() noexcept = default;
  // Takes ownership of `handle`.
  explicit Handle(::win32::HANDLE handle) noexcept : m_handle(handle) {}
  // Closes the handle held; a failure is ignored.
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : m_handle(other.Detach()) {}
  Handle& operator=(Handle&& other) noexcept;

  ::win32::HANDLE get() const noexcept { return m_handle; }
  explicit operator bool() const noexcept { return m_handle != nullptr; }

  // Closes the handle held (its failure ignored) and takes `handle`.
  void Reset(::win32::HANDLE handle = nullptr) noexcept;
  // Gives the handle up without closing it.
  ::win32::HANDLE Detach() noexcept;

  // 0 for a null handle; otherwise clears the field, then closes, answering
  // the result code of a failed close.
  result_t Close() noexcept;

 private:
  ::win32::HANDLE m_handle = nullptr;
};

// Closes a non-null handle and clears the field. Answers the Win32 error of a
// failed close, 0 on success and for a null handle.
uint32_t CloseHandleChecked(Handle& handle) noexcept;

// GetModuleHandleW of `module_name`. A null answer with a last error sets
// only `error`, leaving `module` as it was; otherwise `module` gets the answer
// (possibly null) and `error` 0.
void GetModuleHandle(const char16_t* module_name, ::win32::HMODULE& module, uint32_t& error) noexcept;

namespace detail {
// The result code of a failed Win32 call from its error; never a success
// code, since the call did fail (0x80000040 when the error converts to one).
result_t ResultFromFailedCall(uint32_t error) noexcept;
}  // namespace detail

}  // namespace oru::win32
