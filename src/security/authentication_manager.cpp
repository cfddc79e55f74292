#include "security/authentication_manager.h"

#include <cstring>
#include <utility>

#include "common/security_facade.h"
#include "core/public/bl_settings.h"
#include "core/public/tm_interfaces.h"
#include "platform_utils/process_token.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/principal_name.h"
#include "runtime/serialize_helper.h"
#include "runtime/trace_stream.h"
#include "security/authentication_token.h"
#include "security/current_user_token.h"
#include "security/permission_checks.h"
#include "security/product_settings_reader.h"
#include "security/public/password_protection.h"
#include "win32/security/rpc_context.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace halcor_common::authentication {
namespace {

constexpr const char* kSource = "security/authentication_manager.cpp";
#define ZTR_AUTH_CONTEXT(name) "[halcor_common::authentication::AuthenticationManagerImpl::" name "] "

using oru_facade::ISecurity;
using oru_facade::ISecurityContext;
using oru_facade::Sid;

bool SameSid(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
  if (!win32::IsValidSidBuffer(a, a_size) || !win32::IsValidSidBuffer(b, b_size)) return false;
  return win32::EqualSid(const_cast<uint8_t*>(a), const_cast<uint8_t*>(b)) != 0;
}

template <class A, class B>
bool SameSid(const A& a, const B& b) {
  return SameSid(a.data(), a.size(), b.data(), b.size());
}

// Bytes that held plaintext: cleared before they go.
struct WipedBytes {
  ByteVector bytes;
  ~WipedBytes() {
    for (uint8_t& b : bytes) b = 0;
  }
};

struct WipedRecord {
  TokenSensitiveData data;
  ~WipedRecord() { data.Wipe(); }
};

// The user and session of the process behind the current pipe call.
struct Caller {
  ByteVector sid;
  win32::DWORD session = 0;
};

// False outside a pipe call. Throws when the caller cannot be told.
bool CurrentCaller(Caller* caller) {
  win32::RPC_CALL_ATTRIBUTES_V2_W attributes{};
  attributes.Version = 2;
  attributes.Flags = win32::RPC_QUERY_CLIENT_PID;
  const win32::RPC_STATUS status = win32::RpcServerInqCallAttributesW(nullptr, &attributes);
  if (status == win32::RPC_S_NO_CALL_ACTIVE) return false;
  if (status != win32::RPC_S_OK) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, static_cast<uint32_t>(status));
  }
  const auto pid = static_cast<win32::DWORD>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
  win32::UserToken token;
  oru::result_t rc = ::security::OpenProcessTokenByPid(pid, token);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);

  alignas(8) uint8_t buffer[sizeof(win32::TOKEN_USER) + win32::SECURITY_MAX_SID_SIZE];
  win32::DWORD needed = 0;
  if (!win32::GetTokenInformation(token.token(), win32::TokenUser, buffer, sizeof buffer, &needed)) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, win32::GetLastError());
  }
  const win32::PSID user = reinterpret_cast<win32::TOKEN_USER*>(buffer)->User.Sid;
  const auto* bytes = static_cast<const uint8_t*>(user);
  caller->sid.clear();
  caller->sid.append(bytes, bytes + win32::GetLengthSid(user));
  win32::DWORD session = 0;
  if (!win32::GetTokenInformation(token.token(), win32::TokenSessionId, &session, sizeof session, &needed)) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, __LINE__, win32::GetLastError());
  }
  caller->session = session;
  return true;
}

}  // namespace

AuthenticationManagerImpl::AuthenticationManagerImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  using namespace crypto_provider;
  const oru::objptr_t<ICryptoProviderFactory> factory = oru::GetInterfaceChecked<ICryptoProviderFactory>(locator);
  oru::objptr_t<ISymmetricCryptoKeyProvider> keys;
  oru::result_t rc = factory->CreateSymmetricKeysCryptoKeyProvider(kAesCbc, keys.put());
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  rc = keys->CreateKey(PaddingType::None, m_sealing_key.put());
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  rc = factory->CreateSecureRandomProvider(kSecureRandom, m_random.put());
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
}

// ---- tokens ----

