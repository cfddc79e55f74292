// A detachable forwarding proxy: calls reach the target under the shared
// lock while it is attached; detaching takes the lock exclusively, so it
// waits for calls in progress, and no call reaches the target after it.
// Thread-safe.
#pragma once

#include <cstdint>
#include <utility>

#include "core/support/read_write_lock.h"

namespace product_platform {

inline constexpr const char* kProxyBaseSource = "platform/util/proxy_base";
inline constexpr uint32_t kProxyBaseLine = 22;

template <class Target>
class ProxyBase {
 public:
  // Borrowed: the target's owner detaches it before it goes. Throws
  // oru::CheckResultFailedException when the lock cannot be made.
  explicit ProxyBase(Target* target) : m_lock(kProxyBaseSource, kProxyBaseLine), m_target(target) {}
  ProxyBase(const ProxyBase&) = delete;
  ProxyBase& operator=(const ProxyBase&) = delete;

  // fn(target) while one is attached: true; false when detached.
  template <class Fn>
  bool Forward(Fn&& fn) {
    SharedHold hold(m_lock);
    if (m_target == nullptr) return false;
    std::forward<Fn>(fn)(*m_target);
    return true;
  }

  void Detach() {
    ExclusiveHold hold(m_lock);
    m_target = nullptr;
  }

  // Threads waiting for the lock now (a detach behind a call, say).
  uint32_t WaitingCount() { return m_lock.WaitingCount(); }

 private:
  ReadWriteLock m_lock;
  Target* m_target;
};

}  // namespace product_platform
