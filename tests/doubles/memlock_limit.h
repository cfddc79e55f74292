// Makes RLIMIT_MEMLOCK count for the calling thread for a scope: sets its
// soft limit and, where the thread could lock memory beyond any limit
// (CAP_IPC_LOCK, as root has), takes that capability out of the thread's
// effective set. Both come back when the scope ends. Header-only; one at a
// time, on the thread that locks.
#pragma once

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oru::test {

class ScopedMemlockLimit {
 public:
  explicit ScopedMemlockLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_MEMLOCK, &m_saved);
    rlimit changed = m_saved;
    changed.rlim_cur = soft < m_saved.rlim_max ? soft : m_saved.rlim_max;
    ::setrlimit(RLIMIT_MEMLOCK, &changed);
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    m_header.pid = 0;
    if (::syscall(SYS_capget, &m_header, m_caps) == 0 && (m_caps[0].effective & (1u << CAP_IPC_LOCK)) != 0) {
      __user_cap_data_struct without[2] = {m_caps[0], m_caps[1]};
      without[0].effective &= ~(1u << CAP_IPC_LOCK);
      m_dropped = ::syscall(SYS_capset, &m_header, without) == 0;
    }
  }
  ~ScopedMemlockLimit() {
    if (m_dropped) ::syscall(SYS_capset, &m_header, m_caps);
    ::setrlimit(RLIMIT_MEMLOCK, &m_saved);
  }
  ScopedMemlockLimit(const ScopedMemlockLimit&) = delete;
  ScopedMemlockLimit& operator=(const ScopedMemlockLimit&) = delete;

 private:
  rlimit m_saved{};
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_caps[2] = {};
  bool m_dropped = false;
};

// Whether this thread may lock `bytes` more now (a test that needs locked
// memory skips where the machine gives none).
inline bool CanLockMemory(size_t bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_MEMLOCK, &limit);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= bytes * 2) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  return ::syscall(SYS_capget, &header, caps) == 0 && (caps[0].effective & (1u << CAP_IPC_LOCK)) != 0;
}

}  // namespace oru::test
