// The decisions of the authentication manager's checker: the areas an
// action touches, the access list of a check (the settings' principals, then
// Everyone with every unprotected area), and whether a Windows identity or a
// password may act on areas.
//
// Threading: pure but for the throttle, which locks; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/security_facade.h"
#include "core/public/bl_settings.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "security/logon_throttle.h"

namespace halcor_common {

namespace authentication {

// The areas action `action` needs (0: none).
uint32_t AreasOfAction(uint32_t action) noexcept;

struct AccessEntry {
  oru::string16_t principal;  // a SID in its text form
  uint32_t allowed_areas;
};
using AccessList = std::vector<AccessEntry>;

// One entry per principal of the settings in their order, then "S-1-1-0"
// with the complement of the protected areas.
AccessList BuildAccessList(const cPasswordProtectionSettings& settings);

// "domain\user" or "user@domain" (the first separator decides), or a user
// of no domain.
oru_facade::Account SplitLogin(const oru::string16_t& login);

// Equal texts, compared in a time that depends only on their lengths.
bool ConstantTimeEqual(const oru::string16_t& a, const oru::string16_t& b) noexcept;

// The settings the password form checks against.
struct PasswordSettings {
  const oru::string16_t& login;
  const oru::string16_t& password_hash;
  const oru::string16_t& salt;
  const AccessList& access_list;
};

}  // namespace authentication

// Whether an entry of the list that applies to the identity (its user, or a
// group its token holds) allows every area of `areas`. Failures are traced
// and answer false.
bool HasPermission(oru::ITracer* tracer, oru_facade::ISecurityContext* identity,
                   const authentication::AccessList& access_list, uint32_t areas) noexcept;

// Whether the login and password are the settings password, or else a
// Windows account whose logon the list allows on `areas`. The logon is
// tried only when some entry grants every area of `areas` and the throttle
// lets the login try; a failed logon counts against it. Failures are traced
// (never the password or a hash) and answer false.
bool HasPermission(oru::ITracer* tracer, const oru::string16_t& login, const oru::string16_t& password,
                   uint32_t areas, const authentication::PasswordSettings& settings, oru_facade::ISecurity& security,
                   authentication::LogonThrottle& throttle) noexcept;

}  // namespace halcor_common
