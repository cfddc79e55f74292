// WLANConnectionStatisticsSender (class id 0xC1D19E72): the statistics of
// every wireless connection, kept while the network stays connected and sent
// (digested) when it is disconnected, changes its access point or the
// product stops. It follows the wireless provider, the adapters'
// configuration, the VPN state and the home-network profiles; the records
// live in WlanConnectionRecords.
//
// Threading: the sinks run on host threads and only trace, copy and post;
// every change of the records runs on the logic's pipeline, except at
// product stop, which first waits for the pipeline. The switches are set
// and read on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "network/public/configuration.h"
#include "network/public/network_info_provider.h"
#include "network/public/network_profiles.h"
#include "network/public/wlan_network_provider.h"
#include "network/wlan_connection_records.h"
#include "runtime/objptr.h"
#include "vpn/public/vpn_client_controller.h"

namespace network {

inline constexpr oru::clsid_t kWlanConnectionStatisticsSenderClassId = 0xC1D19E72;
inline constexpr const char* kWlanConnectionStatisticsSenderSource = "bl_lib/logic/wlan_connection_statistics_sender";

extern const product_platform::LogicRegistration kWlanConnectionStatisticsSenderRegistration;

namespace detail {

// A served switch: one operation that stores the pointed-to value.
template <class I, class Owner, uint32_t kInitial>
class SwitchImpl : public product_platform::detail::ServedInterfaceImpl<I, Owner> {
 public:
  oru::result_t SetValue(const uint32_t* value) final {
    m_value.store(*value, std::memory_order_release);
    return oru::sOk;
  }
  uint32_t SwitchValue() const noexcept { return m_value.load(std::memory_order_acquire); }

 protected:
  SwitchImpl() = default;
  ~SwitchImpl() = default;

 private:
  std::atomic<uint32_t> m_value{kInitial};
};

template <class I, uint32_t kInitial>
struct ServedSwitch {
  static constexpr bool kServed = true;
  // Listed by the record's AlsoListed: the declaration reads plain Served entries only.
  static constexpr unsigned kListing = product_platform::listing::kUnlisted;
  using Interface = I;
  template <class Owner>
  using Impl = SwitchImpl<I, Owner, kInitial>;
};

}  // namespace detail

class WlanConnectionStatisticsSender final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, detail::ServedSwitch<IWlanStatisticsSettings, 1>,
          detail::ServedSwitch<IWlanStatisticsSendSwitch, 0>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<INetworkProfileEvents, product_platform::listing::kReceived>,
          product_platform::Sink<vpn::IVpnConnectionStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IWlanNetworkEvents, product_platform::listing::kReceived>,
          product_platform::Sink<INetworkInfoProviderEvents, product_platform::listing::kReceived>> {
 public:
  explicit WlanConnectionStatisticsSender(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // While not 0 the VPN part of a record is neither followed nor collected.
  uint32_t VpnInfoSwitch() const noexcept {
    return static_cast<const detail::SwitchImpl<IWlanStatisticsSettings, LogicImpl, 1>*>(this)->SwitchValue();
  }
  // While not 0 nothing is sent.
  uint32_t SendingSwitch() const noexcept {
    return static_cast<const detail::SwitchImpl<IWlanStatisticsSendSwitch, LogicImpl, 0>*>(this)->SwitchValue();
  }

  // Delayed start-up: the VPN state (when the VPN part is collected) and
  // the home-network profiles are followed from here on.
  void OnDelayedStartup() override;
  // Everything queued runs first; then every record goes, in SSID order.
  void OnProductGoingToStop() override;
  void OnProductStarted(bool not_restart) override;

  // IWlanNetworkEvents
  oru::result_t OnProviderInitialized() override;
  oru::result_t OnNetworkConnected(const WlanNetworkInfo& network) override;
  oru::result_t OnNetworkReputationChanged(const WlanNetworkInfo& network) override;
  oru::result_t OnAccessPointChanged(const WlanNetworkInfo& network) override;
  oru::result_t OnNetworkDisconnected(const WlanNetworkInfo& network) override;

  // INetworkInfoProviderEvents: only a configuration change updates records.
  oru::result_t OnConfigurationChanged(const NetworkAdapterList* adapters) override;
  oru::result_t OnNewConnection(const NetworkAdapterInfo* adapter) override;
  oru::result_t OnConnectionConnectedStateChanged(const NetworkAdapterInfo* adapter) override;
  oru::result_t OnConnectionPhysicalAddressArrived(const NetworkAdapterInfo* adapter) override;
  oru::result_t OnConnectionPhysicalAddressChanged(const NetworkAdapterInfo* adapter) override;
  oru::result_t OnNetworkAdapterStatusChanged(const NetworkAdapterInfo* adapter) override;

  // vpn::IVpnConnectionStateEvents: only the state change is followed.
  oru::result_t OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const vpn::VpnConnectRequest& request) override;
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt& attempt) override;

  // INetworkProfileEvents: a profile of category 1 marks a home network.
  oru::result_t OnNetworkProfileChanged(const NetworkProfileInfo* profile) override;
  oru::result_t OnNetworkProfileRemoved(const NetworkProfileInfo* profile) override;

 private:
  ~WlanConnectionStatisticsSender() override = default;

  bool IsStopping() const;
  // The network's status event: traced, then its update posted.
  oru::result_t PostNetworkUpdate(const WlanNetworkInfo& network, bool connected);
  void EnumerateConnectedNetworks();
  void UpdateNetwork(const WlanNetworkInfo& network, bool connected);
  void UpdateIpConfig(const NetworkAdapterList& adapters);
  WlanStatisticsRecord BuildRecord(const WlanNetworkInfo& network);
  void CollectVpnInfo(const WlanNetworkInfo& network, WlanStatisticsRecord* record);
  // The controller's state; the defaults (Disconnected, mode 0) when it
  // cannot answer (traced).
  vpn::VpnClientState GetVpnState();
  void SendStatistics(const WlanStatisticsRecord& record);
  void TraceAdapterEvent(const char* text, const NetworkAdapterInfo* adapter);

  WlanConnectionRecords m_records;  // on the pipeline only (and at stop)
  std::mutex m_held_lock;
  oru::objptr_t<IHeldNetworkService> m_held;
};

}  // namespace network
