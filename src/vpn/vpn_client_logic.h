// VpnClientLogic (class id 0x45671882, the service "bl.VpnClientLogic") is
// the root of the VPN client. It owns the client's settings record, which
// the host's service manager keeps and hands it, converts the previous
// version's record on an upgrade and keeps the record's auto-start flag
// equal to the older framework's "Product" profile. When the base product
// is installed it connects to it: a remote connection, this product's
// facade registered with the base product's facade, kept alive and renewed
// when the base product signals; and it opens the base product's windows,
// starting the base product when needed.
//
// Threading: host calls and events on the host's threads; initialisation,
// the connection loop (one pool thread for its whole life), the
// de-initialisation and the subscribers' notifications on the core's pool.
// Lock order: facade-initialisation lock, then DRU-facade lock; the
// navigation lock alone, released before the base product's UI is called;
// the settings lock alone. The loop waits under the initialisation lock, so
// a de-initialisation marks itself and wakes the loop before taking it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "contracts/settings/settings_upgrade.h"
#include "contracts/ui/ui_service_locator.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/logics/integration_policy.h"
#include "core/public/bl_settings.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "edition/public/product_detector.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "vpn/dru_remote_connection.h"
#include "vpn/public/base_product.h"
#include "vpn/public/base_product_facade.h"
#include "vpn/public/product_auto_start.h"
#include "win32/system/types.h"

namespace vpn {

inline constexpr const char* kVpnClientLogicSource = "bl_vant/logic/vpn_client/vpn_client_logic";
inline constexpr const char* kProductProfileName = "Product";

extern const product_platform::LogicRegistration kVpnClientLogicRegistration;

// The upgraded record: the defaults, the previous version's fields, or the
// current record whole; the regions always cleared.
VpnClientSettings UpgradeVpnClientSettings(const oru::anydescrptr_holder_t<>& stored);

class VpnClientLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IDruConnectionReset>,
          product_platform::Served<IDruUiControl>, product_platform::Served<IHbxConnectionEvents>,
          product_platform::Served<INotificationsReset>, product_platform::Served<IDruFacadeEventsSubscription>,
          product_platform::Served<IVpnClientSettingsSource>, product_platform::Served<IVpnClientServiceSettings>,
          product_platform::Served<ISettingsUpgrade>, product_platform::Sink<IUiServiceLocatorEvents>,
          product_platform::Sink<edition::IProductDetectorEvents>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent>,
          product_platform::Sink<bl_lib::IProductStartedEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents, product_platform::listing::kSubscribed>> {
 public:
  // Makes the two local events, opens the facade sync event and subscribes
  // to the UI sessions (failure throws), the product detector and the
  // agreements, then to the start-up, the going-to-stop and the settings.
  explicit VpnClientLogic(product_platform::LogicContext* context);

  // Gets the product controller, the integration policy and the detector.
  void AcquireDependencies() override;

  // How the remote connection is opened (the base product's libraries
  // unless replaced).
  void SetConnectionOpener(DruConnectionOpener opener);

  // IDruConnectionReset: disconnect with wake-up.
  oru::result_t ResetDruConnection() override;
  // IDruUiControl
  oru::result_t Navigate(uint32_t control_id) override;
  // IHbxConnectionEvents, INotificationsReset
  oru::result_t HbxConnected() override;
  oru::result_t ResetAllNotifications() override;
  // IDruFacadeEventsSubscription
  oru::result_t Subscribe(IDruFacadeEvents* sink) override;
  oru::result_t Unsubscribe(IDruFacadeEvents* sink) override;
  // IVpnClientSettingsSource, IVpnClientServiceSettings
  oru::result_t GetSettings(VpnClientSettings* settings) override;
  oru::result_t SetSettings(const VpnClientSettings* settings) override;
  // ISettingsUpgrade
  oru::result_t Upgrade(uint32_t unused, IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                        IUpgradeSettingsTarget* target) override;

  // Sinks
  void OnServiceLocatorRegistered(GuiId session) override;
  void OnServiceLocatorUnregistered(GuiId) override {}
  void OnProductStateChanged(uint32_t id, uint32_t state) override;
  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;
  void OnSettingsSet(const cBLSettings* settings) override;

  // The facade initialisation, run where called; throws its failures.
  void InitializeFacade();
  void DeinitializeFacade();

 private:
  ~VpnClientLogic() override;

  bool IsStopping() const;
  IBaseProductInfo* ProductInfo() { return GetInterfaceLazy(m_product_info); }
  IVantIntegrationPolicy* Policy() { return GetInterfaceLazy(m_policy); }
  edition::IProductDetector* Detector() { return GetInterfaceLazy(m_detector); }

  void ScheduleInitialization();
  void ScheduleDeinitialization();
  void ConnectionLoop();
  void ConnectFacade();
  bool WaitFacadeEvent();
  void Disconnect(bool wake);
  oru::objptr_t<IDruFacade> GetDruFacade(bool force);
  void NotifySubscribers(bool connected);
  void SyncSettingsToProfile(const VpnClientSettings& settings);
  uint32_t NavigateWaitMs() const;

  std::mutex m_settings_lock;
  VpnClientSettings m_settings;
  std::mutex m_init_lock;
  std::mutex m_facade_lock;
  std::mutex m_navigation_lock;
  std::atomic<uint32_t> m_facade_initialised{0};
  std::atomic<bool> m_full_integration{true};
  std::atomic<bool> m_stopping{false};
  // A de-initialisation waits for the initialisation lock: the loop leaves.
  std::atomic<uint32_t> m_deinit_waiting{0};
  std::unique_ptr<DruRemoteConnection> m_connection;  // under m_init_lock
  oru::objptr_t<IDruFacade> m_dru_facade;              // under m_facade_lock
  oru::objptr_t<oru::IObject> m_dru_session;           // under m_facade_lock
  win32::HANDLE m_facade_connected = nullptr;
  win32::HANDLE m_wake_up = nullptr;
  win32::HANDLE m_sync_event = nullptr;
  product_platform::EventSinkList m_facade_subscribers;
  DruConnectionOpener m_opener;  // under m_init_lock
  product_platform::InterfaceSlot<IBaseProductInfo> m_product_info;
  product_platform::InterfaceSlot<IVantIntegrationPolicy> m_policy;
  product_platform::InterfaceSlot<edition::IProductDetector> m_detector;
};

}  // namespace vpn
