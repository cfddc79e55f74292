// Events of the agreements manager: every registered acceptance fact goes to
// every subscribed sink, one fact at a time, in push order. The dispatcher
// (class id 0xF65AF14B) answers the subscription and the firing interface.
#pragma once

#include "core/public/agreements_manager.h"
#include "runtime/iobject.h"

namespace licensing::agreements {

// The sink of the events 0xFFCC79A5. What it answers is not looked at.
struct IAcceptanceFactChangedEvent : oru::IObject {
  static constexpr oru::iid_t iid = 0xFFCC79A5;

  virtual oru::result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) = 0;  // slot 3

 protected:
  ~IAcceptanceFactChangedEvent() = default;
};

struct IAgreementChangedEventsSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0xF501F231;

  // Holds a reference on the sink.
  virtual oru::result_t Subscribe(IAcceptanceFactChangedEvent* sink) = 0;  // slot 3
  // 0, or 1 when a delivery to the sink runs (it is released when that
  // ends); 0x8000004C for a sink not subscribed.
  virtual oru::result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) = 0;  // slot 4
  // Returns once no delivery to the sink runs, then releases it. Called
  // from the sink's own delivery: 0x8000006A, nothing changed.
  virtual oru::result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) = 0;  // slot 5

 protected:
  ~IAgreementChangedEventsSubscription() = default;
};

struct IAcceptanceFactChangedEventDispatcher : oru::IObject {
  static constexpr oru::iid_t iid = 0xE71C484B;

  // Queues copies of [first, last).
  virtual oru::result_t Push(const AcceptanceFact* first, const AcceptanceFact* last) = 0;  // slot 3
  // Delivers what is queued; while another thread delivers it returns at
  // once and that thread delivers the new facts too.
  virtual oru::result_t Dispatch() = 0;  // slot 4

 protected:
  ~IAcceptanceFactChangedEventDispatcher() = default;
};

}  // namespace licensing::agreements
