#include "security/password_protection_manager.h"

#include <cstdio>
#include <string>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "security/product_settings_reader.h"

namespace halcor_common::authentication {
namespace {

constexpr const char* kSource = "security/password_protection_manager.cpp";
constexpr oru::result_t kInvalidType = static_cast<oru::result_t>(0x8000005D);
#define ZTR_PPM_CONTEXT(name) "[halcor_common::authentication::PasswordProtectionManagerImpl::" name "] "

oru::string16_t InvalidTypeText(oru::types::serid_t found, oru::types::serid_t expected) {
  char text[64];
  std::snprintf(text, sizeof text, "invalid type 0x%x, expected type 0x%x", found, expected);
  oru::string16_t wide;
  for (const char* c = text; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(*c));
  return wide;
}

}  // namespace

PasswordProtectionManagerImpl::PasswordProtectionManagerImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_task_manager_access(oru::GetInterfaceChecked<IBelvokBridge>(locator)),
      m_settings_access(oru::GetInterfaceChecked<product::settings::ISettingsAccess>(locator)) {}

oru::result_t PasswordProtectionManagerImpl::IsUnderPasswordProtection() {
  return oru::CallAtBoundary(tracer(), ZTR_PPM_CONTEXT("IsUnderPasswordProtection"), [&] {
    cBLSettings settings;
    ReadProductSettings(*m_task_manager_access, settings);
    const cPasswordProtectionSettings& protection = settings.passwordProtection;
    const bool protectedByPassword =
        protection.passwordHash.length != 0 && protection.salt.length != 0 && protection.login.length != 0;
    return protectedByPassword ? oru::sOk : oru::sFalse;
  });
}

oru::result_t PasswordProtectionManagerImpl::GetLogin(oru::string16_t& login) {
  return oru::CallAtBoundary(tracer(), ZTR_PPM_CONTEXT("GetLogin"), [&] {
    ORU_TRACE(tracer(), 800, << ZTR_PPM_CONTEXT("GetLogin") << "call");
    oru::anydescrptr_holder_t<> holder;
    const oru::result_t rc = m_settings_access->GetSettings(product::settings::kProductSettingsSerId, &holder);
    if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    const oru::types::serid_t found = holder.descriptor() != nullptr ? holder.descriptor()->serid : 0;
    if (found != product::settings::kProductSettingsSerId || holder.value() == nullptr) {
      throw oru::CheckResultFailedException(kSource, __LINE__, kInvalidType,
                                            InvalidTypeText(found, product::settings::kProductSettingsSerId));
    }
    const product::settings::ProductSettings copy = *static_cast<const product::settings::ProductSettings*>(holder.value());
    login = copy.passwordProtection.login;
    return oru::sOk;
  });
}

}  // namespace halcor_common::authentication
