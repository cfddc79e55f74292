// A decider's change-notifier list: the aggregators' "ask again" sinks. It is
// an object of its own, so that the aggregator holding it keeps no reference
// to the decider; the decider serves it under the list's id through
// ServedChangeSinks.
//
// Threading: any thread; the list has its own lock and notifies over a
// snapshot.
#pragma once

#include "core/framework/logic_base.h"
#include "core/public/balloon_queue.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace device_modes {

class DeciderChangeSinks final : public oru::ObjectImpl<bl_lib::IDecisionMakerEventsSubscription> {
 public:
  static oru::objptr_t<DeciderChangeSinks> Create() { return oru::objptr_t<DeciderChangeSinks>(new DeciderChangeSinks()); }

  oru::result_t Subscribe(oru::IObject* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_sinks.Unsubscribe(sink); }

  // Slot 3 of every sink, E being the events interface the sinks are of.
  template <class E>
  void Notify() const {
    const auto snapshot = m_sinks.TakeSnapshot();
    for (oru::IObject* sink : snapshot) static_cast<E*>(sink)->OnDecisionChanged();
  }

 private:
  DeciderChangeSinks() = default;
  ~DeciderChangeSinks() override = default;

  product_platform::EventSinkList m_sinks;
};

// A LogicImpl entry serving the list interface I (its QueryInterface id) over
// the logic's list for that id: the owner supplies ChangeSinksOf(iid).
template <class I>
struct ServedChangeSinks {
  static constexpr bool kServed = true;
  static constexpr unsigned kListing = product_platform::listing::kUnlisted;
  using Interface = I;

  template <class Owner>
  class Impl : public product_platform::detail::ServedInterfaceImpl<I, Owner> {
   public:
    oru::result_t Subscribe(oru::IObject* sink) override { return ChangeSinksOf(I::iid).Subscribe(sink); }
    oru::result_t Unsubscribe(oru::IObject* sink) override { return ChangeSinksOf(I::iid).Unsubscribe(sink); }

   protected:
    Impl() = default;
    ~Impl() = default;
    virtual DeciderChangeSinks& ChangeSinksOf(oru::iid_t iid) = 0;
  };
};

}  // namespace device_modes
