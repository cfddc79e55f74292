#include "ui_bridge/ui_notification_show_decider.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/framework/logic_declaration.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

namespace {


constexpr uint32_t kLineSubscribe = 107;
constexpr uint32_t kLineUnsubscribe = 128;

std::string Hex(uint64_t value, bool fixed) {
  char text[24];
  std::snprintf(text, sizeof text, fixed ? "0x%08llx" : "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Address(const void* p) { return Hex(reinterpret_cast<uintptr_t>(p), false); }

oru::types::serid_t SerIdOf(const oru::anydescrptr_holder_t<>& holder) {
  return !holder.empty() && holder.descriptor() != nullptr ? holder.descriptor()->serid : 0;
}

// Asks the makers of a snapshot in order; the largest answer wins, a drop
// ends the walk.
template <class Maker, class Ask>
uint32_t Combine(const product_platform::EventSinkList::Snapshot& makers, Ask&& ask) {
  uint32_t result = bl_lib::kShowDecisionShow;
  for (oru::IObject* entry : makers) {
    uint32_t answer = 0;
    ask(static_cast<Maker*>(entry), &answer);
    result = std::max(result, answer);
    if (result == bl_lib::kShowDecisionDrop) break;
  }
  return result;
}

}  // namespace

constinit const product_platform::LogicRegistration kUINotificationShowDeciderRegistration =
    product_platform::DeclareLogic<
        UINotificationShowDecider,
        product_platform::AlsoListed<product_platform::listing::kPublished,
                                     bl_lib::IUINotificationShowDeciderEventsSubscription,
                                     bl_lib::IBalloonShowAggregatedDeciderEventsSubscription>,
        product_platform::AlsoListed<product_platform::listing::kReceived,
                                     bl_lib::IUINotificationShowDecisionMakerEvents,
                                     bl_lib::IBalloonShowDecisionMakerEvents>>(
        {.clsid = kUINotificationShowDeciderClassId});

UINotificationShowDecider::UINotificationShowDecider(product_platform::LogicContext* context)
    : LogicImpl(context, "uin.UINotificationShowDecider") {}

UINotificationShowDecider::~UINotificationShowDecider() {
  DisconnectBeforeDestruction();
  std::lock_guard lock(state_lock());
  m_balloonSubscriptions.clear();
  m_uinSubscriptions.clear();
}

void* UINotificationShowDecider::FindLogicInterface(oru::iid_t iid) noexcept {
  if (iid == bl_lib::IUINotificationShowDeciderEventsSubscription::iid) {
    return static_cast<bl_lib::IUINotificationShowDeciderEventsSubscription*>(&m_uinQueues);
  }
  if (iid == bl_lib::IBalloonShowAggregatedDeciderEventsSubscription::iid) {
    return static_cast<bl_lib::IBalloonShowAggregatedDeciderEventsSubscription*>(&m_balloonQueues);
  }
  return LogicImpl::FindLogicInterface(iid);
}

template <class Events, class QueueEvents>
oru::result_t UINotificationShowDecider::MakerEventsPart<Events, QueueEvents>::QueryInterface(oru::iid_t iid,
                                                                                            void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  if (iid != Events::iid) {
    *out = nullptr;
    return oru::eNoInterface;
  }
  m_logic.AddBackRef();
  *out = static_cast<Events*>(this);
  return oru::sOk;
}

template <class Events, class QueueEvents>
oru::result_t UINotificationShowDecider::MakerEventsPart<Events, QueueEvents>::OnDecisionChanged() {
  using Sink = std::conditional_t<std::is_same_v<Events, bl_lib::IBalloonShowDecisionMakerEvents>,
                                  bl_lib::IBalloonShowAggregatedDeciderEvents, bl_lib::IUINotificationShowDeciderEvents>;
  const auto sinks = m_queues.Sinks();
  for (oru::IObject* sink : sinks) static_cast<Sink*>(sink)->OnDecisionChanged();
  return oru::sOk;
}

void UINotificationShowDecider::Subscribe(oru::IObject* maker, bl_lib::IDecisionMakerEventsSubscription* events,
                                          oru::IObject* sink, oru::iid_t events_iid,
                                          std::map<oru::IObject*, int32_t>& map) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 800, << "Subscribing to decision maker events");
  const oru::result_t subscribed = events->Subscribe(sink);
  auto subscription = oru::objptr_t<bl_lib::IDecisionMakerEventsSubscription>::share(events);
  int32_t handle = -1;
  const oru::result_t rc = RegisterSubscription(
      subscribed, [subscription, sink]() { return subscription->Unsubscribe(sink); }, events_iid, &handle, 0);
  if (rc < 0) throw oru::CheckResultFailedException(kUINotificationShowDeciderSource, kLineSubscribe, rc);
  map[maker] = handle;
}

