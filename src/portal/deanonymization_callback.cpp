/*
 * Records the outcome under the object's own lock, so the reporting thread can write while another
 * reads; Result and Retry lock separately, one value per call.
 */
#include "portal/deanonymization_callback.h"

#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"

namespace hbx::facade {

oru::result_t DeanonymizationCallback::OnSuccess() {
  ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 700, << "Deanonymization completed successfully");
  std::lock_guard lock(m_lock);
  m_result = 0;
  return oru::sOk;
}

oru::result_t DeanonymizationCallback::OnError(int32_t result, const RetryInfo* retry) {
  ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 700, << "Deanonymization fail");
  std::lock_guard lock(m_lock);
  m_result = result;
  // A null retry, or one not marked present, resets the stored value to a default RetryInfo, so
  // nothing from an earlier error lingers.
  m_retry = retry != nullptr && retry->present ? *retry : RetryInfo{};
  return oru::sOk;
}

int32_t DeanonymizationCallback::Result() const {
  std::lock_guard lock(m_lock);
  return m_result;
}

RetryInfo DeanonymizationCallback::Retry() const {
  std::lock_guard lock(m_lock);
  return m_retry;
}

}  // namespace hbx::facade
