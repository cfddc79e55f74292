// Whether, and by which login, the product's settings are protected by a
// password (class id 0x566CBD6C), and what the host hands out for it: the
// settings access with the product settings record (serialization id
// 0x1D3E35BD), declared here once for the host and the module.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace halcor_common::authentication {

inline constexpr oru::clsid_t kPasswordProtectionManagerClassId = 0x566CBD6C;

struct IPasswordProtectionManager : oru::IObject {
  static constexpr oru::iid_t iid = 0xBC343113;

  // 0 when the settings password is set (hash, salt and login all given),
  // 1 when not, a failure code when the settings cannot be read.
  virtual oru::result_t IsUnderPasswordProtection() = 0;  // slot 3
  // The login the settings password belongs to; `login` is untouched on
  // failure.
  virtual oru::result_t GetLogin(oru::string16_t& login) = 0;  // slot 4

 protected:
  ~IPasswordProtectionManager() = default;
};

}  // namespace halcor_common::authentication

namespace product::settings {

inline constexpr oru::types::serid_t kProductSettingsSerId = 0x1D3E35BD;

// One scope of the password protection: an identifying value and thirteen
// switches.
struct PasswordProtectionScope {
  uint32_t id = 0;
  uint8_t flags[13] = {};
};

// The password-protection part of the product settings: the login the
// settings password belongs to, the password's hash text and salt, thirteen
// switches and the per-scope entries. A change of any member is a change of
// the password protection.
struct PasswordProtectionRecord {
  oru::string16_t login;
  oru::string16_t passwordHash;
  oru::string16_t salt;
  uint8_t flags[13] = {};
  oru::vector_t<PasswordProtectionScope> scopes;
};

// The product settings record (0x1D3E35BD), as far as the module reads it.
// It crosses between host and module only inside holders; it is never
// serialized, so its descriptor lists no fields.
struct ProductSettings {
  PasswordProtectionRecord passwordProtection;
};

struct ProductSettings_SerObjTraits {
  static constexpr oru::types::serid_t eIID = kProductSettingsSerId;
  static const oru::SerObjDescriptor* const descriptor;
};
constexpr ProductSettings_SerObjTraits OruSerObjTraitsOf(const ProductSettings*) noexcept { return {}; }

inline constinit const oru::SerFieldDescriptor kProductSettingsFields[] = {oru::SerEndField()};
inline constinit const oru::SerObjDescriptor kProductSettingsDescriptor{
    kProductSettingsSerId, "ProductSettings", static_cast<uint32_t>(sizeof(ProductSettings)), kProductSettingsFields,
    &oru::SerObjDescriptorImpl<ProductSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const ProductSettings_SerObjTraits::descriptor =
    &kProductSettingsDescriptor;

// The host's settings access, asked with class id 0.
struct ISettingsAccess : oru::IObject {
  static constexpr oru::iid_t iid = 0xB244855F;

  // The current settings structure of `serid` into `holder` (whose old value
  // goes): 0; 0x8000004C for an id the host has no settings of.
  virtual oru::result_t GetSettings(oru::types::serid_t serid, oru::anydescrptr_holder_t<>* holder) = 0;  // slot 3

 protected:
  ~ISettingsAccess() = default;
};

}  // namespace product::settings
