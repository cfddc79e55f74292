// The portal agent: the component outside the module that holds the product's
// registration in the user's portal account and its connection to the
// portal. Logics reach it through the service locator by interface id on
// each use. Its events go to sinks subscribed through one subscription
// interface per events interface (slot 3 Subscribe, slot 4 Unsubscribe).
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace hbx {

// Connection status values; no caller tests others.
inline constexpr uint32_t kStatusNotRegistered = 0;
inline constexpr uint32_t kStatusNotConnected = 3;
inline constexpr uint32_t kStatusConnected = 4;

// Anonymous state values.
inline constexpr uint32_t kAnonymousRegistration = 0;
inline constexpr uint32_t kBoundToAccount = 1;

struct IHbxClient : oru::IObject {
  static constexpr oru::iid_t iid = 0x6A96C307;

  virtual oru::result_t GetConnectionStatus(uint32_t* status) = 0;                  // slot 3
  virtual oru::result_t QueryAccount(uint32_t* first, uint32_t* second) = 0;        // slot 4
  virtual oru::result_t GetHbxOwnerId(oru::string16_t* owner_id) = 0;               // slot 5
  virtual oru::result_t GetUserId(oru::string8_t* user_id) = 0;                     // slot 6
  virtual oru::result_t Refresh() = 0;                                              // slot 7
  virtual oru::result_t Reserved8() = 0;                                            // slot 8
  virtual oru::result_t GetAnonymousState(uint32_t* state) = 0;                     // slot 9
  virtual oru::result_t Reserved10() = 0;                                           // slot 10
  virtual oru::result_t Reserved11() = 0;                                           // slot 11
  virtual oru::result_t Reserved12() = 0;                                           // slot 12
  virtual oru::result_t Reserved13() = 0;                                           // slot 13
  virtual oru::result_t Reserved14() = 0;                                           // slot 14
  // Start a registration; the outcome arrives as status 4 or as a
  // registration failure.
  virtual oru::result_t RegisterByToken(const oru::string16_t& user_name, const oru::string8_t& token) = 0;  // 15
  virtual oru::result_t RegisterByOneTimePassword(const oru::string16_t& user_name, const oru::string8_t& user_id,
                                                  const oru::string8_t& password) = 0;  // slot 16
  virtual oru::result_t Reserved17() = 0;                                               // slot 17
  virtual oru::result_t Reserved18() = 0;                                               // slot 18
  virtual oru::result_t Reserved19() = 0;                                               // slot 19
  // Starts the removal; the outcome arrives as status 0.
  virtual oru::result_t Unregister() = 0;  // slot 20
  virtual oru::result_t Reserved21() = 0;  // slot 21
  virtual oru::result_t Reserved22() = 0;  // slot 22
  // Abandons a connection or registration in progress.
  virtual oru::result_t CancelConnection() = 0;  // slot 23
  virtual oru::result_t Reserved24() = 0;        // slot 24
  virtual oru::result_t Reserved25() = 0;        // slot 25
  virtual oru::result_t Reserved26() = 0;        // slot 26
  // Called once by whoever obtained the interface; must succeed.
  virtual oru::result_t Initialize() = 0;  // slot 27

 protected:
  ~IHbxClient() = default;
};

struct IHbxControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x6813CE54;

  virtual oru::result_t Resume() = 0;  // slot 3
  virtual oru::result_t Pause() = 0;   // slot 4

 protected:
  ~IHbxControl() = default;
};

struct IHbxClientInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xCC2552BB;

  virtual oru::result_t GetConnectionStatus(uint32_t* status) = 0;  // slot 3
  virtual oru::result_t QueryAccount(uint32_t* first, uint32_t* second) = 0;  // slot 4
  virtual oru::result_t GetHbxOwnerId(oru::string16_t* owner_id) = 0;         // slot 5
  // The portal user id as GUID text (braces allowed).
  virtual oru::result_t GetUserId(oru::string8_t* user_id) = 0;  // slot 6

 protected:
  ~IHbxClientInfoProvider() = default;
};

// --- events ---

struct IHbxConnectionStatusEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x069C379E;
  virtual oru::result_t OnConnectionStatusChanged(const uint32_t& status) = 0;  // slot 3
 protected:
  ~IHbxConnectionStatusEvents() = default;
};
using IHbxConnectionStatusEventSubscription = product_platform::ISinkSubscription<0x97C5A15B>;

struct IHbxAccountEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x90DDB288;
  virtual oru::result_t OnAccountNotification3() = 0;              // slot 3
  virtual oru::result_t OnAccountNotification4() = 0;              // slot 4
  virtual oru::result_t OnRegistrationFailed(int32_t code) = 0;    // slot 5
 protected:
  ~IHbxAccountEvents() = default;
};
using IHbxAccountEventSubscription = product_platform::ISinkSubscription<0xBAA127B0>;

struct IHbxInfrastructureEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xC8BFFA30;
  virtual oru::result_t OnHbxInfrastructureUnavailable() = 0;  // slot 3
 protected:
  ~IHbxInfrastructureEvents() = default;
};
using IHbxInfrastructureEventSubscription = product_platform::ISinkSubscription<0xB850C723>;

struct IHbxOwnerIdEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xC9626655;
  virtual oru::result_t OnOwnerIdChanged(const oru::string16_t& owner_id) = 0;  // slot 3
 protected:
  ~IHbxOwnerIdEvents() = default;
};
using IHbxOwnerIdEventSubscription = product_platform::ISinkSubscription<0x6638AF12>;

struct IHbxConnectionErrorEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xB230D3D6;
  virtual oru::result_t OnConnectionError(int32_t code) = 0;  // slot 3
 protected:
  ~IHbxConnectionErrorEvents() = default;
};
using IHbxConnectionErrorEventSubscription = product_platform::ISinkSubscription<0x90AACBBE>;

// --- the agent's task settings ---

inline constexpr const char16_t kAgentTaskName[] = u"HBX-agent";

namespace facade {

// The agent's settings record as its task gets it; the product completes it
// in place.
struct TrqFacadeParameters {
  uint32_t applicationId = 0;
  uint32_t productType = 0;
  oru::string16_t dataFile;
  oru::string16_t identityServiceUrl;
  oru::string16_t disUrl;
  oru::string16_t deviceInventoryUrl;
  oru::string16_t portalUrl;
  oru::string8_t locale;
  oru::string8_t identityRealm;
  oru::string8_t webPortalRealm;
  bool registerWithOtherProductsCredentials = false;
  oru::string16_t captchaServiceUrl;
  bool agentFlag = false;
};
ORU_SER_OBJECT(TrqFacadeParameters, 0xBC1AB8BF);

}  // namespace facade

}  // namespace hbx
