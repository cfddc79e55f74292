// A setup program, run through the platform layer's process table, that
// lives until the test lets it end.
#pragma once

#include <gtest/gtest.h>

#include <future>

#include "product_update/win32_specific.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"

namespace bl::product_update {

// A setup program that runs until the test lets it end.
class HeldSetup {
 public:
  HeldSetup() {
    std::shared_future<void> released = m_release.get_future().share();
    win32::RegisterProcessProgram(u"setup.exe", [released](win32::ChildProcess&) -> win32::DWORD {
      released.wait();
      return 0;
    });
    EXPECT_EQ(detail::CreateProcessW(u"C:\\setup.exe", u"\"C:\\setup.exe\"", {}, &pid, &m_process, &m_thread), 0);
    win32::ResumeThread(*m_thread);
  }
  ~HeldSetup() {
    Release();
    m_process.reset();
    m_thread.reset();
    win32::ResetProcessTable();
  }
  void Release() {
    if (!m_released) m_release.set_value();
    m_released = true;
  }
  // Lets the program end and returns once it has.
  void End() {
    Release();
    win32::WaitForSingleObjectEx(*m_process, win32::INFINITE, win32::kFalse);
  }
  uint32_t pid = 0;

 private:
  std::promise<void> m_release;
  bool m_released = false;
  HandleHolder m_process;
  HandleHolder m_thread;
};

}  // namespace bl::product_update
