// ProxySettingsProvider ("ProxyProvider", class id 0xF54C7DA0, a service
// logic): owns the product's proxy settings (service settings of
// "bl.ProxySettingsProvider"), feeds the host's proxy detector and its
// settings component with them, names the proxies for a host, invalidates
// the detector's cache when the network comes back or a user logs on, and
// answers the credentials requests of the host's HTTP clients: from the
// saved settings when that makes sense, else by prompting every active
// user-interface session, verifying what the user typed on the proxy and
// prompting again after wrong credentials, at most five times a series.
// Prompts are refused for a growing time after cancels and for good once
// three answers in a row could not be confirmed, until new settings or a
// confirmed answer.
//
// Secrets: settings hold the password encrypted; plain copies live only as
// long as a call needs them and are wiped. Prompts carry no password.
// Traces say "provided" or "is empty", never a name, password or host.
//
// Threading: any thread. Locks, in the order they may be taken: requests,
// then settings, counters, prompt time, ask actions, the queue's and the
// logic's own; the detector lock alone. Prompt answers move onto the
// logic's asynchronous executions; request callbacks run under no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/interface_slot.h"
#include "contracts/settings/settings_upgrade.h"
#include "contracts/ui/ui_load_control.h"
#include "contracts/ui/ui_service_locator.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "network/credentials_request_queue.h"
#include "network/public/net_detect.h"
#include "network/public/proxy_detector.h"
#include "network/public/proxy_provider.h"
#include "runtime/objptr.h"

namespace network {

inline constexpr const char* kProxySettingsProviderSource = "bl_lib/logic/proxy_settings";
// The legacy alert whose default answer and appearance the provider sets.
inline constexpr uint32_t kProxyAlertActionCode = 0x8EE7A4AF;
inline constexpr uint32_t kMaxPromptsPerSeries = 5;

extern const product_platform::LogicRegistration kProxySettingsProviderRegistration;

class ProxySettingsProvider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IProxyProvider, product_platform::listing::kExclusive>,
          product_platform::Served<IProxyCredentialsProvider, product_platform::listing::kExclusive>,
          product_platform::Served<IProxyCredentialsAsyncProvider, product_platform::listing::kExclusive>,
          product_platform::Served<IProxyAuthStorage, product_platform::listing::kExclusive>,
          product_platform::Served<IProxyPromptControl, product_platform::listing::kExclusive>,
          product_platform::Served<IProxySettingsControl, product_platform::listing::kExclusive>,
          product_platform::Served<IProxyServiceSettingsInit, product_platform::listing::kUnlisted>,
          product_platform::Served<IProxyServiceSettings, product_platform::listing::kUnlisted>,
          product_platform::Served<ISettingsUpgrade, product_platform::listing::kUnlisted>,
          product_platform::Sink<ISessionChangeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<network_state_provider::INetworkStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IAskActionAppearanceEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IAskActionDefaultAnswerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ProxySettingsProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IProxyProvider
  oru::result_t GetProxies(const ProxyTarget& target, uint32_t unused, ProxyServerList* proxies) override;
  oru::result_t RequestCredentials(ProxyServer* server) override;
  // IProxyCredentialsProvider, IProxyCredentialsAsyncProvider
  oru::result_t GetCredentials(uint32_t reserved, ProxyServerEntry* entry) override;
  oru::result_t GetCredentialsAsync(uint32_t reserved, const ProxyServerEntry& entry,
                                    IProxyCredentialsCallback* callback, IProxyCredentialsRequest** request) override;
  // IProxyAuthStorage
  oru::result_t StoreSucceedProxyAuth(const ProxyTarget& target, const ProxyServer& server) override;
  // IProxyPromptControl
  oru::result_t ResetPromptTimeout() override;
  // IProxySettingsControl
  oru::result_t SetProxyCredentials(const oru::string16_t& userName, const oru::string16_t& password) override;
  oru::result_t InvalidateProxyDetectorCache() override;
  // Service settings
  oru::result_t InitSettings(const ProxyInfo* info) override;
  oru::result_t SetSettings(const ProxyInfo* info) override;
  oru::result_t GetSettings(ProxyInfo* info) override;
  // ISettingsUpgrade: old service settings, else the older framework's
  // "Product" proxy part, become the settings.
  oru::result_t Upgrade(uint32_t unused, IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                        IUpgradeSettingsTarget* target) override;

