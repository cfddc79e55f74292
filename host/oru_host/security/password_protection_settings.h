// The product's password-protection settings as the host hands them out:
// one source, which both frameworks' hosts read, so that the component
// framework's settings access (ISettingsAccess 0xB244855F, the product
// settings record 0x1D3E35BD) and the older framework's task manager (the
// "Product" settings it fills) always agree. Tests fill the source; a
// running service has no settings password.
//
// Threading: the source and the settings access are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/public/password_protection.h"

namespace oru_host {

struct PasswordProtectionSettings {
  uint32_t protected_areas = 0x8000D10F;
  std::u16string password_hash;
  std::u16string salt;
  std::u16string login;
  // Principals (SIDs in their text form) with their allowed areas.
  std::vector<std::pair<std::u16string, uint32_t>> principals;
};

// The process-wide source: no password until set.
void SetPasswordProtectionSettings(PasswordProtectionSettings settings);
PasswordProtectionSettings GetPasswordProtectionSettings();
void ResetPasswordProtectionSettings();

// Answers the product settings record (0x1D3E35BD) from the source, made
// through the allocator it was given; 0x8000004C for any other id, 0x80000046
// for a null holder. A host object, not counted in the module object count.
class SettingsAccess final : public oru::UncountedObjectImpl<product::settings::ISettingsAccess> {
 public:
  static oru::objptr_t<SettingsAccess> Create(oru::IAllocator* allocator);

  oru::result_t GetSettings(oru::types::serid_t serid, oru::anydescrptr_holder_t<>* holder) override;

 private:
  explicit SettingsAccess(oru::IAllocator* allocator);
  ~SettingsAccess() override = default;

  const oru::objptr_t<oru::IAllocator> m_allocator;
};

// Registers a settings access over the locator's allocator: 0, or the
// failure of either.
oru::result_t RegisterSettingsAccess(ServiceLocator& locator);

}  // namespace oru_host