oru::result_t AuthenticationManagerImpl::CheckOut(IAuthenticationToken** token, uint32_t line) {
  if (token == nullptr) {
    const oru::detail::CheckLocation location{kSource, static_cast<int32_t>(line), "!!token", "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false");
    return oru::eInvalidArgument;
  }
  oru::Check(*token == nullptr, kSource, line);
  return oru::sOk;
}

ByteVector AuthenticationManagerImpl::Seal(const TokenSensitiveData& data) {
  IBinarySerializer* raw = nullptr;
  const oru::result_t got = oru::GetInterface<IBinarySerializer>(services().locator(), &raw);
  const oru::objptr_t<IBinarySerializer> serializer(raw);
  oru::IAllocator* allocator = services().allocator();
  if (got < 0 || serializer == nullptr || allocator == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, got < 0 ? got : oru::eUnexpected,
                                          oru::string16_t(u"binarySerializer or allocator is nullptr"));
  }
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  const oru::result_t rc = serializer->Serialize(&data, oru::SerObjDescriptorImpl<TokenSensitiveData>::GetDescriptor(),
                                                 allocator, &buffer, &size);
  WipedBytes plain;
  if (buffer != nullptr) {
    try {
      plain.bytes.append(buffer, buffer + size);
    } catch (...) {
      std::memset(buffer, 0, size);
      allocator->Free(buffer);
      throw;
    }
    std::memset(buffer, 0, size);
    allocator->Free(buffer);
  }
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc, oru::string16_t(u"Cannot serialize object"));
  ByteVector sealed;
  const oru::result_t encrypted = m_sealing_key->Encrypt(plain.bytes, sealed);
  if (encrypted < 0) throw oru::CheckResultFailedException(kSource, __LINE__, encrypted);
  return sealed;
}

void AuthenticationManagerImpl::Unseal(const ByteVector& sealed, TokenSensitiveData& data) {
  WipedBytes plain;
  const oru::result_t decrypted = m_sealing_key->Decrypt(sealed, plain.bytes);
  if (decrypted < 0) throw oru::CheckResultFailedException(kSource, __LINE__, decrypted);
  IBinarySerializer* raw = nullptr;
  const oru::result_t got = oru::GetInterface<IBinarySerializer>(services().locator(), &raw);
  const oru::objptr_t<IBinarySerializer> serializer(raw);
  if (got < 0 || serializer == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, got < 0 ? got : oru::eUnexpected,
                                          oru::string16_t(u"binarySerializer is nullptr"));
  }
  const oru::result_t rc =
      serializer->Deserialize(plain.bytes.data(), static_cast<uint32_t>(plain.bytes.size()), &data,
                              oru::SerObjDescriptorImpl<TokenSensitiveData>::GetDescriptor());
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc, oru::string16_t(u"Cannot deserialize object"));
}

oru::result_t AuthenticationManagerImpl::CreateToken(const oru::string16_t& login, const oru::string16_t& password,
                                                     IAuthenticationToken** token) {
  return oru::CallAtBoundary(tracer(), ZTR_AUTH_CONTEXT("CreateToken"), [&] {
    if (const oru::result_t rc = CheckOut(token, __LINE__); rc < 0) return rc;
    WipedRecord record;
    record.data.login = login;
    record.data.password = password;
    const oru::result_t drawn = m_random->GenerateRandom(kTokenSaltSize, record.data.salt);
    if (drawn < 0) throw oru::CheckResultFailedException(kSource, __LINE__, drawn);
    const ByteVector sealed = Seal(record.data);
    AuthenticationTokenImpl* made = nullptr;
    const oru::result_t rc = oru::CreateLocatorObject(services().locator(), &made, login, sealed);
    if (rc < 0) return rc;
    *token = made;
    return oru::sOk;
  });
}

oru::result_t AuthenticationManagerImpl::CreatePasswordToken(const oru::anydescrptr_holder_t<>& value,
                                                             IAuthenticationToken** token) {
  return oru::CallAtBoundary(tracer(), ZTR_AUTH_CONTEXT("CreatePasswordToken"), [&] {
    if (const oru::result_t rc = CheckOut(token, __LINE__); rc < 0) return rc;
    IPasswordTokenService* raw = nullptr;
    const oru::result_t got = oru::GetInterface<IPasswordTokenService>(services().locator(), &raw);
    const oru::objptr_t<IPasswordTokenService> service(raw);
    if (got < 0) throw oru::CheckResultFailedException(kSource, __LINE__, got);
    return service->CreatePasswordToken(value, token);
  });
}