void UINotificationShowDecider::Unsubscribe(oru::IObject* maker, std::map<oru::IObject*, int32_t>& map) {
  std::lock_guard lock(state_lock());
  const auto found = map.find(maker);
  if (found == map.end()) return;
  const oru::result_t rc = LogicBaseImpl::Unsubscribe(&found->second);
  if (rc < 0) throw oru::CheckResultFailedException(kUINotificationShowDeciderSource, kLineUnsubscribe, rc);
  ORU_TRACE(tracer(), 800, << "Unsubcribed from decision maker events");
  map.erase(found);
}

oru::result_t UINotificationShowDecider::AddDecisionMaker(bl_lib::IBalloonShowDecisionMaker* maker,
                                                          bl_lib::IDecisionMakerEventsSubscription* events) {
  if (maker == nullptr) return oru::eInvalidArgument;
  if (events != nullptr) {
    Subscribe(maker, events, static_cast<bl_lib::IBalloonShowDecisionMakerEvents*>(&m_balloonMakerSink),
              bl_lib::IBalloonShowDecisionMakerEvents::iid, m_balloonSubscriptions);
  }
  m_balloonMakers.Subscribe(maker);
  ORU_TRACE(tracer(), 800, << "Added decision maker: p = " << Address(maker));
  return oru::sOk;
}

oru::result_t UINotificationShowDecider::RemoveDecisionMaker(bl_lib::IBalloonShowDecisionMaker* maker) {
  m_balloonMakers.Unsubscribe(maker);
  Unsubscribe(maker, m_balloonSubscriptions);
  ORU_TRACE(tracer(), 800, << "Removed decision maker: p = " << Address(maker));
  return oru::sOk;
}

oru::result_t UINotificationShowDecider::AddDecisionMaker(bl_lib::IUINotificationShowDecisionMaker* maker,
                                                          bl_lib::IDecisionMakerEventsSubscription* events) {
  if (maker == nullptr) return oru::eInvalidArgument;
  if (events != nullptr) {
    Subscribe(maker, events, static_cast<bl_lib::IUINotificationShowDecisionMakerEvents*>(&m_uinMakerSink),
              bl_lib::IUINotificationShowDecisionMakerEvents::iid, m_uinSubscriptions);
  }
  m_uinMakers.Subscribe(maker);
  ORU_TRACE(tracer(), 800, << "Added decision maker: p = " << Address(maker));
  return oru::sOk;
}

oru::result_t UINotificationShowDecider::RemoveDecisionMaker(bl_lib::IUINotificationShowDecisionMaker* maker) {
  m_uinMakers.Unsubscribe(maker);
  Unsubscribe(maker, m_uinSubscriptions);
  ORU_TRACE(tracer(), 800, << "Removed decision maker: p = " << Address(maker));
  return oru::sOk;
}

oru::result_t UINotificationShowDecider::Decide(const bl_lib::UINotificationItem& item, const bl_lib::UiState* ui,
                                                uint32_t* result) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = bl_lib::kShowDecisionShow;
  const oru::types::serid_t serid = SerIdOf(item.notification);
  const auto makers = m_uinMakers.TakeSnapshot();
  ORU_TRACE(tracer(), 800, << "Deciding for " << Hex(serid, true) << ", has " << makers.size() << " deciders");
  *result = Combine<bl_lib::IUINotificationShowDecisionMaker>(
      makers, [&](bl_lib::IUINotificationShowDecisionMaker* maker, uint32_t* answer) { maker->Decide(item, ui, answer); });
  ORU_TRACE(tracer(), 700, << "Decision for UI notification " << Hex(serid, false) << " is " << *result);
  return oru::sOk;
}

oru::result_t UINotificationShowDecider::Decide(const bl_lib::BalloonInfo& balloon, const bl_lib::UiState* ui,
                                                bool reevaluation, uint32_t* result) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = bl_lib::kShowDecisionShow;
  const oru::types::serid_t serid = SerIdOf(balloon.payload);
  const auto makers = m_balloonMakers.TakeSnapshot();
  ORU_TRACE(tracer(), 800, << "Deciding for " << Hex(serid, true) << ", has " << makers.size() << " deciders");
  *result = Combine<bl_lib::IBalloonShowDecisionMaker>(
      makers, [&](bl_lib::IBalloonShowDecisionMaker* maker, uint32_t* answer) {
        maker->Decide(balloon, ui, reevaluation, answer);
      });
  ORU_TRACE(tracer(), 700, << "Decision for balloon " << Hex(serid, false) << " is " << *result);
  return oru::sOk;
}

}  // namespace ui_bridge
