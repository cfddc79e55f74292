// The product's automatic registration in the portal account: the books kept
// of the paths (credentials an installer left, another product's account),
// the installer's credentials, their registration, the registration with
// another product's account, and the outside interproduct credentials
// service those use.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"
#include "vpn/public/hbx_connection_events.h"

namespace hbx {

// Path states: idle, waiting for the installer's credentials to be used, in
// process at the agent.
inline constexpr uint32_t kAutoRegistrationIdle = 0;
inline constexpr uint32_t kAutoRegistrationWaiting = 1;
inline constexpr uint32_t kAutoRegistrationInProcess = 2;

inline constexpr const char kPreinstalledRegistrationName[] = "HbxPreinstalledCredentialsRegistration";
inline constexpr const char kOtherProductRegistrationName[] = "HbxVantOtherProductRegistration";
// The portal agreement.
inline constexpr const char kPortalAgreementId[] = "MyMorvane";

struct IHbxAutomaticRegistration : oru::IObject {
  static constexpr oru::iid_t iid = 0x7C68F637;

  // 0x80000067 while another name is in state 2 (the table unchanged).
  virtual oru::result_t SetState(const char* name, uint32_t length, uint32_t state) = 0;  // slot 3
  // 0x8000004C for a name without entry (`state` untouched).
  virtual oru::result_t GetState(const char* name, uint32_t length, uint32_t* state) = 0;  // slot 4

 protected:
  ~IHbxAutomaticRegistration() = default;
};

struct IHbxAutomaticRegistrationStatus : oru::IObject {
  static constexpr oru::iid_t iid = 0x748A7679;

  // 1 when every entry is 0 (an empty table too), else 0.
  virtual oru::result_t IsIdle() = 0;  // slot 3

 protected:
  ~IHbxAutomaticRegistrationStatus() = default;
};

// --- the installer's credentials ---

struct IHbxPreinstalledUserCredentials : oru::IObject {
  static constexpr oru::iid_t iid = 0xBE8B5457;

  virtual oru::result_t GetPreinstalledUserId(oru::string8_t* user_id) = 0;            // slot 3
  virtual oru::result_t GetOneTimeRegistrationSharedSecret(oru::string8_t* secret) = 0;  // slot 4
  virtual oru::result_t Clear() = 0;                                                   // slot 5

 protected:
  ~IHbxPreinstalledUserCredentials() = default;
};

struct IHbxPreinstalledCredentialsRegistration : oru::IObject {
  static constexpr oru::iid_t iid = 0x88684D21;

  virtual oru::result_t Register() = 0;  // slot 3
  virtual oru::result_t Decline() = 0;   // slot 4
  // 0 when a registration or an agreement acceptance waits for the user, 1
  // when not.
  virtual oru::result_t IsPending() = 0;  // slot 5
  // 0 with the account, 1 when there is none.
  virtual oru::result_t GetAccountName(oru::string16_t* account) = 0;  // slot 6

 protected:
  ~IHbxPreinstalledCredentialsRegistration() = default;
};

// --- another product's account ---

// One connection record of another product of the maker. The credential
// strings are the service's: this product hands them back unread.
struct OtherProductConnectionParameters {
  uint32_t serviceId = 0;  // the other product's agent product-type code
  uint32_t serviceData = 0;
  oru::string16_t accountId;
  oru::string8_t credentials1;
  oru::string8_t credentials2;
  oru::types::optional_t<oru::string8_t> credentials3;
  oru::types::optional_t<oru::string8_t> credentials4;
};
ORU_SER_OBJECT(OtherProductConnectionParameters, 0x7E3F2C51);

using OtherProductConnectionParametersList = oru::types::vector_t<OtherProductConnectionParameters>;

// The interproduct credentials service, outside the module.
struct IInterproductCredentialsService : oru::IObject {
  static constexpr oru::iid_t iid = 0x1F394D6A;

  virtual oru::result_t GetConnectionParameters(OtherProductConnectionParametersList* parameters) = 0;  // slot 3
  // Starts the registration with those parameters; the outcome arrives as
  // the agent's events.
  virtual oru::result_t ConnectWith(const OtherProductConnectionParameters& parameters) = 0;  // slot 4

 protected:
  ~IInterproductCredentialsService() = default;
};

// The accounts never offered again, as hashes of their ids.
struct UsedAutoRegistrationCredentials {
  uint64_t userAccountHash = 0;
};
ORU_SER_OBJECT(UsedAutoRegistrationCredentials, 0xBAAA49B7);

struct UsedAutoRegistrationCredentialsList {
  oru::types::vector_t<UsedAutoRegistrationCredentials> usedCredentials;
};
ORU_SER_OBJECT(UsedAutoRegistrationCredentialsList, 0x644899BB);

// 64-bit FNV-1a over the id's 16-bit units, low byte first, no terminator.
constexpr uint64_t AccountHash(const char16_t* text, uint32_t length) noexcept {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < length; ++i) {
    const auto unit = static_cast<uint16_t>(text[i]);
    hash = (hash ^ (unit & 0xFFu)) * 0x100000001b3ull;
    hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
  }
  return hash;
}

struct IHbxOtherProductRegistration : oru::IObject {
  static constexpr oru::iid_t iid = 0x81B867F1;

  virtual oru::result_t RegisterWithAccount(const oru::string16_t& account) = 0;  // slot 3
  // 0 when added to the used accounts, 1 when it was there, else the failure
  // of a write that did not take it.
  virtual oru::result_t DeclineAccount(const oru::string16_t& account) = 0;  // slot 4
  // 0 with the candidate's account, or 1 after starting a search.
  virtual oru::result_t GetCompatibleAccount(oru::string16_t* account) = 0;  // slot 5

 protected:
  ~IHbxOtherProductRegistration() = default;
};

// What subscribers of IHbxOtherProductRegistrationEventsSubscription
// implement (the user interface); no id is asked for.
struct IHbxOtherProductRegistrationEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t OnCompatibleProductFound(const oru::string16_t& account) = 0;  // slot 3

 protected:
  ~IHbxOtherProductRegistrationEvents() = default;
};
using IHbxOtherProductRegistrationEventsSubscription = product_platform::ISinkSubscription<0xD0CA0C80>;

// The VPN client's portal-connected notification, told when the product
// joined an account.
using IVpnPortalConnectedNotification = ::vpn::IHbxConnectionEvents;

}  // namespace hbx
