// ContentUpdatesEventsHandler: the content-update subscriptions the content
// service takes for its callers. Each subscription is a proxy registered with
// the host's in-product message component under the aliased content type;
// a push runs through the content provider (type check and decorator chain)
// and reaches the subscriber in the form it asked for. When the host
// component comes or goes, every subscriber is refreshed or told there is
// none; at the going-to-stop event every proxy is withdrawn for good.
//
// Threading: one lock guards the host interface and the proxy list;
// Subscribe and Unsubscribe call the host under it, the status refresh and
// the going-to-stop withdrawal work on a copy outside it. Proxies hold no
// lock: their fields never change.
#pragma once

#include <mutex>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "ipm/public/content_updates.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/vector.h"

namespace ipm {

extern const product_platform::LogicRegistration kContentUpdatesEventsHandlerRegistration;

// A subscription as the host sees it: the host's callback, with what the
// handler needs to find and refresh it.
class SubscriptionProxyBase : public oru::ObjectImpl<IHostContentUpdateCallback> {
 public:
  oru::IObject* GetSubscriber() const noexcept { return m_subscriber.get(); }
  oru::types::serid_t GetSerId() const noexcept { return m_serid; }
  const IpmLocale& GetLocale() const noexcept { return m_locale; }

  // Traces the push, then delivers it; a failure is traced at 300 and the
  // host gets 0 all the same.
  oru::result_t OnContentUpdated(const RawContentVector& rawContents) final;

 protected:
  SubscriptionProxyBase(oru::IServiceLocator* locator, const char* name, oru::objptr_t<oru::IObject> subscriber,
                        const IpmLocale& locale, oru::types::serid_t aliased);
  ~SubscriptionProxyBase() override = default;

  virtual void Deliver(const RawContentVector& rawContents) = 0;

  oru::IServiceLocator* locator() const noexcept { return m_locator.get(); }
  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }
  // The subscriber's address as traced.
  uintptr_t SubscriberAddress() const noexcept { return reinterpret_cast<uintptr_t>(m_subscriber.get()); }

 private:
  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  const oru::objptr_t<oru::IObject> m_subscriber;
  const IpmLocale m_locale;
  const oru::types::serid_t m_serid;
};

class ContentUpdatesEventsHandler final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IContentStatusSink, product_platform::listing::kExclusive>,
          product_platform::Served<IContentUpdatesSubscriptions>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws when the locator has no IHostContentSubscription.
  explicit ContentUpdatesEventsHandler(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t Subscribe(oru::types::serid_t serid, const IpmLocale& locale,
                          IContentUpdatesSubscriber* subscriber) override;
  oru::result_t SubscribeContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                      IContentArrayUpdatesSubscriber* subscriber) override;
  oru::result_t SubscribeContentObjects(oru::types::serid_t serid, const IpmLocale& locale,
                                        IContentUpdatesSubscriber* subscriber) override;
  oru::result_t Unsubscribe(oru::IObject* subscriber) override;

  void NotifyContentStatus(bool isAvailable) override;

  void OnProductGoingToStop() override;

 private:
  enum class Kind { kSingle, kArray, kObjects };
  using ProxyList = oru::types::vector_t<oru::objptr_t<SubscriptionProxyBase>>;

  ~ContentUpdatesEventsHandler() override = default;

  oru::result_t SubscribeAs(Kind kind, oru::types::serid_t serid, const IpmLocale& locale, oru::IObject* subscriber);
  bool IsStopping() const;

  std::mutex m_lock;
  oru::objptr_t<IHostContentSubscription> m_host;  // under m_lock; null after going-to-stop
  ProxyList m_proxies;                            // under m_lock, in subscription order
};

}  // namespace ipm
