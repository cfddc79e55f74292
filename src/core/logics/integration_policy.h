// VantIntegrationPolicy: how far this edition integrates with the maker's
// base product beside it. The base-product detector feeds it once
// (InitializeIntegration) with both products' localizations and compatible
// customizations; it answers three permissions (credentials sharing with the
// account portal, partial and full integration), hands the portal client the
// services whose stored credentials may be tried, and tells its subscribers
// when the portal connection is there.
//
// Threading: any thread. The flags and the service list are guarded by the
// logic's state lock; no foreign call is made under it. Permission queries
// block until the first InitializeIntegration, at most 30 s each, then answer
// 0x80000063. Subscribers are called on the logic's asynchronous jobs, never
// on the caller of OnHbxConnected, from a snapshot of the list, so they may
// (un)subscribe while called.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/configuration.h"
#include "runtime/basic_string.h"
#include "runtime/event.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// The portal client's settings for a registration with another product's
// credentials. Declared here until the portal subsystem lands, which then
// takes the declaration over unchanged.
struct IHbxInterproductSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x5AEE8B5E;

  // Appends a service whose stored credentials are tried; no duplicate check.
  virtual oru::result_t AddCredentialsSource(uint32_t service) = 0;         // slot 3
  virtual oru::result_t SetAutoRegisterCredentials(bool enabled) = 0;       // slot 4
  virtual oru::result_t GetCredentialsSources(bl_lib::IdList& sources) = 0;  // slot 5
  virtual oru::result_t GetTestUrlsMode(oru::string8_t& mode) = 0;          // slot 6

 protected:
  ~IHbxInterproductSettings() = default;
};

// What subscribers of IHbxConnectedSubscription implement.
struct IHbxConnectedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xEC2C5C52;

  // The portal connection is there and credentials sharing is permitted.
  virtual void OnHbxConnected() = 0;  // slot 3

 protected:
  ~IHbxConnectedEvents() = default;
};

// Slot 3 subscribes an IHbxConnectedEvents sink, slot 4 unsubscribes it.
using IHbxConnectedSubscription = product_platform::ISinkSubscription<0x9070A5FA>;

struct IVantIntegrationControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x87DBC79A;

  // Decides the permissions from this product's and the base product's
  // localization, this product's compatible base-product customizations
  // (traced only) and the base product's compatible customizations of this
  // product (";"-separated); then offers the credential services and runs
  // OnHbxConnected.
  virtual oru::result_t InitializeIntegration(const oru::string8_t& own_localization,
                                              const oru::string8_t& base_localization,
                                              const oru::string8_t& own_compatible,
                                              const oru::string8_t& base_compatible) = 0;  // slot 3
  // Tells the subscribers, asynchronously, when sharing is permitted.
  virtual oru::result_t OnHbxConnected() = 0;  // slot 4

 protected:
  ~IVantIntegrationControl() = default;
};

// Each answers 0 when permitted, 1 when not, 0x80000063 when the decision
// was not made within 30 s.
struct IVantIntegrationPolicy : oru::IObject {
  static constexpr oru::iid_t iid = 0xC15E91CF;

  virtual oru::result_t IsCredentialSharingSupported() = 0;   // slot 3
  virtual oru::result_t IsPartialIntegrationSupported() = 0;  // slot 4
  virtual oru::result_t IsFullIntegrationSupported() = 0;     // slot 5

 protected:
  ~IVantIntegrationPolicy() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kVantIntegrationPolicyClassId = 0xBD518D6B;
inline constexpr const char* kVantIntegrationPolicySource =
    "tolvan/zad_platform/src/bl_lib/logic/vant_integration_policy";
// How long a permission query waits for the decision.
inline constexpr uint32_t kIntegrationWaitMs = 30000;

// The logic's registration record. Not in the production tables until the
// portal client it requires exists.
extern const LogicRegistration kVantIntegrationPolicyRegistration;

// The customization of a localization text: the variant of a locale tag
// "ll[-Ssss][-RR|-ddd[-variant]]" (language, script, region, variant), empty
// for an empty text, a tag without variant or a text that is no such tag.
oru::string8_t LocalizationCustomization(const oru::string8_t& localization);

class VantIntegrationPolicy final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IVantIntegrationControl>,
          product_platform::Served<IVantIntegrationPolicy>, product_platform::Served<IHbxConnectedSubscription>,
          product_platform::Served<IVantIntegrationSettings, product_platform::listing::kExclusive>> {
 public:
  // Takes the portal client at once (the core's failure throws) and creates
  // the decision's event (failure: oru::CheckResultFailedException, line 83).
  explicit VantIntegrationPolicy(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IVantIntegrationControl
  oru::result_t InitializeIntegration(const oru::string8_t& own_localization, const oru::string8_t& base_localization,
                                      const oru::string8_t& own_compatible,
                                      const oru::string8_t& base_compatible) override;
  oru::result_t OnHbxConnected() override;

  // IVantIntegrationPolicy
  oru::result_t IsCredentialSharingSupported() override;
  oru::result_t IsPartialIntegrationSupported() override;
  oru::result_t IsFullIntegrationSupported() override;

  // IHbxConnectedSubscription: the event sink list's answers.
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // IVantIntegrationSettings
  void SetPartialFeaturesEnabled(bool enabled) override;
  void SetCredentialServices(const IdList& services) override;

 private:
  ~VantIntegrationPolicy() override = default;

  IHbxInterproductSettings* PortalClient();
  // 0 once the decision is made, 0x80000063 when the wait timed out or failed.
  oru::result_t WaitInitializationCompleted();
  oru::result_t Permission(const bool VantIntegrationPolicy::*flag, int32_t line, const char* context);
  void Decide(const oru::string8_t& own_localization, const oru::string8_t& base_localization,
              const oru::string8_t& own_compatible, const oru::string8_t& base_compatible);
  void OfferCredentialServices();

  product_platform::EventSinkList m_sinks;
  product_platform::InterfaceSlot<IHbxInterproductSettings> m_portal_client;
  IdList m_credential_services;
  bool m_credential_sharing_allowed = false;
  bool m_partial_integration_allowed = false;
  bool m_full_integration_allowed = false;
  // Written by the configurator without the lock, read under it.
  std::atomic<bool> m_partial_features_enabled{false};
  oru::win32::Event m_initialized;
};

}  // namespace bl_lib
