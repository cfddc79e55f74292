// Delivery of one event to the sinks of a list, the way every firing party
// delivers: a snapshot of the sinks, each called in order, synchronously, on
// the firing thread, with no lock held. A C++ exception escaping a sink
// counts as that sink's result 0x80000040. For an operation with a result,
// the first sink whose result is not 0x80027001 ends the firing with that
// result; when every sink answers 0x80027001, or there is none, the firing
// answers 0x80027001. An operation without a result is called on every sink.
//
//   oru::result_t rc = FireEvent(dispatcher, &IFooEvents::OnBar, a, b);
//
// Sinks are subscribed by their events interface pointer, so each is called
// as that interface. The arguments are passed to every sink as lvalues.
#pragma once

#include <cxxabi.h>

#include <type_traits>

#include "core/framework/events_dispatcher.h"
#include "runtime/boundary.h"
#include "runtime/event_sink_list.h"
#include "runtime/result.h"

namespace product_platform {

inline constexpr oru::result_t kEventNotHandled = static_cast<oru::result_t>(0x80027001);

template <class Events, class R, class... Params, class... Args>
auto FireEvent(const EventSinkList& sinks, R (Events::*operation)(Params...), Args&&... args) {
  static_assert(std::is_void_v<R> || std::is_same_v<R, oru::result_t>,
                "event operations return nothing or a result code");
  static_assert(std::is_base_of_v<oru::IObject, Events>);
  const EventSinkList::Snapshot snapshot = sinks.TakeSnapshot();
  if constexpr (std::is_void_v<R>) {
    for (oru::IObject* sink : snapshot) {
      try {
        (static_cast<Events*>(sink)->*operation)(args...);
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
      }
    }
  } else {
    for (oru::IObject* sink : snapshot) {
      oru::result_t rc;
      try {
        rc = (static_cast<Events*>(sink)->*operation)(args...);
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        rc = oru::eUnexpected;
      }
      if (rc != kEventNotHandled) return rc;
    }
    return kEventNotHandled;
  }
}

// Calls `call` with each sink of a snapshot of `sinks`, as Events, each on
// its own: one that throws is traced through `tracer` with `context` in
// front, and the sinks after it are still called.
template <class Events, class Call>
void CallEachSink(const EventSinkList& sinks, oru::ITracer* tracer, const char* context, Call&& call) {
  for (oru::IObject* sink : sinks.TakeSnapshot()) {
    try {
      call(static_cast<Events*>(sink));
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      oru::ManageException(tracer, context);
    }
  }
}

// Over a dispatcher the container handed out (by the event's firing id); a
// null dispatcher has no sinks.
template <class Events, class R, class... Params, class... Args>
auto FireEvent(IEventsDispatcher* dispatcher, R (Events::*operation)(Params...), Args&&... args) {
  if (dispatcher == nullptr) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return kEventNotHandled;
    }
  } else {
    return FireEvent(EventsDispatcher::FromInterface(dispatcher)->sinks(), operation, args...);
  }
}

}  // namespace product_platform
