// UINotificationShowDecider (class id 0x54CEDF1F): whether a balloon or a
// UI notification may be shown now, wait, or be dropped. Other logics
// register decision makers, one list per kind; a question asks each maker
// of its kind in order and takes the largest answer, stopping at a drop.
// A maker's change of mind is passed on to the queues of its kind.
//
// Threading: Decide on the callers' threads over a snapshot of the list;
// registration from any thread, the subscription maps under the state lock;
// changes are passed on on the reporting maker's thread, under no lock.
#pragma once

#include <cstdint>
#include <map>

#include "contracts/ui/ui_notifications.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "runtime/event_sink_list.h"
#include "ui_bridge/subscription_part.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kUINotificationShowDeciderClassId = 0x54CEDF1F;
inline constexpr const char* kUINotificationShowDeciderSource = "ui_notification_show_decider";

extern const product_platform::LogicRegistration kUINotificationShowDeciderRegistration;

class UINotificationShowDecider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<bl_lib::IBalloonShowDecisionMakerRegistry>,
          product_platform::Served<bl_lib::IUINotificationShowDecisionMakerRegistry>,
          product_platform::Served<bl_lib::IUINotificationShowDecider, product_platform::listing::kExclusive>,
          product_platform::Served<bl_lib::IBalloonShowAggregatedDecider, product_platform::listing::kExclusive>> {
 public:
  explicit UINotificationShowDecider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // The registries.
  oru::result_t AddDecisionMaker(bl_lib::IBalloonShowDecisionMaker* maker,
                                 bl_lib::IDecisionMakerEventsSubscription* events) override;
  oru::result_t RemoveDecisionMaker(bl_lib::IBalloonShowDecisionMaker* maker) override;
  oru::result_t AddDecisionMaker(bl_lib::IUINotificationShowDecisionMaker* maker,
                                 bl_lib::IDecisionMakerEventsSubscription* events) override;
  oru::result_t RemoveDecisionMaker(bl_lib::IUINotificationShowDecisionMaker* maker) override;

  // The deciders.
  oru::result_t Decide(const bl_lib::UINotificationItem& item, const bl_lib::UiState* ui, uint32_t* result) override;
  oru::result_t Decide(const bl_lib::BalloonInfo& balloon, const bl_lib::UiState* ui, bool reevaluation,
                       uint32_t* result) override;

 protected:
  void* FindLogicInterface(oru::iid_t iid) noexcept override;

 private:
  ~UINotificationShowDecider() override;

  // The sink the decision makers of one kind report to: a back reference.
  template <class Events, class QueueEvents>
  class MakerEventsPart final : public Events {
   public:
    MakerEventsPart(product_platform::LogicBaseImpl& logic, const SubscriptionPart<QueueEvents>& queues)
        : m_logic(logic), m_queues(queues) {}
    uint32_t AddRef() override { return m_logic.AddBackRef(); }
    uint32_t Release() override { return m_logic.ReleaseRef(true); }
    oru::result_t QueryInterface(oru::iid_t iid, void** out) override;
    oru::result_t OnDecisionChanged() override;

   private:
    product_platform::LogicBaseImpl& m_logic;
    const SubscriptionPart<QueueEvents>& m_queues;
  };

  using BalloonQueuesPart = SubscriptionPart<bl_lib::IBalloonShowAggregatedDeciderEventsSubscription>;
  using UinQueuesPart = SubscriptionPart<bl_lib::IUINotificationShowDeciderEventsSubscription>;

  void Subscribe(oru::IObject* maker, bl_lib::IDecisionMakerEventsSubscription* events, oru::IObject* sink,
                 oru::iid_t events_iid, std::map<oru::IObject*, int32_t>& map);
  void Unsubscribe(oru::IObject* maker, std::map<oru::IObject*, int32_t>& map);

  BalloonQueuesPart m_balloonQueues{*this};
  UinQueuesPart m_uinQueues{*this};
  MakerEventsPart<bl_lib::IBalloonShowDecisionMakerEvents, bl_lib::IBalloonShowAggregatedDeciderEventsSubscription>
      m_balloonMakerSink{*this, m_balloonQueues};
  MakerEventsPart<bl_lib::IUINotificationShowDecisionMakerEvents, bl_lib::IUINotificationShowDeciderEventsSubscription>
      m_uinMakerSink{*this, m_uinQueues};
  product_platform::EventSinkList m_balloonMakers;
  product_platform::EventSinkList m_uinMakers;
  std::map<oru::IObject*, int32_t> m_balloonSubscriptions;  // under state_lock()
  std::map<oru::IObject*, int32_t> m_uinSubscriptions;      // under state_lock()
};

}  // namespace ui_bridge
