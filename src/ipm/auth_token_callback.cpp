#include "ipm/auth_token_callback.h"

#include "runtime/trace_stream.h"

namespace ipm {

AuthTokenCallback::AuthTokenCallback(oru::ITracer* tracer) : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

oru::result_t AuthTokenCallback::OnCompleted(oru::result_t result, const oru::string8_t& token) {
  ORU_TRACE(m_tracer.get(), 700, << "PortalAuthToken operation completed, result: " << oru::detail::HexValue32{result});
  std::lock_guard lock(m_mutex);
  m_result = result;
  if (result == 0) m_token = token;
  return 0;
}

oru::result_t AuthTokenCallback::result() const {
  std::lock_guard lock(m_mutex);
  return m_result;
}

oru::string8_t AuthTokenCallback::token() const {
  std::lock_guard lock(m_mutex);
  return m_token;
}

}  // namespace ipm
