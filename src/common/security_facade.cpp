#include "common/security_facade.h"

#include <new>

#include "common/additional_info.h"
#include "platform_utils/acl_builder.h"
#include "platform_utils/process_token.h"
#include "platform_utils/token_groups.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/security/logon.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"

namespace halcor_common::oru_facade {
namespace {

constexpr const char* kSource = "halcor_common/components/oru_facade/source/oru_security_facade_impl";
constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);

constexpr const char* kCurrentThreadContext =
    "[halcor_common::oru_facade::Security::GetCurrentThreadEffectiveSecurityContext] ";
constexpr const char* kSessionContext = "[halcor_common::oru_facade::Security::GetSessionSecurityContext] ";
constexpr const char* kProcessContext = "[halcor_common::oru_facade::Security::GetProcessSecurityContext] ";
constexpr const char* kLogonContext = "[halcor_common::oru_facade::Security::LogonUserA] ";

// The lines of the checks, by getter: token step, hand-out step.
constexpr uint32_t kCurrentThreadLines[2] = {79, 81};
constexpr uint32_t kSessionLines[2] = {95, 97};
constexpr uint32_t kProcessLines[2] = {110, 112};
constexpr uint32_t kLogonWithChoiceLines[2] = {145, 147};
constexpr uint32_t kLogonLines[2] = {127, 129};

[[noreturn]] void Fail(uint32_t line, oru::result_t rc) { throw oru::CheckResultFailedException(kSource, line, rc); }

[[noreturn]] void FailWithLastError(uint32_t line) { Fail(line, oru::windows::ResultFromLastError()); }

// A new context takes the token over; the caller gets the only reference.
void HandOut(win32::UserToken& token, ISecurityContext** out, uint32_t line) {
  SecurityContext* context = new SecurityContext(std::move(token));
  const oru::result_t rc = context->QueryInterface(ISecurityContext::iid, reinterpret_cast<void**>(out));
  context->Release();
  if (rc < 0) Fail(line, rc);
}

bool IsSid(const Sid& sid) { return win32::IsValidSidBuffer(sid.data(), sid.size()); }

template <class X>
oru::result_t Create(oru::IServiceLocator* locator, oru::iid_t iid, void** out) {
  X* object = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &object);
  if (rc < 0) return rc;
  const oru::result_t qi = object->QueryInterface(iid, out);
  object->Release();
  return qi;
}

}  // namespace

// --- SecurityContext ---

oru::result_t SecurityContext::GetUserSid(Sid* sid) {
  if (sid == nullptr) return oru::eInvalidArgument;
  if (!m_token) return kInvalidState;
  alignas(win32::TOKEN_USER) uint8_t buffer[sizeof(win32::TOKEN_USER) + win32::SECURITY_MAX_SID_SIZE];
  win32::DWORD needed = 0;
  if (!win32::GetTokenInformation(m_token.token(), win32::TokenUser, buffer, sizeof buffer, &needed)) {
    return oru::windows::ResultFromLastError();
  }
  win32::PSID user = reinterpret_cast<const win32::TOKEN_USER*>(buffer)->User.Sid;
  const uint8_t* bytes = static_cast<const uint8_t*>(user);
  try {
    // Into the caller's vector, so that its memory stays with the caller's allocator.
    sid->clear();
    sid->append(bytes, bytes + win32::GetLengthSid(user));
    return oru::sOk;
  } catch (...) {
    sid->clear();
    return oru::eOutOfMemory;
  }
}

oru::result_t SecurityContext::IsMember(const Sid& sid) {
  if (!IsSid(sid)) return oru::eInvalidArgument;
  if (!m_token) return kInvalidState;
  security::TokenGroupsBuffer groups;
  const oru::result_t rc = groups.Query(m_token.token());
  if (rc < 0) return rc;
  return security::ListsEnabledSid(*groups.info(), const_cast<uint8_t*>(sid.data())) ? oru::sOk : oru::sFalse;
}

oru::result_t SecurityContext::Impersonate() {
  return win32::ImpersonateLoggedOnUser(m_token.token()) ? oru::sOk : oru::windows::ResultFromLastError();
}

oru::result_t SecurityContext::Revert() { return win32::RevertToSelfChecked(); }

// --- Security ---

oru::result_t Security::CompareSids(const Sid& a, const Sid& b) {
  // Bytes that are no SID would be read past their end.
  if (!IsSid(a) || !IsSid(b)) return oru::sFalse;
  return win32::EqualSid(const_cast<uint8_t*>(a.data()), const_cast<uint8_t*>(b.data())) ? oru::sOk : oru::sFalse;
}

oru::result_t Security::GetWellKnownSid(uint32_t index, Sid* sid) {
  if (sid == nullptr) return oru::eInvalidArgument;
  return acl_builder::GetWellKnownPrincipalId(index, *sid);
}