oru::result_t AuthenticationManagerImpl::RequireSessionUser(uint32_t session, const ByteVector& sid) {
  const oru::objptr_t<ISecurity> security = oru::GetInterfaceChecked<ISecurity>(services().locator());
  oru::objptr_t<ISecurityContext> context;
  oru::result_t rc = security->GetSessionSecurityContext(session, context.put());
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  Sid user;
  rc = context->GetUserSid(&user);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  if (!SameSid(user, sid)) return oru::eAccessDenied;
  // A pipe client may only ask for itself.
  Caller caller;
  if (CurrentCaller(&caller) && (caller.session != session || !SameSid(caller.sid, sid))) return oru::eAccessDenied;
  return oru::sOk;
}

oru::result_t AuthenticationManagerImpl::CreateCurrentUserToken(const uint32_t& session, const ByteVector& sid,
                                                                IAuthenticationToken** token) {
  return oru::CallAtBoundary(tracer(), ZTR_AUTH_CONTEXT("CreateCurrentUserToken"), [&] {
    if (const oru::result_t rc = CheckOut(token, __LINE__); rc < 0) return rc;
    if (const oru::result_t rc = RequireSessionUser(session, sid); rc < 0) return rc;
    CurrentUserTokenImpl* made = nullptr;
    oru::result_t rc = oru::CreateLocatorObject(services().locator(), &made, session, sid);
    if (rc < 0) return rc;
    const oru::objptr_t<CurrentUserTokenImpl> held(made);
    return held->QueryInterface(IAuthenticationToken::iid, reinterpret_cast<void**>(token));
  });
}

// ---- checks ----

void AuthenticationManagerImpl::ReadSettings(cBLSettings& settings) {
  const oru::objptr_t<IBelvokBridge> bridge = oru::GetInterfaceChecked<IBelvokBridge>(services().locator());
  ReadProductSettings(*bridge, settings);
}

oru::result_t AuthenticationManagerImpl::CheckPermission(IAuthenticationToken* token, uint32_t action) {
  return oru::CallAtBoundary(tracer(), ZTR_AUTH_CONTEXT("CheckPermission"), [&] {
    const oru::objptr_t<IPasswordProtectionManager> protection =
        oru::GetInterfaceChecked<IPasswordProtectionManager>(services().locator());
    const oru::result_t under = protection->IsUnderPasswordProtection();
    if (under < 0) throw oru::CheckResultFailedException(kSource, __LINE__, under);
    if (under == oru::sFalse) return oru::sFalse;
    const uint32_t areas = AreasOfAction(action);
    const oru::result_t valid = IsTokenValid(token, &areas);
    if (valid < 0) throw oru::CheckResultFailedException(kSource, __LINE__, valid);
    return oru::sOk;
  });
}

oru::result_t AuthenticationManagerImpl::CheckPermissionAndReport(IAuthenticationToken* token, uint32_t action) {
  const oru::result_t result = CheckPermission(token, action);
  ReportAuthorizationEvent(token, action, result);
  return result;
}

oru::result_t AuthenticationManagerImpl::IsTokenValid(IAuthenticationToken* token, const uint32_t* areas) {
  return oru::CallAtBoundary(tracer(), ZTR_AUTH_CONTEXT("IsTokenValid"), [&] {
    oru::Check(token != nullptr, kSource, __LINE__);
    oru::Check(areas != nullptr, kSource, __LINE__);
    oru::objptr_t<ICurrentUserTokenSensitiveData> current;
    if (token->QueryInterface(ICurrentUserTokenSensitiveData::iid, current.put_void()) >= 0) {
      return ValidateCurrentUserToken(current.get(), *areas);
    }
    oru::objptr_t<IAuthenticationTokenSensitiveData> password;
    if (token->QueryInterface(IAuthenticationTokenSensitiveData::iid, password.put_void()) >= 0) {
      return ValidateAuthenticationToken(password.get(), *areas);
    }
    const oru::objptr_t<IHostTokenValidator> validator =
        oru::GetInterfaceChecked<IHostTokenValidator>(services().locator());
    bool known = false;
    const oru::result_t rc = validator->IsKnownToken(token, &known);
    if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    return known ? validator->IsTokenValid(token, areas) : oru::eInvalidArgument;
  });
}

