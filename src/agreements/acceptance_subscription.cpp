#include "agreements/acceptance_subscription.h"

#include "runtime/objptr.h"

namespace agreements {

using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

AcceptanceSubscription SubscribeToAcceptanceChanges(oru::IServiceLocator* locator, IAcceptanceFactChangedEvent* sink) {
  void* raw = nullptr;
  oru::result_t rc = locator->GetInterface(IAgreementChangedEventsSubscription::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  oru::objptr_t<IAgreementChangedEventsSubscription> subscription(
      oru::Succeeded(rc) ? static_cast<IAgreementChangedEventsSubscription*>(raw) : nullptr);
  if (subscription) {
    rc = subscription->Subscribe(sink);
    if (oru::Failed(rc)) subscription.reset();
  }
  product_platform::Unsubscriber unsubscriber = [subscription, sink]() mutable -> oru::result_t {
    if (!subscription) return oru::eUnexpected;
    const oru::result_t result = subscription->Unsubscribe(sink);
    subscription.reset();
    return result;
  };
  return {rc, std::move(unsubscriber)};
}

}  // namespace agreements
