// NetDetectLogic ("NetDetectLogic", class id 0xB6FDD023): tells other
// logics whether the computer is on a network and whether it reaches the
// Internet. The first subscriber of either kind makes the network detector;
// each status it reports goes, unfiltered, to the subscribers of that kind.
// It is also the detector's environment: the proxy for a server (the proxy
// settings provider), the servers to probe (the hosts-file controller) and
// the updater's account to impersonate.
//
// The plain password of the updater's account lives only for the logon and
// is wiped on every path.
//
// Threading: subscriptions on any thread; the environment and the status
// sink on the detection thread. The lock guards only the detector object.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "network/net_detect_impl.h"
#include "network/public/host_file_controller.h"
#include "network/public/net_detect.h"
#include "network/public/network_info_provider.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"

namespace network {

inline constexpr const char* kNetDetectLogicSource = "bl_lib/logic/net_detect_logic";

extern const product_platform::LogicRegistration kNetDetectLogicRegistration;

// The run-as part of the updater's profile: whether it runs under an
// account of its own, the user name and the stored password.
struct UpdaterRunAs {
  bool enabled = false;
  oru::string16_t userName;
  oru::string16_t password;
};
// Fills the run-as part of the profile "Updater"; a failure code when the
// query fails.
using UpdaterRunAsQuery = std::function<oru::result_t(UpdaterRunAs* runAs)>;

// The two subscription interfaces share their operations' names; each
// hands them to operations of its own.
struct NetworkStateSubscriptionPart : network_state_provider::INetworkStateEventsSubscription {
  oru::result_t Subscribe(oru::IObject* sink) final { return SubscribeNetworkState(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) final { return UnsubscribeNetworkState(sink); }
  virtual oru::result_t SubscribeNetworkState(oru::IObject* sink) = 0;
  virtual oru::result_t UnsubscribeNetworkState(oru::IObject* sink) = 0;

 protected:
  ~NetworkStateSubscriptionPart() = default;
};
struct InternetStateSubscriptionPart : network_state_provider::IInternetStateEventsSubscription {
  oru::result_t Subscribe(oru::IObject* sink) final { return SubscribeInternetState(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) final { return UnsubscribeInternetState(sink); }
  virtual oru::result_t SubscribeInternetState(oru::IObject* sink) = 0;
  virtual oru::result_t UnsubscribeInternetState(oru::IObject* sink) = 0;

 protected:
  ~InternetStateSubscriptionPart() = default;
};

class NetDetectLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<NetworkStateSubscriptionPart>,
          product_platform::Served<InternetStateSubscriptionPart>, product_platform::Served<INetDetectEnvironment>,
          product_platform::Sink<INetworkInfoProviderEvents, product_platform::listing::kReceived>,
          product_platform::Sink<INetDetectStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit NetDetectLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // The profile query the logic asks for the updater's account; without
  // one the updater runs under the token provider's own choice.
  void SetUpdaterRunAsQuery(UpdaterRunAsQuery query);

  oru::result_t SubscribeNetworkState(oru::IObject* sink) override;
  oru::result_t UnsubscribeNetworkState(oru::IObject* sink) override;
  oru::result_t SubscribeInternetState(oru::IObject* sink) override;
  oru::result_t UnsubscribeInternetState(oru::IObject* sink) override;

  oru::result_t ResolveProxy(ProxyQuery* query) override;
  oru::result_t GetServers(TextList8* servers) override;
  void Impersonate() override;

  oru::result_t OnConfigurationChanged(const NetworkAdapterList* adapters) override;
  oru::result_t OnNewConnection(const NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnConnectionConnectedStateChanged(const NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnConnectionPhysicalAddressArrived(const NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnConnectionPhysicalAddressChanged(const NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnNetworkAdapterStatusChanged(const NetworkAdapterInfo*) override { return 0; }

  oru::result_t OnNetDetectStatusChanged(uint32_t status) override;
  void OnDelayedStartup() override;
  void OnProductGoingToStop() override;

 private:
  ~NetDetectLogic() override;

  oru::objptr_t<NetDetectImpl> GetDetector();
  oru::result_t StartDetection(bool detect_internet);
  oru::result_t StopDetection(bool detect_internet);
  IHostFileController* HostFileController();
  void Tell(const product_platform::EventSinkList& list, uint32_t state, bool internet);

  product_platform::EventSinkList m_network_sinks;
  product_platform::EventSinkList m_internet_sinks;
  std::mutex m_lock;
  oru::objptr_t<NetDetectImpl> m_detector;
  std::mutex m_controller_lock;
  bool m_controller_asked = false;
  oru::objptr_t<IHostFileController> m_controller;
  std::mutex m_query_lock;
  UpdaterRunAsQuery m_run_as_query;
};

}  // namespace network