oru::result_t Security::GetCurrentThreadEffectiveSecurityContext(ISecurityContext** context) {
  return oru::CallAtBoundary(tracer(), kCurrentThreadContext, [&] {
    win32::UserToken token;
    oru::result_t rc = token.OpenCurrentThreadToken();
    if (rc == oru::eNotFound) {
      win32::HANDLE process_token = nullptr;
      if (!win32::OpenProcessToken(win32::GetCurrentProcess(),
                                   win32::TOKEN_DUPLICATE | win32::TOKEN_IMPERSONATE | win32::TOKEN_QUERY,
                                   &process_token)) {
        FailWithLastError(kCurrentThreadLines[0]);
      }
      token.Attach(process_token);
      rc = oru::sOk;
    }
    if (rc < 0) Fail(kCurrentThreadLines[0], rc);
    HandOut(token, context, kCurrentThreadLines[1]);
    return oru::sOk;
  });
}

oru::result_t Security::GetSessionSecurityContext(uint32_t session, ISecurityContext** context) {
  return oru::CallAtBoundary(tracer(), kSessionContext, [&] {
    win32::UserToken token;
    win32::HANDLE user_token = nullptr;
    if (!win32::WTSQueryUserToken(session, &user_token)) FailWithLastError(kSessionLines[0]);
    token.Attach(user_token);
    HandOut(token, context, kSessionLines[1]);
    return oru::sOk;
  });
}

oru::result_t Security::GetProcessSecurityContext(uint32_t pid, ISecurityContext** context) {
  return oru::CallAtBoundary(tracer(), kProcessContext, [&] {
    win32::UserToken token;
    const oru::result_t rc = security::OpenProcessTokenByPid(pid, token);
    if (rc < 0) Fail(kProcessLines[0], rc);
    HandOut(token, context, kProcessLines[1]);
    return oru::sOk;
  });
}

oru::result_t Security::LogonUserA(const Account& account, const char16_t* password, bool load_profile,
                                   ISecurityContext** context) {
  return Logon(account, password, load_profile, 0, context);
}

oru::result_t Security::LogonUserA(const Account& account, const char16_t* password, ISecurityContext** context) {
  return Logon(account, password, true, 1, context);
}

oru::result_t Security::Logon(const Account& account, const char16_t* password, bool load_profile, uint32_t form,
                              ISecurityContext** context) {
  const uint32_t* lines = form == 0 ? kLogonWithChoiceLines : kLogonLines;
  return oru::CallAtBoundary(tracer(), kLogonContext, [&] {
    if (account.user.empty()) Fail(lines[0], oru::eInvalidArgument);
    win32::UserToken token;
    {
      // The logon runs in the process identity; the caller's impersonation
      // comes back when the scope ends.
      win32::ScopedRevertToSelf revert;
      win32::HANDLE logged_on = nullptr;
      const char16_t* domain = account.domain.empty() ? u"" : account.domain.c_str();
      if (!win32::LogonUserW(account.user.c_str(), domain, password, win32::LOGON32_LOGON_INTERACTIVE,
                             win32::LOGON32_PROVIDER_DEFAULT, &logged_on)) {
        FailWithLastError(lines[0]);
      }
      token.Attach(logged_on);
      if (load_profile) {
        oru::string16_t user = account.user;
        win32::PROFILEINFOW profile{};
        profile.dwSize = sizeof(win32::PROFILEINFOW);
        profile.dwFlags = 0;
        profile.lpUserName = user.data();
        if (!win32::LoadUserProfileW(token.token(), &profile)) FailWithLastError(lines[0]);
        token.SetProfile(profile.hProfile);
      }
    }
    HandOut(token, context, lines[1]);
    return oru::sOk;
  });
}

// --- SysInfo ---

oru::result_t SysInfo::GetInfo(SysInfoRecord* record) {
  if (record == nullptr) return oru::eInvalidArgument;
  AdditionalInfo::OsProductInfo info{};
  const oru::result_t rc = AdditionalInfo::LoadCachedProductInfo(&info);
  if (rc < 0) return rc;
  *record = SysInfoRecord{info.platform,           info.major_version,          info.minor_version,
                          info.build_number,       info.service_pack_major,    info.update_build_revision,
                          info.processor_architecture, info.server,            info.windows_product_type};
  return oru::sOk;
}

// --- creators ---

oru::result_t CreateSecurityObject(oru::IServiceLocator* locator, oru::iid_t iid, void** out) {
  return Create<Security>(locator, iid, out);
}

oru::result_t CreateSysInfoObject(oru::IServiceLocator* locator, oru::iid_t iid, void** out) {
  return Create<SysInfo>(locator, iid, out);
}

}  // namespace halcor_common::oru_facade
