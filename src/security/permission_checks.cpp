#include "security/permission_checks.h"

#include <cstring>

#include "platform_utils/hasher.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"
#include "win32/security/acl.h"
#include "win32/security/sid.h"
#include "win32/system/last_error.h"

namespace halcor_common {
namespace {

constexpr const char* kSource = "security/permission_checks.cpp";
constexpr const char* kContext = "halcor_common::HasPermission";

oru::string16_t TextOf(const cStringObj& text) {
  if (text.data == nullptr) return oru::string16_t();
  return oru::string16_t(text.data, text.length);
}

oru_facade::Sid SidOf(const oru::string16_t& text) {
  win32::PSID sid = nullptr;
  if (!win32::ConvertStringSidToSidW(text.c_str(), &sid)) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, win32::GetLastError());
  }
  const auto* bytes = static_cast<const uint8_t*>(sid);
  oru_facade::Sid made;
  try {
    made.append(bytes, bytes + win32::GetLengthSid(sid));
  } catch (...) {
    win32::LocalFree(sid);
    throw;
  }
  win32::LocalFree(sid);
  return made;
}

bool SameBytes(const oru_facade::Sid& a, const oru_facade::Sid& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool Grants(uint32_t allowed, uint32_t areas) { return (allowed & areas) == areas; }

}  // namespace

namespace authentication {

uint32_t AreasOfAction(uint32_t action) noexcept {
  switch (action) {
    case 2: case 9: case 24: case 25: case 1001: case 1010: case 1021: case 1022: case 1024:
      return 0x00000001;
    case 15: case 1003: case 1004:
      return 0x00000002;
    case 16:
      return 0x00000004;
    case 20: case 21: case 22: case 23:
      return 0x00000006;
    case 13: case 14: case 1013:
      return 0x00000008;
    case 34: case 1016:
      return 0x00000009;
    case 1014:
      return 0x00000010;
    case 1017:
      return 0x00000011;
    case 1015:
      return 0x00000018;
    case 1018:
      return 0x00000019;
    case 1006:
      return 0x00000020;
    case 3: case 5: case 6: case 7: case 17: case 1007:
      return 0x00000100;
    case 1008:
      return 0x00000800;
    case 31: case 1009:
      return 0x00001000;
    case 1012:
      return 0x00002000;
    case 29:
      return 0x00004000;
    case 10: case 11: case 12: case 30: case 35:
      return 0x00008000;
    case 18: case 19: case 1000:
      return 0x80000000;
    case 33:
      return 0x80000001;
    default:
      return 0;
  }
}

AccessList BuildAccessList(const cPasswordProtectionSettings& settings) {
  AccessList list;
  for (const cPrincipalAllowedAreas& principal : settings.principals) {
    list.push_back({TextOf(principal.principal), principal.allowedAreas});
  }
  list.push_back({oru::string16_t(u"S-1-1-0"), ~settings.protectedAreas});
  return list;
}

oru_facade::Account SplitLogin(const oru::string16_t& login) {
  oru_facade::Account account;
  for (uint32_t i = 0; i < login.size(); ++i) {
    if (login[i] == u'\\') {
      account.domain = login.substr(0, i);
      account.user = login.substr(i + 1);
      return account;
    }
    if (login[i] == u'@') {
      account.user = login.substr(0, i);
      account.domain = login.substr(i + 1);
      return account;
    }
  }
  account.user = login;
  return account;
}

bool ConstantTimeEqual(const oru::string16_t& a, const oru::string16_t& b) noexcept {
  if (a.size() != b.size()) return false;
  char16_t difference = 0;
  for (uint32_t i = 0; i < a.size(); ++i) difference |= static_cast<char16_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace authentication

bool HasPermission(oru::ITracer* tracer, oru_facade::ISecurityContext* identity,
                   const authentication::AccessList& access_list, uint32_t areas) noexcept {
  try {
    ORU_TRACE(tracer, 700, << "halcor_common::HasPermission checking permissions");
    oru::Check(identity != nullptr, kSource, __LINE__);
    oru_facade::Sid user;
    const oru::result_t rc = identity->GetUserSid(&user);
    if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    for (const authentication::AccessEntry& entry : access_list) {
      const oru_facade::Sid principal = SidOf(entry.principal);
      const bool applies = SameBytes(user, principal) || identity->IsMember(principal) == oru::sOk;
      if (applies && Grants(entry.allowed_areas, areas)) return true;
    }
    ORU_TRACE(tracer, 700, << "halcor_common::HasPermission incorrect login/password/askPasswordMode in ACL");
    return false;
  } catch (...) {
    oru::ManageException(tracer, kContext);
    return false;
  }
}

bool HasPermission(oru::ITracer* tracer, const oru::string16_t& login, const oru::string16_t& password,
                   uint32_t areas, const authentication::PasswordSettings& settings, oru_facade::ISecurity& security,
                   authentication::LogonThrottle& throttle) noexcept {
  try {
    const oru::string16_t hash = hash::CreateHasher()->CalculateHash(password, settings.salt);
    if (authentication::ConstantTimeEqual(hash, settings.password_hash) && login == settings.login) return true;

    // A logon can only help when some entry grants the areas; otherwise it
    // would only tell a guesser whether the password is right.
    bool grantable = false;
    for (const authentication::AccessEntry& entry : settings.access_list) {
      grantable = grantable || Grants(entry.allowed_areas, areas);
    }
    if (!grantable) {
      ORU_TRACE(tracer, 700, << "halcor_common::HasPermission incorrect login/password/askPasswordMode in ACL");
      return false;
    }
    if (!throttle.MayTry(login)) {
      ORU_TRACE(tracer, 700, << "halcor_common::HasPermission too many failed logons, no logon tried");
      return false;
    }
    const oru_facade::Account account = authentication::SplitLogin(login);
    oru::objptr_t<oru_facade::ISecurityContext> context;
    const oru::result_t rc = security.LogonUserA(account, password.c_str(), false, context.put());
    if (rc < 0) {
      throttle.Failed(login);
      throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    }
    return HasPermission(tracer, context.get(), settings.access_list, areas);
  } catch (...) {
    oru::ManageException(tracer, kContext);
    return false;
  }
}

}  // namespace halcor_common
