// hbx::facade::DeanonymizationCallback: the outcome of one de-anonymisation
// attempt as the portal component reports it (on its own thread): the
// result, 0x8000004B until told, and whether the portal allows a repeat.
// Guarded by its own lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "portal/public/hbx_facade.h"
#include "runtime/object_impl.h"

namespace hbx::facade {

class DeanonymizationCallback final : public oru::ObjectImpl<IDeanonymizationCallback> {
 public:
  DeanonymizationCallback() = default;

  oru::result_t OnSuccess() override;
  oru::result_t OnError(int32_t result, const RetryInfo* retry) override;

  int32_t Result() const;
  RetryInfo Retry() const;

 private:
  ~DeanonymizationCallback() override = default;

  mutable std::mutex m_lock;
  int32_t m_result = static_cast<int32_t>(0x8000004B);
  RetryInfo m_retry;
};

}  // namespace hbx::facade
