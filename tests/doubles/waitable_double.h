// A kernel object for tests whose every wait answers what the test set
// (WAIT_FAILED also sets the chosen last error), counting the waits. Put it
// behind a handle with win32::InsertHandle. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace win32::test {

class WaitableDouble final : public KernelObject {
 public:
  explicit WaitableDouble(DWORD answer, DWORD error = 0) : m_answer(answer), m_error(error) {}

  DWORD Wait(DWORD timeout_ms) override {
    ++m_waits;
    m_last_timeout = timeout_ms;
    const DWORD answer = m_answer.load();
    if (answer == WAIT_FAILED) SetLastError(m_error.load());
    return answer;
  }

  void SetAnswer(DWORD answer, DWORD error = 0) {
    m_error = error;
    m_answer = answer;
  }
  uint32_t WaitCount() const { return m_waits.load(); }
  DWORD LastTimeout() const { return m_last_timeout.load(); }

 private:
  std::atomic<DWORD> m_answer;
  std::atomic<DWORD> m_error;
  std::atomic<uint32_t> m_waits{0};
  std::atomic<DWORD> m_last_timeout{0};
};

}  // namespace win32::test
