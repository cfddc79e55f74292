#include "security/security_logics.h"

#include "core/components/password_generator.h"
#include "security/certificate_checker_logic.h"
#include "security/password_handler.h"
#include "security/pwlib.h"
#include "security/settings_control_facade.h"

namespace bl_lib {

void RegisterSecurityLogics(LogicList& list) {
  // The generator component of the business logic finds the generator here.
  SetPasswordGenerator(&pwlib::GeneratePassword);
  list.Add(halcor_common::authentication::kPasswordHandlerRegistration);
  list.Add(halcor_common::kSettingsControlFacadeRegistration);
  list.Add(certificate_checker::kCertificateCheckerLogicRegistration);
}

}  // namespace bl_lib
