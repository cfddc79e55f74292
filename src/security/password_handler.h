// PHandler (class id 0x23A2B984): whether the holder of an authentication
// token may perform the action of a secure-desktop reason under the settings
// password, as the authentication checker (0x474BE67E) decides. The command-
// line facade hands its callers' questions on to it.
//
// Threading: no state and no lock; any thread may call.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "security/public/password_handler.h"

namespace halcor_common::authentication {

inline constexpr oru::clsid_t kPasswordHandlerClassId = 0x23A2B984;

extern const product_platform::LogicRegistration kPasswordHandlerRegistration;

class PasswordHandler final
    : public product_platform::LogicImpl<product_platform::PipelineLogic, product_platform::Served<IPasswordHandler>> {
 public:
  explicit PasswordHandler(product_platform::LogicContext* context) : LogicImpl(context, "PHandler") {}

  void AcquireDependencies() override {}

  oru::result_t CheckPermission(IAuthenticationToken* token, int32_t reason) override;

 private:
  ~PasswordHandler() override = default;
};

}  // namespace halcor_common::authentication
