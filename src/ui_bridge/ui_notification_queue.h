// UINotificationQueue (class id 0x0DA92DF8): structured notifications for
// the user-interface clients, one queue per client. Producers add, update
// and withdraw them, for one client or all; a client pulls them one at a
// time through the show decider and the tray settings. What arrives while
// no client is known waits for the first one. A client pulls and counts
// only its own session's queue.
//
// Threading: adding, removing and re-evaluation run on the pipeline; pulls,
// counts, connection and disconnection on the callers' threads. The state
// lock guards the client map and the pending queue; each queue's lock its
// lists, never taken with the state lock held. The decider, the settings and
// the pop sinks are called under the pulled queue's lock; the source sinks
// under no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "contracts/ui/ui_notifications.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/ui_sessions.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/notification_settings.h"
#include "ui_bridge/subscription_part.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kUINotificationQueueClassId = 0x0DA92DF8;
inline constexpr const char* kUINotificationQueueSource = "ui_notification_queue";

extern const product_platform::LogicRegistration kUINotificationQueueRegistration;

class UINotificationQueue final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic,
          product_platform::Served<bl_lib::IUINotificationQueue, product_platform::listing::kExclusive>,
          product_platform::Served<bl_lib::IUINotificationSource>,
          product_platform::Sink<IUiSessionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IUINotificationShowDeciderEvents, product_platform::listing::kReceived>> {
 public:
  // Throws oru::CheckResultFailedException when the UI session
  // subscription fails.
  explicit UINotificationQueue(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IUINotificationQueue
  oru::result_t Add(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback, const oru::string8_t& tag,
                    GuiId gui) override;
  oru::result_t AddOrUpdate(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback,
                            const oru::string8_t& tag, GuiId gui) override;
  oru::result_t RemoveByTag(const oru::string8_t& tag, GuiId gui) override;

  // IUINotificationSource
  oru::result_t PopNotification(const bl_lib::UiState& ui, bl_lib::UINotificationItem* item,
                                oru::IObject** callback) override;
  oru::result_t GetNotificationCount(GuiId gui, uint32_t* count) override;

  // Sinks
  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;
  oru::result_t OnDecisionChanged() override;

 protected:
  void* FindLogicInterface(oru::iid_t iid) noexcept override;

 private:
  ~UINotificationQueue() override = default;

  struct Item {
    bl_lib::UINotificationItem item;
    oru::objptr_t<oru::IObject> callback;
  };
  struct ClientQueue {
    // Written once, when the queue is bound.
    std::atomic<uint64_t> guiId{GuiId::Any().value()};
    std::list<Item> ready;
    std::list<Item> postponed;
    std::recursive_mutex lock;
  };
  using QueuePtr = std::shared_ptr<ClientQueue>;

  Item MakeItem(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback, const oru::string8_t& tag);
  // Blocked only when the tray switch answers off.
  bool Allowed(oru::types::serid_t serid);
  bl_lib::IUINotificationShowDecider* Decider();
  oru::result_t FindClientQueue(const GuiId& gui, QueuePtr& queue);
  std::vector<QueuePtr> Snapshot();
  void BindLocked(const GuiId& gui);
  void AddTask(const Item& item, const GuiId& gui, bool update);
  void RemoveTask(const oru::string8_t& tag, const GuiId& gui);
  void Reevaluate(bl_lib::IUINotificationShowDecider* decider);
  void NotifyAvailable();
  oru::result_t CheckCaller(const GuiId& client);

  std::map<GuiId, QueuePtr> m_clients;  // under state_lock()
  QueuePtr m_pending;                   // under state_lock()
  SubscriptionPart<bl_lib::IUINotificationSourceEventsSubscription> m_sourceSinks{*this};
  SubscriptionPart<bl_lib::IUINotificationPopEventsSubscription> m_popSinks{*this};
  product_platform::InterfaceSlot<product_platform::IUiSessionsProvider> m_sessions;
  product_platform::InterfaceSlot<INotificationSettingsProvider> m_settings;
  product_platform::InterfaceSlot<bl_lib::IUINotificationShowDecider> m_decider;
};

}  // namespace ui_bridge
