#include "runtime/handle.h"

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/processes/modules.h"
#include "win32/system/last_error.h"

namespace oru::win32 {

Handle::~Handle() { CloseHandleChecked(*this); }

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) Reset(other.Detach());
  return *this;
}

void Handle::Reset(::win32::HANDLE handle) noexcept {
  CloseHandleChecked(*this);
  m_handle = handle;
}

::win32::HANDLE Handle::Detach() noexcept {
  ::win32::HANDLE handle = m_handle;
  m_handle = nullptr;
  return handle;
}

result_t Handle::Close() noexcept {
  if (m_handle == nullptr) return sOk;
  ::win32::HANDLE handle = Detach();
  if (::win32::CloseHandle(handle) != ::win32::kFalse) return sOk;
  return detail::ResultFromFailedCall(::win32::GetLastError());
}

uint32_t CloseHandleChecked(Handle& handle) noexcept {
  if (!handle) return ::win32::kErrorSuccess;
  if (::win32::CloseHandle(handle.Detach()) != ::win32::kFalse) return ::win32::kErrorSuccess;
  return ::win32::GetLastError();
}

void GetModuleHandle(const char16_t* module_name, ::win32::HMODULE& module, uint32_t& error) noexcept {
  ::win32::HMODULE found = ::win32::GetModuleHandleW(module_name);
  if (found == nullptr) {
    const uint32_t last_error = ::win32::GetLastError();
    if (last_error != ::win32::kErrorSuccess) {
      error = last_error;
      return;
    }
  }
  module = found;
  error = ::win32::kErrorSuccess;
}

namespace detail {

result_t ResultFromFailedCall(uint32_t error) noexcept {
  const result_t result = windows::ResultFromWin32Error(error);
  return Failed(result) ? result : eUnexpected;
}

}  // namespace detail

}  // namespace oru::win32
