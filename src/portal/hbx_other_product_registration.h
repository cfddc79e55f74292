// HbxVantOtherProductRegistration (class id 0x06C0BA8C): joins the account
// of another installed product of the maker. It looks for a compatible
// product whose account was neither used nor declined (accounts are kept as
// hashes in "HbxAutoRegisterCredentials"), offers it to its subscribers, and,
// when a caller accepts that account, has the interproduct credentials
// service register the product with that product's parameters. Once the
// product is registered with the candidate's account, that account becomes
// the product's account login and the other-product toast is shown. Silent
// while the installer's credentials are waiting or in use.
//
// Threading: events, the background search and the interface all serialise
// on the state lock (sinks are called under it); the used list is read and
// written under its value's own lock; the login and the toast are written
// after the state lock was left.
#pragma once

#include <cstdint>
#include <optional>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/logics/integration_policy.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/auto_registration.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxOtherProductRegistrationClassId = 0x06C0BA8C;
inline constexpr const char* kHbxOtherProductRegistrationSource = "bl_vant/logic/hbx_other_product_registration";
inline constexpr const char kUsedCredentialsValue[] = "HbxAutoRegisterCredentials";

extern const product_platform::LogicRegistration kHbxOtherProductRegistrationRegistration;

class HbxOtherProductRegistration final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHbxOtherProductRegistration>,
          product_platform::Served<IHbxOtherProductRegistrationEventsSubscription>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxConnectedEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit HbxOtherProductRegistration(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t RegisterWithAccount(const oru::string16_t& account) override;
  oru::result_t DeclineAccount(const oru::string16_t& account) override;
  oru::result_t GetCompatibleAccount(oru::string16_t* account) override;

  oru::result_t Subscribe(oru::IObject* sink) override { return m_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }

  // A failed status subscription throws to the dispatcher.
  void OnDelayedStartup() override;
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  void OnHbxConnected() override;

  // The background search; run by the logic's asynchronous jobs.
  void NotifyAboutCompatibleProduct();

 private:
  ~HbxOtherProductRegistration() override = default;

  IHbxAutomaticRegistration* Books() { return GetInterfaceLazy(m_books); }
  IHbxAutomaticRegistrationNotifications* Notifications() { return GetInterfaceLazy(m_notifications); }
  IHbxInterproductSettings* PortalClient() { return GetInterfaceLazy(m_portal_client); }
  IVpnPortalConnectedNotification* VpnNotification() { return GetOptionalInterfaceLazy(m_vpn); }
  bl_lib::IProductSyncData* SyncData() { return GetInterfaceLazy(m_sync_data); }

  void Report(uint32_t state);
  oru::objptr_t<IHbxClient> Agent();
  bool IsAlreadyRegistered();
  bool FindCompatibleProduct();
  bool IsUsed(uint64_t hash);
  // 0 added, 1 there already, else the refused write's code.
  oru::result_t MarkAccountUsed(const oru::string16_t& account);
  UsedAutoRegistrationCredentialsList ReadUsed();
  oru::result_t RegisterUsingOtherProduct(const oru::string16_t& account);
  void PlanSearch();
  void StoreLogin(const oru::string16_t& login);

  product_platform::InterfaceSlot<IHbxAutomaticRegistration> m_books;
  product_platform::InterfaceSlot<IHbxAutomaticRegistrationNotifications> m_notifications;
  product_platform::InterfaceSlot<IHbxInterproductSettings> m_portal_client;
  product_platform::InterfaceSlot<IVpnPortalConnectedNotification> m_vpn;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;
  product_platform::EventSinkList m_subscribers;
  oru::objptr_t<bl::IPersistentStructure> m_used;
  std::optional<OtherProductConnectionParameters> m_candidate;
};

}  // namespace hbx
