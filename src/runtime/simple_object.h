// The framework's simple objects: a reference count and a virtual destructor,
// no interfaces to ask for. A new object starts with one reference, its
// creator's; the Release that takes the count to 0 destroys it. The count is
// atomic, so references may be given back on any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace oru {

class SimpleObjectBase {
 public:
  SimpleObjectBase(const SimpleObjectBase&) = delete;
  SimpleObjectBase& operator=(const SimpleObjectBase&) = delete;

  // The count after the change.
  int32_t AddRef() noexcept { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() noexcept {
    const int32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  SimpleObjectBase() noexcept = default;
  virtual ~SimpleObjectBase() = default;

 private:
  std::atomic<int32_t> m_refs{1};
};

}  // namespace oru
