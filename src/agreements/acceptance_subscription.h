// A logic's subscription to agreement acceptance changes, made through its
// service locator at construction; the logic registers the outcome so the
// framework unsubscribes it at release.
#pragma once

#include "agreements/public/acceptance_fact_events.h"
#include "core/framework/logic_base.h"
#include "runtime/result.h"

namespace agreements {

struct AcceptanceSubscription {
  // The lookup's or Subscribe's failure, else success.
  oru::result_t result;
  // Holds the subscription; answers 0x8000FFFF when there was none.
  product_platform::Unsubscriber unsubscriber;
};

AcceptanceSubscription SubscribeToAcceptanceChanges(oru::IServiceLocator* locator,
                                                    licensing::agreements::IAcceptanceFactChangedEvent* sink);

}  // namespace agreements