oru::result_t AuthenticationManagerImpl::ValidateCurrentUserToken(ICurrentUserTokenSensitiveData* token,
                                                                  uint32_t areas) {
  return oru::CallAtBoundary(
      tracer(), "[halcor_common::authentication::`anonymous-namespace'::ValidateCurrentUserToken] ", [&] {
        uint32_t session = 0;
        oru::result_t rc = token->GetSessionId(&session);
        if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
        const oru::objptr_t<ISecurity> security = oru::GetInterfaceChecked<ISecurity>(services().locator());
        oru::objptr_t<ISecurityContext> context;
        rc = security->GetSessionSecurityContext(session, context.put());
        if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
        Sid user;
        rc = context->GetUserSid(&user);
        if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
        ByteVector sid;
        rc = token->GetUserSid(sid);
        if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
        // Another user logged on in the session since the token was made.
        if (!SameSid(user, sid)) return oru::eAccessDenied;

        cBLSettings settings;
        ReadSettings(settings);
        const AccessList list = BuildAccessList(settings.passwordProtection);
        return HasPermission(tracer(), context.get(), list, areas) ? oru::sOk : oru::eAccessDenied;
      });
}

oru::result_t AuthenticationManagerImpl::ValidateAuthenticationToken(IAuthenticationTokenSensitiveData* token,
                                                                     uint32_t areas) {
  return oru::CallAtBoundary(
      tracer(), "[halcor_common::authentication::`anonymous-namespace'::ValidateAuthenticationToken] ", [&] {
        ByteVector sealed;
        oru::result_t rc = token->GetSensitiveData(sealed);
        if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
        WipedRecord record;
        Unseal(sealed, record.data);
        oru::string16_t login;
        rc = token->GetLogin(login);
        if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
        if (!(login == record.data.login)) return oru::eAccessDenied;

        cBLSettings settings;
        ReadSettings(settings);
        const cPasswordProtectionSettings& protection = settings.passwordProtection;
        const AccessList list = BuildAccessList(protection);
        auto text = [](const cStringObj& s) {
          return s.data == nullptr ? oru::string16_t() : oru::string16_t(s.data, s.length);
        };
        const oru::string16_t stored_login = text(protection.login);
        oru::string16_t stored_hash = text(protection.passwordHash);
        const oru::string16_t stored_salt = text(protection.salt);
        const PasswordSettings stored{stored_login, stored_hash, stored_salt, list};
        const oru::objptr_t<ISecurity> security = oru::GetInterfaceChecked<ISecurity>(services().locator());
        const bool allowed = HasPermission(tracer(), login, record.data.password, areas, stored, *security, m_throttle);
        for (char16_t& c : stored_hash) c = 0;
        return allowed ? oru::sOk : oru::eAccessDenied;
      });
}

// ---- reports ----

oru::result_t AuthenticationManagerImpl::ReportAuthorizationEvent(IAuthenticationToken* token, uint32_t action,
                                                                  oru::result_t result) {
  return oru::CallAtBoundary(tracer(), ZTR_AUTH_CONTEXT("ReportAuthorizationEvent"), [&] {
    oru::string16_t principal;
    oru::objptr_t<IAuthenticationTokenSensitiveData> password;
    oru::objptr_t<ICurrentUserTokenSensitiveData> current;
    if (token != nullptr && token->QueryInterface(IAuthenticationTokenSensitiveData::iid, password.put_void()) >= 0) {
      const oru::result_t rc = password->GetLogin(principal);
      if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    } else if (token != nullptr &&
               token->QueryInterface(ICurrentUserTokenSensitiveData::iid, current.put_void()) >= 0) {
      ByteVector sid;
      oru::result_t rc = current->GetUserSid(sid);
      if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
      rc = oru::security::GetPrincipalName(sid, principal);
      if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    }
    const oru::objptr_t<IAuthorizationEventSink> sink =
        oru::GetInterfaceChecked<IAuthorizationEventSink>(services().locator());
    const oru::result_t rc = sink->OnAuthorizationEvent(action, result >= 0, principal);
    if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    return oru::sOk;
  });
}

}  // namespace halcor_common::authentication
