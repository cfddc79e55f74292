// The container's event dispatchers as the business logic's locator answers
// them: one per event, by its subscription and firing ids.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>

#include "core/framework/events_dispatcher.h"
#include "doubles/fake_service_locator.h"
#include "doubles/locator_answer.h"
#include "runtime/objptr.h"

namespace product_platform::test {

class EventBus {
 public:
  EventBus(oru::test::FakeServiceLocator& locator, std::initializer_list<oru::iid_t> events) {
    for (const oru::iid_t e : events) {
      auto& entry = m_entries[e];
      entry.dispatcher = EventsDispatcher::Create();
      entry.subscription = std::make_unique<LocatorAnswer>(SubscriptionIdOf(e), entry.dispatcher->AsInterface());
      entry.firing = std::make_unique<LocatorAnswer>(FiringIdOf(e), entry.dispatcher->AsInterface());
      locator.Provide(SubscriptionIdOf(e), entry.subscription.get());
      locator.Provide(FiringIdOf(e), entry.firing.get());
    }
  }
  IEventsDispatcher* operator[](oru::iid_t e) { return m_entries.at(e).dispatcher->AsInterface(); }
  // The sinks subscribed to `e` now.
  uint32_t Sinks(oru::iid_t e) { return m_entries.at(e).dispatcher->sinks().TakeSnapshot().size(); }

 private:
  struct Entry {
    oru::objptr_t<EventsDispatcher> dispatcher;
    std::unique_ptr<LocatorAnswer> subscription;
    std::unique_ptr<LocatorAnswer> firing;
  };
  std::map<oru::iid_t, Entry> m_entries;
};

}  // namespace product_platform::test