  // Events
  void OnSessionChange(uint8_t code, uint64_t key) override;
  oru::result_t OnStateChanged(uint32_t state) override;
  void AdjustAppearance(cSerializable* action, uint32_t action_id, GuiId* routing, uint32_t* wait_for_ui) override;
  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;
  bool SetDefaultAnswer(uint32_t action_id, cSerializable* action) override;
  void OnDelayedStartup() override;
  void OnProductGoingToStop() override;

  // The three ends of a prompt, from its callback (any thread).
  void OnPromptCompleted(const ProxyAskActionAnswer& answer);
  void OnPromptCancelled();
  void OnPromptReleased();

 private:
  ~ProxySettingsProvider() override;

  // --- settings ---
  void SetProxyInfo(const ProxyInfo& info, bool push);  // settings lock held
  void AdjustForDirectConnection(ProxyInfo* info);
  void SaveServiceSettings(const ProxyInfo& info);
  // The host record; the settings lock is taken inside. False when the
  // stored password did not decrypt (its credentials were emptied).
  bool FillHostSettings(network_services::ProxySettingsProviderSettings* record);
  void PushHostSettings();
  oru::result_t CryptPassword(uint32_t mode, oru::string16_t* text);
  oru::objptr_t<IProxyDetector> Detector();
  bool IsStopping();
  bl::PersistentParam<bool>& NeedAdjust();

  // --- prompts ---
  bool AskProxyCredentials(const ProxyServerEntry& entry, uint32_t hint);  // requests lock held
  bool SendPrompt(const ProxyAskActionParams& params);
  void CancelPrompts();
  void FailRequests(oru::result_t code);
  void CompletePrompt(const ProxyAskActionAnswer& answer);
  uint32_t VerifyCredentials(const ProxyServerEntry& entry, const oru::string16_t& received_password, bool save);
  void SaveAuthenticationParameters(const oru::string16_t& userName, const oru::string16_t& password,
                                    const oru::string16_t& host, uint16_t port);
  void ResetPromptShowCounters();
  void SaveIdenticalProxyCredsPromptCount();
  bool IsInitMode();

  oru::result_t DoUpgrade(IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                          IUpgradeSettingsTarget* target);

  const bool m_this_edition;

  std::recursive_mutex m_settings_lock;
  ProxyInfo m_settings;        // under m_settings_lock
  ProxyServer m_manual_server;  // under m_settings_lock

  std::mutex m_detector_lock;
  oru::objptr_t<IProxyDetector> m_detector;

  std::mutex m_param_lock;
  bool m_param_made = false;
  bl::PersistentParam<bool> m_need_adjust;

  std::mutex m_network_lock;
  uint32_t m_last_network_state = 0;

  std::mutex m_logic_lock;
  bool m_life_cycle_asked = false;
  oru::objptr_t<bl_lib::IProductLifeCycleState> m_life_cycle;  // under m_logic_lock

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IUiServiceLocator> m_ui_locators;

  // --- prompt state ---
  std::recursive_mutex m_requests_lock;
  std::shared_ptr<CredentialsRequestQueue> m_queue;
  uint32_t m_prompt_count = 0;        // under m_requests_lock
  ProxyServerEntry m_prompt_request;  // under m_requests_lock

  std::mutex m_ask_lock;
  std::vector<oru::objptr_t<IProxyAskActionRequest>> m_prompts;  // under m_ask_lock

  std::mutex m_prompt_time_lock;
  uint32_t m_last_cancel = 0;
  uint32_t m_suppression = 0;

  std::mutex m_counter_lock;
  uint32_t m_unconfirmed = 0;
  bool m_annoying = false;
};

}  // namespace network
