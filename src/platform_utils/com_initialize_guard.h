// COM on the calling thread in the single-threaded apartment, for the scope
// of the guard. S_OK, S_FALSE and RPC_E_CHANGED_MODE are accepted; any other
// answer throws oru::SystemException ("CoInitialize return error code").
// CoUninitialize runs only when the initialisation counted (not after
// RPC_E_CHANGED_MODE).
#pragma once

#include "runtime/exception.h"
#include "runtime/result.h"
#include "win32/system/wmi.h"

namespace platform_utils {

class ComInitializeGuard {
 public:
  ComInitializeGuard() : m_result(win32::CoInitializeEx(nullptr, win32::COINIT_APARTMENTTHREADED)) {
    if (m_result != 0 && m_result != win32::S_FALSE && m_result != win32::RPC_E_CHANGED_MODE)
      throw oru::SystemException("platform/include/com_initialize_guard", 20, m_result,
                                 oru::string16_t(u"CoInitialize return error code"));
  }
  ~ComInitializeGuard() {
    if (m_result >= 0) win32::CoUninitialize();
  }
  ComInitializeGuard(const ComInitializeGuard&) = delete;
  ComInitializeGuard& operator=(const ComInitializeGuard&) = delete;

  oru::result_t result() const noexcept { return m_result; }

 private:
  oru::result_t m_result;
};

}  // namespace platform_utils
