#include "platform_utils/scoped_thread_priority.h"

#include "win32/processes/threads.h"
#include "win32/security/token.h"

namespace platform_utils {

int NormalizeThreadPriority(int priority) noexcept {
  if (priority <= win32::THREAD_PRIORITY_IDLE) return win32::THREAD_PRIORITY_IDLE;
  if (priority < win32::THREAD_PRIORITY_LOWEST) return win32::THREAD_PRIORITY_LOWEST;
  if (priority <= win32::THREAD_PRIORITY_HIGHEST) return priority;
  if (priority < win32::THREAD_PRIORITY_TIME_CRITICAL) return win32::THREAD_PRIORITY_HIGHEST;
  return win32::THREAD_PRIORITY_TIME_CRITICAL;
}

ScopedThreadPriority::ScopedThreadPriority(int priority) noexcept
    : m_saved(NormalizeThreadPriority(win32::GetThreadPriority(win32::GetCurrentThread()))) {
  win32::SetThreadPriority(win32::GetCurrentThread(), priority);
}

void ScopedThreadPriority::Restore() noexcept {
  if (m_restored) return;
  m_restored = true;
  win32::SetThreadPriority(win32::GetCurrentThread(), m_saved);
}

}  // namespace platform_utils
