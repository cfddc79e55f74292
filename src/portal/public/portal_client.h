// What the portal client offers the rest of the product: the agent's
// queries, the service id, other products' stored logins, the account login
// in the product settings, the portal status, the device description and the
// automatic-registration toasts.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace hbx {

// The agent's queries, forwarded to its same-numbered slots; 0x8000006A
// once the business logic is stopping.
struct IHbxAgentFacade : oru::IObject {
  static constexpr oru::iid_t iid = 0x750481EA;

  virtual oru::result_t GetConnectionStatus(uint32_t* status) = 0;            // slot 3
  virtual oru::result_t QueryAccount(uint32_t* first, uint32_t* second) = 0;  // slot 4
  virtual oru::result_t GetHbxOwnerId(oru::string16_t* owner_id) = 0;         // slot 5
  virtual oru::result_t GetUserId(oru::string8_t* user_id) = 0;               // slot 6
  virtual oru::result_t Refresh() = 0;                                        // slot 7
  virtual oru::result_t Reserved8() = 0;                                      // slot 8
  virtual oru::result_t Reserved9() = 0;                                      // slot 9

 protected:
  ~IHbxAgentFacade() = default;
};

struct IHbxServiceIdProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xB6D76B21;

  // The agent's product-type code of this product, in decimal digits.
  virtual oru::result_t GetServiceId(oru::string16_t* id) = 0;  // slot 3

 protected:
  ~IHbxServiceIdProvider() = default;
};

using CredentialPair = std::pair<oru::string16_t, oru::string8_t>;
using CredentialPairList = oru::types::vector_t<CredentialPair>;

struct IHbxOtherProductCredentials : oru::IObject {
  static constexpr oru::iid_t iid = 0x64A8FAB8;

  // Appends the logins the maker's other products left, in store order.
  virtual oru::result_t GetOtherProductCredentials(CredentialPairList* credentials) = 0;  // slot 3

 protected:
  ~IHbxOtherProductCredentials() = default;
};

// The account login kept in the product settings.
struct IMyAccountInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x072E8123;

  virtual oru::result_t GetMyAccountLogin(oru::string16_t* login) = 0;         // slot 3
  virtual oru::result_t SetMyAccountLogin(const oru::string16_t& login) = 0;   // slot 4
  // 1 when a login was already there (kept).
  virtual oru::result_t SetMyAccountLoginIfEmpty(const oru::string16_t& login) = 0;  // slot 5

 protected:
  ~IMyAccountInfoProvider() = default;
};

// --- portal status ---

// 0 not registered, feature off; 1 not registered, feature on; 2 registered.
inline constexpr uint32_t kPortalStatusOff = 0;
inline constexpr uint32_t kPortalStatusOffered = 1;
inline constexpr uint32_t kPortalStatusRegistered = 2;

struct IHbxStatus : oru::IObject {
  static constexpr oru::iid_t iid = 0xBD613266;

  virtual oru::result_t GetHbxStatus(uint32_t* status) = 0;  // slot 3

 protected:
  ~IHbxStatus() = default;
};

struct IHbxStatusEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1F7BA8F8;

  virtual oru::result_t OnHbxStatusChanged(const uint32_t& status) = 0;  // slot 3

 protected:
  ~IHbxStatusEvents() = default;
};
// Unsubscribe answers 0x8000004C for a sink that is not subscribed.
using IHbxStatusEventSubscription = product_platform::ISinkSubscription<0xCF188F03>;

// --- device information ---

namespace facade {

struct DeviceInfo {
  oru::string8_t hardwareId;
  oru::string16_t deviceName;
  uint32_t deviceType = 1;
  uint32_t osType = 0;  // 1 a Windows workstation, 6 any other product type
  oru::string8_t osName;
  oru::string8_t text1;  // left to the record's users
  oru::string8_t text2;
  oru::string8_t ppcsId;
};

struct IDeviceInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xF6AC6B63;

  // Computed once, then the kept record.
  virtual oru::result_t GetDeviceInfo(DeviceInfo* info) = 0;  // slot 3

 protected:
  ~IDeviceInfoProvider() = default;
};

}  // namespace facade

struct IHbxDeviceTypeSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xC3335057;

  // For records computed later.
  virtual oru::result_t SetDeviceType(uint32_t type) = 0;  // slot 3

 protected:
  ~IHbxDeviceTypeSettings() = default;
};

// --- automatic-registration toasts ---

inline constexpr uint32_t kConnectionFailedNotification = 0x3006B;
inline constexpr uint32_t kAutoRegisteredNotification = 0x40069;
inline constexpr const char kConnectionFailureToastTag[] = "HbxConnectionFailureToastTag";
inline constexpr const char kAutoRegisterToastTag[] = "HbxAutoRegisterToastTag";
// The agent's failure result the connection-failure report flags.
inline constexpr int32_t kAgentConnectFailure = static_cast<int32_t>(0xA2CE0004);

struct IHbxAutomaticRegistrationNotifications : oru::IObject {
  static constexpr oru::iid_t iid = 0x04A649CE;

  virtual oru::result_t NotifyConnectionFailed(int32_t result) = 0;                        // slot 3
  virtual oru::result_t NotifyConnectedUsingOtherProduct(const oru::string16_t& login) = 0;  // slot 4
  virtual oru::result_t WithdrawAutoRegisterToast() = 0;                                   // slot 5

 protected:
  ~IHbxAutomaticRegistrationNotifications() = default;
};

// The connection-failure toast's parameters.
struct ConnectionFailedParams {
  int32_t result = 0;
};
ORU_SER_OBJECT(ConnectionFailedParams, 0x324E2EAC);

// The other-product registration toast's parameters.
struct AutoRegisteredParams {
  oru::string16_t login;
};
ORU_SER_OBJECT(AutoRegisteredParams, 0x62305D79);

// The product event reports of the two toasts.
struct ConnectionFailedReport {
  uint32_t eventCode = 2402;
  uint32_t kind = 3;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint64_t time = 0;  // UTC file time
  uint32_t agentConnectFailure = 0;  // 1 for 0xA2CE0004
  uint32_t reserved3 = 0;
};
ORU_SER_OBJECT(ConnectionFailedReport, 0xA86B663B);

struct ConnectedUsingOtherProductReport {
  uint32_t eventCode = 2401;
  uint32_t kind = 4;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint64_t time = 0;  // UTC file time
  oru::string16_t login;
};
ORU_SER_OBJECT(ConnectedUsingOtherProductReport, 0x76C01650);

}  // namespace hbx
