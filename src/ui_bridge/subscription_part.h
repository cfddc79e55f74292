// A sink subscription that a logic serves beside others of the same shape:
// its own sink list, counted as the logic, answering the logic's
// QueryInterface. A logic whose entries would clash (two subscriptions, two
// sinks with one operation) holds such parts and answers them from
// FindLogicInterface.
//
// Threading: as the sink list; any thread.
#pragma once

#include "core/framework/logic_base.h"
#include "runtime/event_sink_list.h"

namespace ui_bridge {

template <class Subscription>
class SubscriptionPart final : public Subscription {
 public:
  explicit SubscriptionPart(product_platform::LogicBaseImpl& logic) : m_logic(logic) {}
  uint32_t AddRef() override { return m_logic.AddRef(); }
  uint32_t Release() override { return m_logic.Release(); }
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override { return m_logic.QueryInterface(iid, out); }
  oru::result_t Subscribe(oru::IObject* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_sinks.Unsubscribe(sink); }
  product_platform::EventSinkList::Snapshot Sinks() const { return m_sinks.TakeSnapshot(); }

 private:
  product_platform::LogicBaseImpl& m_logic;
  product_platform::EventSinkList m_sinks;
};

}  // namespace ui_bridge
