#include "core/framework/events_dispatcher.h"

namespace product_platform {

oru::objptr_t<EventsDispatcher> EventsDispatcher::Create() { return oru::objptr_t<EventsDispatcher>(new EventsDispatcher()); }

oru::result_t EventsDispatcher::QueryInterface(oru::iid_t iid, void** out) {
  // A firing party may ask by the firing id of the dispatcher's own interface.
  if (iid == FiringIdOf(EventsIdOfSubscriptionId(IEventsDispatcher::iid))) iid = IEventsDispatcher::iid;
  return Base::QueryInterface(iid, out);
}

}  // namespace product_platform
