// WlanInfoProvider (logic 0x6AAA9E6D, "wireless_info"): the wireless networks
// the computer is joined to, one entry per SSID, each with the product's
// judgement of it (WlanCategorizer). It learns of connections from the
// host's wireless-connection monitor, re-judges stored networks when an
// adapter's category changes, the cloud becomes reachable, the agreements
// change or an access point changes, forgets them all on sleep and lists
// them again on wake-up, and tells its subscribers of each change.
//
// Threading: host events only trace and post; every change of the store runs
// on the logic's pipeline, except the silent first listing on the delayed
// start-up thread. One lock guards the store and the DNX status
// subscription; categorisation (which may wait for the cloud) and
// notifications run outside it. The host's DNX status Subscribe and
// Unsubscribe are called with the lock held, so they must not call back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "network/public/wlan_host_services.h"
#include "network/public/wlan_network_provider.h"
#include "network/wlan_categorizer.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"

namespace network {

inline constexpr oru::clsid_t kWlanInfoProviderClassId = 0x6AAA9E6D;
inline constexpr const char* kWlanInfoProviderSource = "bl_lib/logic/wireless_network/wlan_info_provider";

extern const product_platform::LogicRegistration kWlanInfoProviderRegistration;

class WlanInfoProvider final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IWlanNetworkInfoProvider>,
          product_platform::Served<IWlanNetworkEventsSubscription>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IWlanConnectionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<network_services::INetworkCategoryEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IDnxStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IDnxPingEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>> {
 public:
  // Subscribes to the agreements events (a missing source only costs their
  // rechecks).
  explicit WlanInfoProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}
  // The cloud requests in flight are cancelled before the pipeline is waited
  // for: a stop never waits for the network.
  void OnStop() override;

  // IWlanNetworkInfoProvider: 0x80000063 before initialisation.
  oru::result_t GetConnectedNetworks(oru::vector_t<WlanNetworkInfo>& networks) override;

  // IWlanNetworkEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }

  // The initialisation: the categoriser, the host subscriptions, the silent
  // first listing, OnProviderInitialized, then the power events.
  void OnDelayedStartup() override;

  oru::result_t OnConnectionChanged(WlanConnectionRecord record) override;
  oru::result_t OnNetworkCategoryChanged(network_services::NetworkCategoryPayload payload) override;

  // IDnxStatusEvents
  oru::result_t OnAvailableStateChanged(bool available) override;
  oru::result_t Reserved4() override { return oru::sOk; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }

  // IDnxPingEvents
  oru::result_t Reserved3() override { return oru::sOk; }
  oru::result_t OnPingFinished(bool online) override;

  // IPowerEvents
  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }

  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;

 private:
  struct Judgement {
    NetworkType networkType = network_type::kUnknown;
    SecuringType securingType = securing_type::kUnknown;
    std::optional<uint32_t> verdict;
    oru::vector_t<uint32_t> flaws;
  };
  struct Entry {
    WlanNetworkInfo info;
    WlanConnectionRecord record;
  };
  using Store = std::map<std::u16string, Entry>;

  ~WlanInfoProvider() override = default;

  void EnumerateConnectedNetworks(bool resumed);
  void HandleConnectionEvent(const WlanConnectionRecord& record);
  void UpdateConnectedNetworkAndNotify(const WlanConnectionRecord& record);
  void HandleDisconnected(const WlanConnectionRecord& record);
  Entry CheckReputation(const Entry& entry);
  void RecheckAllNetworks();
  void RecheckIfVerdictMissing();
  // With m_mutex held.
  void UpdateDnxStatusSubscription();

  Judgement Categorize(const WlanConnectionRecord& record);
  uint32_t OsBasedCategory(const WlanConnectionRecord& record);
  WlanNetworkInfo Describe(const WlanConnectionRecord& record, const Judgement& judgement);

  void FireProviderInitialized();
  void FireConnected(const WlanNetworkInfo& info);
  void FireReputationChanged(const WlanNetworkInfo& info);
  void FireAccessPointChanged(const WlanNetworkInfo& info);
  void FireDisconnected(const WlanNetworkInfo& info);
  template <class Call>
  void Fire(Call call);

  product_platform::EventSinkList m_subscribers;
  mutable std::mutex m_mutex;
  Store m_store;                     // under m_mutex
  int32_t m_dnx_subscription = -1;   // under m_mutex
  bool m_initialised = false;        // under m_mutex
  oru::objptr_t<WlanCategorizer> m_categorizer;                              // under m_mutex
  oru::objptr_t<network_services::INetworkCategoryProvider> m_category;      // under m_mutex
};

}  // namespace network
