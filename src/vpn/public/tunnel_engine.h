// What this system hands the host's tunnel engine ("VpnClientImpl") and
// relies on from it: the engine task's settings, the client interface that
// makes connections, the connection object, and the callback through which
// the engine reports.
//
// The engine reports from its own threads, or synchronously from inside
// StartConnecting and Disconnect. After a successful Disconnect it reports
// Disconnected.
#pragma once

#include <cstdint>

#include "core/public/vpn_connection.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "vpn/public/vpn_regions.h"

namespace vpn {

// The host's task name of the tunnel engine.
inline constexpr const char16_t* kVpnClientImplTaskName = u"VpnClientImpl";

inline constexpr oru::types::serid_t kVpnClientTaskSettingsSerId = 0x783AD6CD;

// The engine task's settings as this system fills them when the host makes
// the task.
struct VpnClientTaskSettings {
  oru::string8_t discoveryUrl;
  uint8_t vpnId[16] = {};  // the installation id, bytes in text order
  uint32_t field = 0;      // set to 1
};
ORU_SER_OBJECT(VpnClientTaskSettings, kVpnClientTaskSettingsSerId);

inline constexpr oru::SerFieldDescriptor kVpnClientTaskSettingsFields[] = {
    oru::SerField(oru::ser_type::kString8, "discoveryUrl", 0, ORU_SER_OFFSET_SIZE(VpnClientTaskSettings, discoveryUrl)),
    oru::SerField(oru::ser_type::kUInt8, "vpnId", oru::ser_flags::kArray,
                  ORU_SER_OFFSET_SIZE(VpnClientTaskSettings, vpnId)),
    oru::SerField(oru::ser_type::kUInt32, "field", 0, ORU_SER_OFFSET_SIZE(VpnClientTaskSettings, field)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kVpnClientTaskSettingsDescriptor{
    kVpnClientTaskSettingsSerId, "VpnClientTaskSettings", static_cast<uint32_t>(sizeof(VpnClientTaskSettings)),
    kVpnClientTaskSettingsFields, &oru::SerObjDescriptorImpl<VpnClientTaskSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const VpnClientTaskSettings_SerObjTraits::descriptor =
    &kVpnClientTaskSettingsDescriptor;

// The parameters of one engine connection. The engine's own defaults are
// what a fresh record holds; the connection logic sets every field.
struct VpnEngineParameters {
  oru::string8_t region;  // empty: optimal
  uint32_t actionCode = 0;
  uint32_t count = 5;
  uint32_t period = 10000;
  uint32_t timeLimit = 30000;  // ms
  oru::string8_t localeTag;
  oru::string8_t localePart;
  bool engineOption = false;
  bool trafficLeakPrevention = false;
};

// Implemented by the connection logic, handed with every connection.
struct IVpnClientCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xE6022339;

  // `state` 0, 2, 3 or 4; `message` may be empty.
  virtual oru::result_t OnConnectionStateChanged(VpnConnectionState state, VpnStateReason reason,
                                                 const oru::string8_t& message) = 0;               // slot 3
  virtual oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt& attempt) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;                                                       // slot 5

 protected:
  ~IVpnClientCallback() = default;
};

// One engine connection. Its id is this system's own.
struct IVpnEngineConnection : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D1FDECE;

  // 0, 0x80000067 when already running, or the failure.
  virtual oru::result_t StartConnecting() = 0;                          // slot 3
  // Fills the engine's part of the record.
  virtual oru::result_t GetConnectionInfo(VpnConnectionInfo* info) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;                                 // slot 5
  // `reason` is what the engine reports with Disconnected.
  virtual oru::result_t Disconnect(VpnStateReason reason) = 0;           // slot 6

 protected:
  ~IVpnEngineConnection() = default;
};

inline constexpr oru::result_t kVpnAlreadyRunning = static_cast<oru::result_t>(0x80000067);

// The engine's client, one host component; also the VPN service the region
// logic asks for its regions.
struct IVpnClient : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D1FDECD;

  // Starts a regions request: on 0, *operation holds the request (one
  // reference for the caller) and exactly one of the callback's operations
  // follows, possibly before the call returns.
  virtual oru::result_t RequestRegions(IRegionsRequestCallback* callback,
                                       IVpnServiceOperation** operation) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;  // slot 7
  // On 0, *out holds a new connection with one reference for the caller.
  virtual oru::result_t CreateConnection(const VpnEngineParameters& parameters, IVpnClientCallback* callback,
                                         IVpnEngineConnection** out) = 0;  // slot 8

 protected:
  ~IVpnClient() = default;
};

using IRegionsService = IVpnClient;

}  // namespace vpn
