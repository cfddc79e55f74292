// The two sides of this product's link with the installed base product: the
// facade this product registers with the base product (VantFacade), the base
// product's own facade and user-interface control as this product calls
// them, the VPN client logic's served interfaces around that link, and the
// important-activity payload the base product sends. Declared in slot order
// with their ids.
#pragma once

#include <cstdint>

#include "core/public/service_manager.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "vpn/public/hbx_connection_events.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {

// The facade sync event's waits and the connection loop's pace.
inline constexpr uint32_t kFacadeWaitMs = 60000;
// Navigate waits this long for a started base product's facade; under the
// application verifier or full page-heap the longer time.
inline constexpr uint32_t kDruWaitMs = 90000;
inline constexpr uint32_t kDruWaitVerifierMs = 270000;

inline constexpr uint32_t kFacadeVersion = 1;
inline constexpr uint32_t kDruNotifyHbxConnected = 0;
inline constexpr uint32_t kDruNotifyResetNotifications = 1;
// OnCompoundEvent's important-activity event.
inline constexpr uint32_t kImportantActivityEventId = 3;
// OnEvent's events.
inline constexpr uint32_t kFacadeEventIntegration = 0;
inline constexpr uint32_t kFacadeEventFilteringParams = 2;

inline constexpr uint64_t kAnyUiSession = 0xFFFFFFFFFFFFFFFEull;
inline constexpr uint64_t kInvalidUiSession = 0xFFFFFFFFFFFFFFFFull;

inline constexpr oru::types::serid_t kImportantActivityPayloadSerId = 0x401641AE;

struct ImportantActivityPayload {
  uint64_t uiSession = kAnyUiSession;
  bool hasActivity = false;
};
ORU_SER_OBJECT(ImportantActivityPayload, kImportantActivityPayloadSerId);

inline constexpr oru::SerFieldDescriptor kImportantActivityPayloadFields[] = {
    oru::SerField(oru::ser_type::kUInt64, "uiSession", 0, ORU_SER_OFFSET_SIZE(ImportantActivityPayload, uiSession)),
    oru::SerField(oru::ser_type::kBool, "hasActivity", 0, ORU_SER_OFFSET_SIZE(ImportantActivityPayload, hasActivity)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kImportantActivityPayloadDescriptor{
    kImportantActivityPayloadSerId, "ImportantActivityPayload",
    static_cast<uint32_t>(sizeof(ImportantActivityPayload)), kImportantActivityPayloadFields,
    &oru::SerObjDescriptorImpl<ImportantActivityPayload>::kOperations};
inline constinit const oru::SerObjDescriptor* const ImportantActivityPayload_SerObjTraits::descriptor =
    &kImportantActivityPayloadDescriptor;

// What the base product reaches of this product, under two ids.
template <oru::iid_t Iid>
struct IVantFacadeOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

  // Each out object with one reference for the caller.
  virtual oru::result_t GetController(oru::IObject** controller) = 0;              // slot 3
  virtual oru::result_t GetCapabilityInfo(oru::IObject** capability) = 0;          // slot 4
  virtual oru::result_t GetUiControlFacade(oru::IObject** control) = 0;            // slot 5
  virtual oru::result_t OnEvent(uint32_t event_id) = 0;                            // slot 6
  virtual oru::result_t OnDisconnect() = 0;                                        // slot 7
  // `payload` may be null.
  virtual oru::result_t OnCompoundEvent(uint32_t event_id, const oru::anydescrptr_holder_t<>* payload) = 0;  // slot 8

 protected:
  ~IVantFacadeOf() = default;
};
using IVantFacade = IVantFacadeOf<0x416FA00F>;
using IVantFacadeAlias = IVantFacadeOf<0x8A2BCC3C>;

// The base product's user-interface control.
struct IDruControl : oru::IObject {
  virtual oru::result_t Navigate(uint32_t control_id) = 0;  // slot 3

 protected:
  ~IDruControl() = default;
};

// The base product's facade, asked of its remote service locator.
struct IDruFacade : oru::IObject {
  static constexpr oru::iid_t iid = 0x7A96CCF1;

  // `session` gets one reference for the caller.
  virtual oru::result_t RegisterFacade(IVantFacade* facade, uint32_t version, uint32_t* cookie,
                                       oru::IObject** session) = 0;            // slot 3
  virtual oru::result_t GetUiControl(IDruControl** control) = 0;             // slot 4
  virtual oru::result_t Notify(uint32_t event) = 0;                          // slot 5

 protected:
  ~IDruFacade() = default;
};

// --- served by the VPN client logic ---

struct IDruConnectionReset : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D025290;
  virtual oru::result_t ResetDruConnection() = 0;  // slot 3

 protected:
  ~IDruConnectionReset() = default;
};

// Opens a control of the base product's user interface, starting the base
// product and waiting for its facade when needed.
struct IDruUiControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xD57A9D2F;
  virtual oru::result_t Navigate(uint32_t control_id) = 0;  // slot 3

 protected:
  ~IDruUiControl() = default;
};

struct INotificationsReset : oru::IObject {
  static constexpr oru::iid_t iid = 0xA72D4986;
  virtual oru::result_t ResetAllNotifications() = 0;  // slot 3

 protected:
  ~INotificationsReset() = default;
};

struct IDruFacadeEvents : oru::IObject {
  virtual void OnDruFacadeConnected() = 0;     // slot 3
  virtual void OnDruFacadeDisconnected() = 0;  // slot 4

 protected:
  ~IDruFacadeEvents() = default;
};

struct IDruFacadeEventsSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x08602F81;
  virtual oru::result_t Subscribe(IDruFacadeEvents* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(IDruFacadeEvents* sink) = 0;  // slot 4

 protected:
  ~IDruFacadeEventsSubscription() = default;
};

struct IVpnClientSettingsSource : oru::IObject {
  static constexpr oru::iid_t iid = 0xF0176A00;
  virtual oru::result_t GetSettings(VpnClientSettings* settings) = 0;  // slot 3

 protected:
  ~IVpnClientSettingsSource() = default;
};

// What the host's service manager hands the stored record to.
using IVpnClientServiceSettings = IServiceSettings<0x0D3912AB, VpnClientSettings>;

}  // namespace vpn
