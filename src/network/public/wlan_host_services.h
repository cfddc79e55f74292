// The host's services behind the Wi-Fi judgement, in slot order: the
// wireless-connection monitor's events, the category Windows gives each
// adapter and its changes, the reachability of the cloud network (DNX) and
// its pings, and the cloud's reputation of a network with its callback and
// the operation it hands out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "network/public/network_environment_records.h"
#include "network/public/wlan_network.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

// An adapter GUID in the Windows layout, as the connection records hold it.
struct AdapterGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};
static_assert(sizeof(AdapterGuid) == 16);

inline AdapterGuid AdapterGuidOf(const WlanConnectionRecord& record) noexcept {
  AdapterGuid guid;
  guid.data1 = record.adapterData1;
  guid.data2 = record.adapterData2;
  guid.data3 = record.adapterData3;
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = record.adapterData4[i];
  return guid;
}

// --- the wireless-connection monitor ---

// One joined or left connection; the listing is IWlanConnections kind 2.
struct IWlanConnectionEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x685437F9;
  virtual oru::result_t OnConnectionChanged(WlanConnectionRecord record) = 0;  // slot 3

 protected:
  ~IWlanConnectionEvents() = default;
};
using IWlanConnectionEventsSubscription = product_platform::ISinkSubscription<0x34C630BF>;

}  // namespace network

namespace network_services {

// What the category events carry: the adapter, then the new category (1
// public, 2 private, 3 work) at byte 32.
struct NetworkCategoryPayload {
  network::AdapterGuid adapter;
  uint8_t reserved[16] = {};
  uint32_t category = 0;
};
static_assert(sizeof(NetworkCategoryPayload) == 36);
static_assert(offsetof(NetworkCategoryPayload, category) == 32);

struct INetworkCategoryProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x23A10E5A;
  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t GetNetworkCategoryByAdapterId(const network::AdapterGuid& adapter,
                                                      uint32_t& category) = 0;  // slot 4

 protected:
  ~INetworkCategoryProvider() = default;
};

struct INetworkCategoryEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xAC638BDD;
  virtual oru::result_t OnNetworkCategoryChanged(NetworkCategoryPayload payload) = 0;  // slot 3

 protected:
  ~INetworkCategoryEvents() = default;
};
// Subscribing may answer 0x80000042 where the system tells no changes.
using INetworkCategoryEventsSubscription = product_platform::ISinkSubscription<0x1564F779>;

}  // namespace network_services

namespace network {

// --- the cloud network's reachability ---

struct IDnxStatusEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3FAA4FFA;
  virtual oru::result_t OnAvailableStateChanged(bool available) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                              // slot 4
  virtual oru::result_t Reserved5() = 0;                              // slot 5

 protected:
  ~IDnxStatusEvents() = default;
};

struct IDnxStatusProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x45416D49;
  virtual oru::result_t Reserved3() = 0;                         // slot 3
  virtual oru::result_t Subscribe(IDnxStatusEvents* sink) = 0;    // slot 4
  virtual oru::result_t Unsubscribe(IDnxStatusEvents* sink) = 0;  // slot 5

 protected:
  ~IDnxStatusProvider() = default;
};

struct IDnxPingEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x67CF47CC;
  virtual oru::result_t Reserved3() = 0;                    // slot 3
  virtual oru::result_t OnPingFinished(bool online) = 0;    // slot 4

 protected:
  ~IDnxPingEvents() = default;
};

// --- the cloud's reputation of a network ---

struct NetworkReputationRequest {
  std::array<uint8_t, 16> machineId{};
  std::array<uint8_t, 16> pcId{};
  AccessPointInfo accessPoint;
  Ipv4AddressConfig ipv4;
  Ipv6AddressConfig ipv6;
  oru::vector_t<AccessPointInfo> availableNetworks;
};

namespace reputation_flags {
// Set: a quiet answer, whose verdict is not used.
inline constexpr uint32_t kQuiet = 0x1;
inline constexpr uint32_t kOverride = 0x2;
}  // namespace reputation_flags

struct NetworkReputationResponse {
  uint32_t verdict = 0;   // 1..4, else none
  uint32_t security = 0;  // 1 secure, 2 insecure, else none
  uint32_t flags = 0;
  oru::vector_t<uint32_t> codes;  // the cloud's flaw codes, 0..4
};

struct INetworkReputationCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xD05F7EE2;
  virtual oru::result_t OnResult(const NetworkReputationResponse& response) = 0;  // slot 3
  virtual oru::result_t OnError(oru::result_t result) = 0;                        // slot 4

 protected:
  ~INetworkReputationCallback() = default;
};

// A request in flight; handed out by the service only, without an id of its
// own. The waits answer 0 once the request ended; the timed one answers
// 0x80000063 when the time passed first.
struct INetworkReputationOperation : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual oru::result_t Wait() = 0;                        // slot 3
  virtual oru::result_t WaitFor(uint32_t timeout_ms) = 0;  // slot 4
  virtual oru::result_t Cancel() = 0;                      // slot 5

 protected:
  ~INetworkReputationOperation() = default;
};

inline constexpr oru::result_t kReputationWaitTimedOut = static_cast<oru::result_t>(0x80000063);

struct INetworkReputationService : oru::IObject {
  static constexpr oru::iid_t iid = 0xC04869DC;
  // The callback is told once, on a thread of the service, unless the
  // operation was cancelled first.
  virtual oru::result_t RequestReputation(const NetworkReputationRequest& request, uint32_t kind,
                                          INetworkReputationCallback* callback,
                                          INetworkReputationOperation** operation) = 0;  // slot 3

 protected:
  ~INetworkReputationService() = default;
};

}  // namespace network
