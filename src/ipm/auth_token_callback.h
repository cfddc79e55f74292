// The completion callback of one portal access-token request: the host calls
// OnCompleted once, on any thread; the requester reads the result and the
// token only after its wait on the operation answered 0 (the host completes
// before it lets that wait return 0). The token is never traced.
#pragma once

#include <mutex>

#include "portal/public/portal_account_services.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace ipm {

class AuthTokenCallback final : public oru::ObjectImpl<hbx::IAuthTokenCallback> {
 public:
  explicit AuthTokenCallback(oru::ITracer* tracer);

  oru::result_t OnCompleted(oru::result_t result, const oru::string8_t& token) override;

  oru::result_t result() const;
  oru::string8_t token() const;

 private:
  ~AuthTokenCallback() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
  mutable std::mutex m_mutex;
  oru::result_t m_result = 0;
  oru::string8_t m_token;
};

}  // namespace ipm
