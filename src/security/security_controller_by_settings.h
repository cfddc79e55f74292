// The part of the security controller that judges a change of one settings
// structure: which reason the secure desktop is asked with. A change of the
// password protection is 33; switching off a structure of a protection
// profile or component is 34; anything else 2. The current settings come
// from the host's compatibility provider, read anew on every call.
//
// Threading: no state beyond its references; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "security/public/compatibility_settings.h"
#include "security/public/security_controller.h"

namespace halcor_common::secure_desktop {

inline constexpr int32_t kReasonChangeSettings = 2;
inline constexpr int32_t kReasonChangePasswordProtection = 33;
inline constexpr int32_t kReasonSwitchOffProtection = 34;

// Whether the name is "Protection" or one of the protection components.
bool IsProtectionName(std::string_view name) noexcept;

class SecurityControllerBySettings {
 public:
  // oru::CheckResultFailedException (line 210) without the compatibility
  // provider.
  explicit SecurityControllerBySettings(oru::IServiceLocator* locator);

  int32_t GetActualReason(const SettingsReference& settings);
  // Whether the change turns off something that is on now.
  bool IsSwitchingOff(const SettingsReference& settings);

 private:
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<rcn_settings_compatibility::ICompatibilitySettingsProvider> m_provider;
};

// The settings helpers over the provider (source "settings_helper").
namespace settings_helper {

oru::anydescrptr_holder_t<> GetCurrentSettings(rcn_settings_compatibility::ICompatibilitySettingsProvider& provider,
                                               oru::types::serid_t serid);
// The profile names of the first entry of that id; none without one.
std::vector<std::string> GetProfileNames(rcn_settings_compatibility::ICompatibilitySettingsProvider& provider,
                                         oru::types::serid_t serid);

}  // namespace settings_helper

}  // namespace halcor_common::secure_desktop
