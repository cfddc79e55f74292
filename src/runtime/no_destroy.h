// A process-lifetime object in the static storage of the image that holds
// it: made on first use, never destroyed, so callers that run while statics
// are destroyed still find it, and nothing is left on the heap when a module
// holding one is unloaded.
#pragma once

#include <new>
#include <utility>

namespace oru {

template <class T>
class NoDestroy {
 public:
  template <class... Args>
  explicit NoDestroy(Args&&... args) {
    new (m_storage) T(std::forward<Args>(args)...);
  }
  NoDestroy(const NoDestroy&) = delete;
  NoDestroy& operator=(const NoDestroy&) = delete;

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace oru
