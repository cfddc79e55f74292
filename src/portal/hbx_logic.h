// HbxLogic (class id 0x9D37EA75): the product's side of the portal agent.
// It completes the "HBX-agent" task's settings record in place, forwards the
// agent's queries (IHbxAgentFacade) over one agent pointer taken on first
// need and dropped when the product is going to stop, pauses the agent in
// connected standby, warns the user when the agent stays registered but
// unconnected for an hour and a proxy seems to be in the way, keeps the
// account login in step with the agent's owner id, and holds the settings of
// a registration with another product's credentials.
//
// Threading: events, forwarders, the timer's call and the pipeline's pause
// task arrive on host threads, possibly at once. The agent lock guards the
// agent pointer; the state lock guards the credential sources and the test
// URL mode; the flags are atomic. Pause and resume run one at a time, in the
// order of the events, on the logic's pipeline. The destructor waits for a
// running timer call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/interface_slot.h"
#include "contracts/product_info/custom_build_info.h"
#include "contracts/product_info/product_locale.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/logics/integration_policy.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxLogicClassId = 0x9D37EA75;
inline constexpr const char* kHbxLogicSource = "zad_platform/src/hbx/hbx";
inline constexpr uint32_t kHbxConnectionTimeoutDuration = 3600000;  // ms
inline constexpr uint32_t kProxyResolveTimeoutMs = 10000;
// The maker's public web domain whose proxies tell whether one is in the way.
inline constexpr const char16_t kProxyCheckHost[] = u"www.example.com";
inline constexpr const char16_t kAgentDataFileName[] = u"hbx_agent.bin";

extern const product_platform::LogicRegistration kHbxLogicRegistration;

// The agent's product-type code of a "%ProductType%" text; 0x8000004C
// (oru::CheckResultFailedException) for a text not in the table.
uint32_t ProductTypeCode(const oru::string8_t& type);

class HbxLogic final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IHbxOtherProductCredentials>,
          product_platform::Served<IHbxAgentFacade>,
          product_platform::Served<IHbxServiceIdProvider, product_platform::listing::kExclusive>,
          product_platform::Served<IHbxInterproductSettings, product_platform::listing::kExclusive>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxInfrastructureEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxAccountEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxOwnerIdEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::ITracesEnabledEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Takes the host's timer and subscribes to the agent's and the host's
  // events; a missing timer or a failed subscription to the infrastructure,
  // connection-status or power events throws.
  explicit HbxLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IHbxOtherProductCredentials
  oru::result_t GetOtherProductCredentials(CredentialPairList* credentials) override;

  // IHbxAgentFacade
  oru::result_t GetConnectionStatus(uint32_t* status) override;
  oru::result_t QueryAccount(uint32_t* first, uint32_t* second) override;
  oru::result_t GetHbxOwnerId(oru::string16_t* owner_id) override;
  oru::result_t GetUserId(oru::string8_t* user_id) override;
  oru::result_t Refresh() override;
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }

  // IHbxServiceIdProvider
  oru::result_t GetServiceId(oru::string16_t* id) override;

  // IHbxInterproductSettings
  oru::result_t AddCredentialsSource(uint32_t service) override;
  oru::result_t SetAutoRegisterCredentials(bool enabled) override;
  oru::result_t GetCredentialsSources(bl_lib::IdList& sources) override;
  oru::result_t GetTestUrlsMode(oru::string8_t& mode) override;

  // The agent's events.
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  oru::result_t OnHbxInfrastructureUnavailable() override;
  oru::result_t OnAccountNotification3() override { return oru::sOk; }
  oru::result_t OnAccountNotification4() override { return oru::sOk; }
  oru::result_t OnRegistrationFailed(int32_t) override { return oru::sOk; }
  oru::result_t OnOwnerIdChanged(const oru::string16_t& owner_id) override;

  // Connected standby.
  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }

  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;
  void OnProductGoingToStop() override;
  void OnTracesEnabled() override;

  // The timer's work: the proxy check of an hour without connection.
  void OnConnectionTimeout();

 private:
  ~HbxLogic() override;

  void UpdateHbxServiceSettings(facade::TrqFacadeParameters& settings);
  oru::string16_t DataFilePath();
  oru::string8_t LocaleText();
  oru::string8_t ProductLocale();
  // "0", "1" or "2", "0" where the test environment does not allow others.
  oru::string8_t UseTestUrls();
  void ApplyTestEndpoints(facade::TrqFacadeParameters& settings, bool test_mode);
  // The agent with a reference, empty once the business logic is stopping.
  oru::objptr_t<IHbxClient> Agent();
  template <class F>
  oru::result_t Forward(const char* context, F&& call);
  void PauseTask(uint32_t mode);
  bool SettingsHaveProxy();

  edition::ICustomBuildInfoProvider* BuildInfo() { return GetInterfaceLazy(m_build_info); }
  IHbxAutomaticRegistrationNotifications* Notifications() { return GetInterfaceLazy(m_notifications); }
  IMyAccountInfoProvider* AccountInfo() { return GetInterfaceLazy(m_account_info); }
  edition::IProductLocaleProvider* LocaleProvider() { return GetOptionalInterfaceLazy(m_locale_provider); }

  product_platform::InterfaceSlot<edition::ICustomBuildInfoProvider> m_build_info;
  product_platform::InterfaceSlot<IHbxAutomaticRegistrationNotifications> m_notifications;
  product_platform::InterfaceSlot<IMyAccountInfoProvider> m_account_info;
  product_platform::InterfaceSlot<edition::IProductLocaleProvider> m_locale_provider;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;
  std::atomic<uint32_t> m_paused{0};
  std::mutex m_agent_lock;
  oru::objptr_t<IHbxClient> m_agent;
  std::atomic<uint32_t> m_infrastructure_unavailable{0};
  std::atomic<bool> m_auto_register_credentials{true};
  bl_lib::IdList m_credential_sources;
  oru::string8_t m_test_urls_mode{"0"};
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_timer_callback;
};

}  // namespace hbx
