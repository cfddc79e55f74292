#include "security/security_logics.h"

#include "security/certificate_checker_logic.h"
#include "security/password_handler.h"
#include "security/settings_control_facade.h"

namespace bl_lib {

void RegisterSecurityLogics(LogicList& list) {
  list.Add(halcor_common::authentication::kPasswordHandlerRegistration);
  list.Add(halcor_common::kSettingsControlFacadeRegistration);
  list.Add(certificate_checker::kCertificateCheckerLogicRegistration);
}

}  // namespace bl_lib
