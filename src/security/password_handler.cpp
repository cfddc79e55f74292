#include "security/password_handler.h"

#include "core/framework/logic_declaration.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace halcor_common::authentication {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/password_handler";
constexpr uint32_t kLineChecker = 40;

}  // namespace

constinit const product_platform::LogicRegistration kPasswordHandlerRegistration =
    product_platform::DeclareLogic<PasswordHandler>({.clsid = kPasswordHandlerClassId});

oru::result_t PasswordHandler::CheckPermission(IAuthenticationToken* token, int32_t reason) {
  try {
    if (token == nullptr) return oru::eInvalidArgument;
    const auto checker = oru::GetInterfaceChecked<IAuthenticationChecker>(locator());
    const oru::result_t answer = checker->CheckPermission(token, static_cast<uint32_t>(reason));
    if (answer == oru::sFalse) return kPasswordProtectionOff;
    if (answer == oru::eAccessDenied) return oru::sFalse;
    if (oru::Failed(answer)) throw oru::CheckResultFailedException(kSource, kLineChecker, answer);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace halcor_common::authentication
