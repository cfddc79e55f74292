// A logic's subscription to agreement acceptance changes, made through its
// service locator at construction; the logic registers the outcome so the
// framework unsubscribes it at release.
#pragma once

#include <functional>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"

namespace agreements {

struct AcceptanceSubscription {
  // The lookup's or Subscribe's failure, else success.
  oru::result_t result;
  // Holds the subscription; answers 0x8000FFFF when there was none.
  std::function<oru::result_t()> unsubscriber;
};

inline AcceptanceSubscription SubscribeToAcceptanceChanges(oru::IServiceLocator* locator,
                                                           licensing::agreements::IAcceptanceFactChangedEvent* sink) {
  using licensing::agreements::IAgreementChangedEventsSubscription;
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(IAgreementChangedEventsSubscription::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  oru::objptr_t<IAgreementChangedEventsSubscription> subscription(
      oru::Succeeded(rc) ? static_cast<IAgreementChangedEventsSubscription*>(raw) : nullptr);
  if (subscription) {
    rc = subscription->Subscribe(sink);
    if (oru::Failed(rc)) subscription.reset();
  }
  std::function<oru::result_t()> unsubscriber = [subscription, sink]() mutable -> oru::result_t {
    if (!subscription) return oru::eUnexpected;
    const oru::result_t result = subscription->Unsubscribe(sink);
    subscription.reset();
    return result;
  };
  return {rc, std::move(unsubscriber)};
}

}  // namespace agreements
