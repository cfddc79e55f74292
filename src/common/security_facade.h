// The security and system-information facade the module offers other
// components: security contexts (the token of the calling thread, of a user
// session, of a process, or of a logon) with which a caller reads the user
// SID, tests group membership, impersonates and reverts; and a few cached
// facts about the running Windows.
//
// No caller is checked: whoever holds the host's locator may impersonate any
// session or process. Never offer these classes or ISecurity to
// user-interface processes over the remote channel.
//
// Threading: reference counts are atomic; the objects keep no other state
// that changes, so any thread may call them. Impersonate and Revert act on
// the calling thread. Passwords are handed to the logon only, never traced
// or kept.
#pragma once

#include <cstdint>

#include "platform_utils/user_token.h"
#include "runtime/basic_string.h"
#include "runtime/interface_helpers.h"
#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

namespace halcor_common::oru_facade {

inline constexpr oru::clsid_t kSecurityClassId = 0x61E1AFD0;
inline constexpr oru::clsid_t kSysInfoClassId = 0x33F2EECD;

// A SID as its bytes.
using Sid = oru::vector_t<uint8_t>;

struct Account {
  oru::string16_t user;
  oru::string16_t domain;  // empty: the local computer
};

// The nine values of ISysInfo::GetInfo, in this order.
struct SysInfoRecord {
  uint32_t platform;                // always 0
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t service_pack_major;
  uint32_t update_build_revision;
  uint32_t processor_architecture;  // 0 x86, 1 x64, 2 Itanium, 3 Arm, 7 any other
  uint32_t server;                  // 1 when not a workstation
  uint32_t product_type;            // GetProductInfo's edition, 0 when it fails
};
static_assert(sizeof(SysInfoRecord) == 9 * sizeof(uint32_t));

struct ISecurityContext : oru::IObject {
  static constexpr oru::iid_t iid = 0x62BCF120;

  // The token's user SID: 0; 0x8000006A without a token; the mapped Win32
  // error of a failed query.
  virtual oru::result_t GetUserSid(Sid* sid) = 0;  // slot 3
  // 0 when the SID is the token's user or one of its enabled groups that
  // are not deny-only, 1 otherwise; 0x80000046 for an empty or invalid SID;
  // 0x8000006A without a token.
  virtual oru::result_t IsMember(const Sid& sid) = 0;  // slot 4
  // The calling thread impersonates the token: 0 or the mapped Win32 error.
  virtual oru::result_t Impersonate() = 0;  // slot 5
  // The calling thread reverts to the process identity.
  virtual oru::result_t Revert() = 0;  // slot 6

 protected:
  ~ISecurityContext() = default;
};

struct ISecurity : oru::IObject {
  static constexpr oru::iid_t iid = 0x25121127;

  // 0 when equal, 1 otherwise (also when either is not a valid SID).
  virtual oru::result_t CompareSids(const Sid& a, const Sid& b) = 0;  // slot 3
  // 0 the computer's Administrator, 1 its Guest, 2 Everyone, 3
  // Administrators, 4 Users, 5 Guests, 6 LocalSystem, 7 LocalService, 8
  // NetworkService; above 8: 0x80000046.
  virtual oru::result_t GetWellKnownSid(uint32_t index, Sid* sid) = 0;  // slot 4
  virtual oru::result_t GetCurrentThreadEffectiveSecurityContext(ISecurityContext** context) = 0;  // slot 5
  virtual oru::result_t GetSessionSecurityContext(uint32_t session, ISecurityContext** context) = 0;  // slot 6
  virtual oru::result_t GetProcessSecurityContext(uint32_t pid, ISecurityContext** context) = 0;  // slot 7
  // An interactive logon of the account; its profile loaded when asked.
  virtual oru::result_t LogonUserA(const Account& account, const char16_t* password, bool load_profile,
                                   ISecurityContext** context) = 0;  // slot 8
  // The same, loading the profile.
  virtual oru::result_t LogonUserA(const Account& account, const char16_t* password,
                                   ISecurityContext** context) = 0;  // slot 9

 protected:
  ~ISecurity() = default;
};

struct ISysInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4616AA1;

  // The record from the process-wide cache of system values.
  virtual oru::result_t GetInfo(SysInfoRecord* record) = 0;  // slot 3

 protected:
  ~ISysInfo() = default;
};

// A token, and the profile loaded for it, owned from creation to the last
// Release, which unloads the profile and then closes the token.
class SecurityContext : public oru::ObjectImpl<ISecurityContext> {
 public:
  explicit SecurityContext(win32::UserToken token) noexcept : m_token(std::move(token)) {}

  oru::result_t GetUserSid(Sid* sid) override;
  oru::result_t IsMember(const Sid& sid) override;
  oru::result_t Impersonate() override;
  oru::result_t Revert() override;

 private:
  ~SecurityContext() override = default;

  win32::UserToken m_token;
};

class Security : public oru::LocatorObjectImpl<ISecurity> {
 public:
  // Takes the locator's tracer (throws oru::GetInterfaceException without).
  explicit Security(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t CompareSids(const Sid& a, const Sid& b) override;
  oru::result_t GetWellKnownSid(uint32_t index, Sid* sid) override;
  oru::result_t GetCurrentThreadEffectiveSecurityContext(ISecurityContext** context) override;
  oru::result_t GetSessionSecurityContext(uint32_t session, ISecurityContext** context) override;
  oru::result_t GetProcessSecurityContext(uint32_t pid, ISecurityContext** context) override;
  oru::result_t LogonUserA(const Account& account, const char16_t* password, bool load_profile,
                           ISecurityContext** context) override;
  oru::result_t LogonUserA(const Account& account, const char16_t* password, ISecurityContext** context) override;

 private:
  oru::result_t Logon(const Account& account, const char16_t* password, bool load_profile, uint32_t line,
                      ISecurityContext** context);
};

class SysInfo : public oru::LocatorObjectImpl<ISysInfo> {
 public:
  explicit SysInfo(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t GetInfo(SysInfoRecord* record) override;
};

// The creators of the two classes: a new object from the locator's
// allocator asked for `iid` into *out, the caller holding the only
// reference. The locator's code when it lacks the allocator or tracer;
// 0x80000001 for an interface the class does not answer.
oru::result_t CreateSecurityObject(oru::IServiceLocator* locator, oru::iid_t iid, void** out);
oru::result_t CreateSysInfoObject(oru::IServiceLocator* locator, oru::iid_t iid, void** out);

}  // namespace halcor_common::oru_facade
