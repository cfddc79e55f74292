// IpmService: how every logic gets in-product content. It resolves the
// locale of a request (the given one, else the current one) and hands the
// request on: immediate ones to the content provider, asynchronous ones to
// its own requests handler, subscriptions to the content updates handler. It
// also publishes the module's HTTPS certificate handler to the host for as
// long as the product runs.
//
// Threading: any thread. The current locale is copied and replaced under a
// small lock of its own; the interface slots are filled once; the handlers
// guard their own state.
#pragma once

#include <mutex>

#include "contracts/product_info/product_locale.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "ipm/ipm_content_async_requests_handler.h"
#include "ipm/public/content.h"
#include "ipm/public/content_provider.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "ipm/public/https_certificate_handler.h"
#include "ipm/public/ipm_service.h"
#include "runtime/objptr.h"

namespace ipm {

extern const product_platform::LogicRegistration kIpmServiceRegistration;

class IpmService final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IIPMService>,
          product_platform::Served<IIpmService2>, product_platform::Sink<IContentUpdateStatusEvents>,
          product_platform::Sink<edition::ILocaleChangedEvent,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::CheckResultFailedException when a part cannot be made, the
  // locale cannot be read, the status subscription is refused or the host
  // refuses the certificate handler.
  explicit IpmService(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IIPMService
  oru::result_t GetContent(oru::types::serid_t serid, const IpmLocale* locale, oru::anydescrptr_holder_t<>* object,
                           bool* isDefault) override;
  oru::result_t GetContentArray(oru::types::serid_t serid, const IpmLocale* locale,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>* objects) override;
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t serid, const IpmLocale* locale,
                                            IContentRequestCallback* callback) override;
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t serid, const IpmLocale* locale,
                                                   IContentRequestCallback* callback) override;
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t serid, IContentRequestCallback* callback) override;
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                          IContentUpdatesSubscriber* subscriber) override;
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                               IContentUpdatesSubscriber* subscriber) override;
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject* subscriber) override;

  // IIpmService2
  oru::result_t GetCustomizableContent(oru::types::serid_t serid, const char16_t* locale,
                                       IContentArray** array) override;
  oru::result_t Reserved4() override;
  oru::result_t Reserved5() override;
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const char16_t* locale,
                                          IContentArrayUpdatesSubscriber* subscriber) override;
  oru::result_t UnsubscribeFromContentUpdates(IContentArrayUpdatesSubscriber* subscriber) override;

  // Sinks
  oru::result_t OnContentStatusUpdated(ContentUpdateStatus status) override;
  void OnLocaleChanged(const oru::string8_t& old_locale, const oru::string8_t& new_locale) override;
  void OnProductGoingToStop() override;

  // The current locale, a copy.
  IpmLocale CurrentLocale() const;

 private:
  ~IpmService() override = default;

  bool IsStopping() const;
  IpmLocale Resolve(const IpmLocale* locale);
  IpmLocale Resolve(const char16_t* locale);
  oru::result_t AddAsyncRequest(const char* name, oru::types::serid_t serid, const IpmLocale* locale,
                                IContentRequestCallback* callback, bool update);
  oru::result_t ReadArray(oru::types::serid_t serid, const IpmLocale* given, const IpmLocale& resolved,
                          oru::objptr_t<IContentArray>* array);
  oru::result_t Subscribe(const char* name, oru::types::serid_t serid, const IpmLocale& locale,
                          oru::IObject* subscriber, int kind);
  oru::result_t Unsubscribe(oru::IObject* subscriber);
  oru::result_t FailedCheck(int line, const char* expression);

  mutable std::mutex m_locale_lock;
  IpmLocale m_locale;  // under m_locale_lock
  oru::objptr_t<IIpmContentAsyncRequestsHandler> m_requests;
  oru::objptr_t<IHttpsCertificateHandler> m_cert_handler;
  product_platform::InterfaceSlot<IContentUpdatesSubscriptions> m_subscriptions;
  product_platform::InterfaceSlot<IContentProvider> m_provider;
  product_platform::InterfaceSlot<IIpmLocaleOverride> m_override;
};

}  // namespace ipm
