// FilteringParamsProvider: the facts by which in-product content is
// filtered, computed from their sources at each request (never cached), read
// by name or all at once by the host's in-product message component. While
// the component loader has the watch on, a change of a source (an agreement's
// acceptance, the portal status or connection, the product locale) tells the
// host component which names are stale, on the logic's executor; when the
// component answers that content must be refreshed, a content update is
// asked for.
//
// Threading: requests run on the callers' threads over local data and the
// lazily filled interface slots; change events only plan an asynchronous
// invalidation.
#pragma once

#include <vector>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "contracts/product_info/product_locale.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "ipm/ipm_environment.h"
#include "ipm/public/filtering_params.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"

namespace ipm {

extern const product_platform::LogicRegistration kFilteringParamsProviderRegistration;

class FilteringParamsProvider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IFilteringParamsProvider>,
          product_platform::Served<IFilteringParamsControl, product_platform::listing::kExclusive>,
          product_platform::Served<IFilteringParamsRefresh>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<hbx::IHbxStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<edition::ILocaleChangedEvent, product_platform::listing::kReceived>,
          product_platform::Sink<hbx::IHbxConnectionStatusEvents, product_platform::listing::kReceived>> {
 public:
  // Throws when the IPM environment cannot be made.
  explicit FilteringParamsProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t GetAllParams(FilteringParams* params) override;
  oru::result_t GetParam(const oru::string8_t& name, oru::variant_t* value) override;

  oru::result_t SubscribeToChanges() override;
  void UnsubscribeFromChanges() override;
  void InvalidateAll() override;

  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  oru::result_t OnHbxStatusChanged(const uint32_t& status) override;
  void OnLocaleChanged(const oru::string8_t& old_locale, const oru::string8_t& new_locale) override;
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;

 private:
  using Getter = oru::variant_t (FilteringParamsProvider::*)();
  struct Entry {
    oru::string8_t name;
    Getter getter;
  };

  ~FilteringParamsProvider() override = default;

  const Entry* Find(const oru::string8_t& name) const;
  void Invalidate(std::vector<const char*> names);
  void RunInvalidation(const std::vector<const char*>& names);
  template <class Subscription, class Sink>
  void SubscribeOne(oru::iid_t events, Sink* sink, const char* failure);

  oru::variant_t Agreements();
  oru::variant_t ApplicationId();
  oru::variant_t ApplicationVersion();
  oru::variant_t BrowserInfo();
  oru::variant_t HardwareId();
  oru::variant_t HbxStatus();
  oru::variant_t HbxUserId();
  oru::variant_t Localization();
  oru::variant_t LocalizationList();
  oru::variant_t OsInfo();
  oru::variant_t PpcsId();
  oru::variant_t RebrandingCode();

  template <class T>
  oru::variant_t Structure(const T& value);

  product_platform::InterfaceSlot<hbx::facade::IDeviceInfoProvider> m_device_info;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  oru::objptr_t<IIpmEnvironment> m_environment;
  std::vector<Entry> m_table;  // sorted by name, never changed after construction
};

}  // namespace ipm
