#include "ui_bridge/ui_notification_queue.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/vector.h"
#include "ui_bridge/caller_session.h"
#include "ui_bridge/client_queues.h"

namespace ui_bridge {

namespace {


constexpr uint32_t kLineSessionEvents = 61;
constexpr int32_t kLineCount = 152;
constexpr int32_t kLinePop = 171;
constexpr uint32_t kSettingsKey = 0xFFFFFFF0;

oru::types::serid_t SerIdOf(const oru::anydescrptr_holder_t<>& holder) {
  return !holder.empty() && holder.descriptor() != nullptr ? holder.descriptor()->serid : 0;
}

// "[0x........] TypeName", or "Invalid data" for an empty holder.
std::string Text(const oru::anydescrptr_holder_t<>& holder) {
  if (holder.empty() || holder.descriptor() == nullptr) return "Invalid data";
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", holder.descriptor()->serid);
  const char* name = holder.descriptor()->name;
  return std::string("[") + id + "] " + (name != nullptr ? name : "");
}

bool Targets(const GuiId& target, uint64_t queue) { return target == GuiId::Any() || target.value() == queue; }

}  // namespace

constinit const product_platform::LogicRegistration kUINotificationQueueRegistration = product_platform::DeclareLogic<
    UINotificationQueue,
    product_platform::Requires<product_platform::IUiSessionsProvider, INotificationSettingsProvider>,
    product_platform::MayUse<bl_lib::IUINotificationShowDecider>,
    product_platform::AlsoListed<product_platform::listing::kPublished, bl_lib::IUINotificationSourceEventsSubscription,
                                 bl_lib::IUINotificationPopEventsSubscription>>({.clsid = kUINotificationQueueClassId});

UINotificationQueue::UINotificationQueue(product_platform::LogicContext* context)
    : LogicImpl(context, "uin.UINotificationQueue"), m_pending(std::make_shared<ClientQueue>()) {
  oru::result_t rc = SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
      IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid, static_cast<IUiSessionEvents*>(this));
  if (rc < 0) throw oru::CheckResultFailedException(kUINotificationQueueSource, kLineSessionEvents, rc);
  rc = SubscribeThrough<bl_lib::IUINotificationShowDeciderEventsSubscription>(
      bl_lib::IUINotificationShowDeciderEvents::iid, bl_lib::IUINotificationShowDeciderEventsSubscription::iid,
      static_cast<bl_lib::IUINotificationShowDeciderEvents*>(this));
  if (rc < 0) ORU_TRACE(tracer(), 700, << "Can't subscribe on IUINotificationShowDeciderEventsSubscription");
}

void* UINotificationQueue::FindLogicInterface(oru::iid_t iid) noexcept {
  if (iid == bl_lib::IUINotificationSourceEventsSubscription::iid) {
    return static_cast<bl_lib::IUINotificationSourceEventsSubscription*>(&m_sourceSinks);
  }
  if (iid == bl_lib::IUINotificationPopEventsSubscription::iid) {
    return static_cast<bl_lib::IUINotificationPopEventsSubscription*>(&m_popSinks);
  }
  return LogicImpl::FindLogicInterface(iid);
}

void UINotificationQueue::AcquireDependencies() {
  GetInterfaceLazy(m_sessions);
  GetInterfaceLazy(m_settings);
  Decider();
}

bl_lib::IUINotificationShowDecider* UINotificationQueue::Decider() { return GetOptionalInterfaceLazy(m_decider); }

bool UINotificationQueue::Allowed(oru::types::serid_t serid) {
  INotificationSettingsProvider* provider = GetInterfaceLazy(m_settings);
  if (provider == nullptr) return true;
  oru::objptr_t<INotificationSettings> settings(provider->GetNotificationSettings(kSettingsKey));
  if (!settings) return true;
  bool enabled = true;
  if (settings->IsEnabled(serid, kNotificationTray, &enabled) >= 0 && !enabled) {
    ORU_TRACE(tracer(), 300, << "Should not shown notification");
    return false;
  }
  return true;
}

// ---- producers -------------------------------------------------------------------

UINotificationQueue::Item UINotificationQueue::MakeItem(const oru::anydescrptr_holder_t<>& notification,
                                                       oru::IObject* callback, const oru::string8_t& tag) {
  // The producer's structure may be borrowed: the queue keeps its own copy.
  Item item;
  item.item.notification.assign(notification, allocator());
  item.item.tag = tag;
  item.callback = oru::objptr_t<oru::IObject>::share(callback);
  return item;
}

oru::result_t UINotificationQueue::Add(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback,
                                       const oru::string8_t& tag, GuiId gui) {
  if (!Allowed(SerIdOf(notification))) {
    ORU_TRACE(tracer(), 700, << "Notification - " << tag << " is hidden. skip publishing");
    return oru::sOk;
  }
  if (notification.empty()) return oru::sOk;
  PostTask([this, item = MakeItem(notification, callback, tag), gui] { AddTask(item, gui, false); });
  return oru::sOk;
}

oru::result_t UINotificationQueue::AddOrUpdate(const oru::anydescrptr_holder_t<>& notification,
                                               oru::IObject* callback, const oru::string8_t& tag, GuiId gui) {
  if (notification.empty()) return oru::sOk;
  PostTask([this, item = MakeItem(notification, callback, tag), gui] { AddTask(item, gui, true); });
  return oru::sOk;
}

oru::result_t UINotificationQueue::RemoveByTag(const oru::string8_t& tag, GuiId gui) {
  if (tag.empty()) return oru::sOk;
  PostTask([this, tag, gui] { RemoveTask(tag, gui); });
  return oru::sOk;
}

void UINotificationQueue::AddTask(const Item& item, const GuiId& gui, bool update) {
  const oru::types::serid_t serid = SerIdOf(item.item.notification);
  const std::string text = Text(item.item.notification);
  bool notify = false;
  for (const QueuePtr& queue : Snapshot()) {
    const uint64_t id = queue->guiId.load();
    if (!Targets(gui, id)) continue;
    const std::string name = GuiIdToString(GuiId::FromValue(id));
    std::lock_guard lock(queue->lock);
    bool replaced = false;
    if (update) {
      for (std::list<Item>* list : {&queue->ready, &queue->postponed}) {
        for (Item& queued : *list) {
          if (SerIdOf(queued.item.notification) != serid) continue;
          queued = item;
          replaced = true;
          ORU_TRACE(tracer(), 700,
                    << "Notification " << text << " for UI '" << name << "' updated,"
                    << " there are " << static_cast<uint32_t>(list->size()) << " items in the queue now.");
        }
      }
    }
    if (!replaced) {
      queue->ready.push_back(item);
      ORU_TRACE(tracer(), 700,
                << "Notification " << text << " for UI '" << name << "' added to the queue,"
                << " there are " << static_cast<uint32_t>(queue->ready.size()) << " items in the queue now.");
      if (queue->ready.size() == 1) notify = true;
    }
  }
  if (notify) NotifyAvailable();
}

void UINotificationQueue::RemoveTask(const oru::string8_t& tag, const GuiId& gui) {
  ORU_TRACE(tracer(), 700, << "Removing item by tag id: " << tag);
  const std::string wanted = tag.c_str();
  for (const QueuePtr& queue : Snapshot()) {
    if (!Targets(gui, queue->guiId.load())) continue;
    std::lock_guard lock(queue->lock);
    queue->ready.remove_if([&wanted](const Item& i) { return wanted == i.item.tag.c_str(); });
  }
  ORU_TRACE(tracer(), 700, << "UI notification: " << tag << " is removed");
  const auto sinks = m_sourceSinks.Sinks();
  for (oru::IObject* sink : sinks) {
    static_cast<bl_lib::IUINotificationSourceEvents*>(sink)->OnNotificationRemoved(gui.low, gui.high, tag);
  }
}

void UINotificationQueue::NotifyAvailable() {
  ORU_TRACE(tracer(), 700, << "UI notification queue is not empty, notifying UI.");
  const auto sinks = m_sourceSinks.Sinks();
  for (oru::IObject* sink : sinks) static_cast<bl_lib::IUINotificationSourceEvents*>(sink)->OnNotificationsAvailable();
}

// ---- the queues ------------------------------------------------------------------

void UINotificationQueue::BindLocked(const GuiId& gui) { BindClientQueue(m_clients, m_pending, gui); }

std::vector<UINotificationQueue::QueuePtr> UINotificationQueue::Snapshot() {
  std::lock_guard lock(state_lock());
  if (m_clients.empty()) {
    try {
      BindUiSessions(GetInterfaceLazy(m_sessions), [this](const GuiId& client) { BindLocked(client); });
    } catch (...) {
      ManageCurrentException();
    }
  }
  std::vector<QueuePtr> queues;
  for (const auto& [id, queue] : m_clients) queues.push_back(queue);
  if (queues.empty()) queues.push_back(m_pending);
  return queues;
}

oru::result_t UINotificationQueue::FindClientQueue(const GuiId& gui, QueuePtr& queue) {
  std::lock_guard lock(state_lock());
  const auto found = m_clients.find(gui);
  if (found == m_clients.end()) {
    ORU_TRACE(tracer(), 500, << "Unknown client. GUI id: " << gui.AsSigned());
    return oru::eNotFound;
  }
  queue = found->second;
  return oru::sOk;
}

// ---- clients ---------------------------------------------------------------------

oru::result_t UINotificationQueue::CheckCaller(const GuiId& client) {
  uint32_t caller = 0;
  if (GetImpersonatedSession(&caller) && caller != client.low) {
    ORU_TRACE(tracer(), 300, << "UI#" << client.AsSigned() << " is refused: the caller is in session " << caller);
    return oru::eAccessDenied;
  }
  return oru::sOk;
}

oru::result_t UINotificationQueue::GetNotificationCount(GuiId gui, uint32_t* count) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (count == nullptr) return oru::eInvalidArgument;
    if (const oru::result_t rc = CheckCaller(gui); rc < 0) return rc;
    QueuePtr queue;
    if (const oru::result_t rc = FindClientQueue(gui, queue); rc < 0) {
      return oru::TraceIfFailed(tracer(), rc,
                                {kUINotificationQueueSource, kLineCount, "FindClientQueue(guiId, clientQueuePtr)",
                                 "ORU_SUCCEEDED(_result)"});
    }
    std::lock_guard lock(queue->lock);
    *count = static_cast<uint32_t>(queue->ready.size() + queue->postponed.size());
    return oru::sOk;
  });
}

oru::result_t UINotificationQueue::PopNotification(const bl_lib::UiState& ui, bl_lib::UINotificationItem* item,
                                                   oru::IObject** callback) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (item == nullptr || callback == nullptr) return oru::eInvalidArgument;
    if (const oru::result_t rc = CheckCaller(ui.guiId); rc < 0) return rc;
    QueuePtr queue;
    if (const oru::result_t rc = FindClientQueue(ui.guiId, queue); rc < 0) {
      return oru::TraceIfFailed(tracer(), rc,
                                {kUINotificationQueueSource, kLinePop,
                                 "FindClientQueue(uiState.guiId, clientQueuePtr)", "ORU_SUCCEEDED(_result)"});
    }
    bl_lib::IUINotificationShowDecider* decider = Decider();
    const int64_t id = ui.guiId.AsSigned();
    std::lock_guard lock(queue->lock);
    bool handed = false;
    while (!handed && !queue->ready.empty()) {
      Item& first = queue->ready.front();
      const std::string text = Text(first.item.notification);
      uint32_t decision = bl_lib::kShowDecisionShow;
      if (decider != nullptr) decider->Decide(first.item, &ui, &decision);
      if (decision == bl_lib::kShowDecisionPostpone) {
        queue->postponed.push_back(first);
        ORU_TRACE(tracer(), 700,
                  << "Notification " << text << " is postponed by BL" << ", "
                  << static_cast<uint32_t>(queue->postponed.size()) << " notifications postponed for UI#" << id);
      } else if (decision == bl_lib::kShowDecisionDrop) {
        ORU_TRACE(tracer(), 700, << "Notification " << text << " is dropped by BL");
      } else if (!Allowed(SerIdOf(first.item.notification))) {
        ORU_TRACE(tracer(), 700, << "Notification " << text << " is dropped by notification settings");
      } else {
        *item = first.item;
        *callback = oru::objptr_t<oru::IObject>(first.callback).detach();
        ORU_TRACE(tracer(), 700,
                  << "UI#" << id << " pops notification " << text << ", "
                  << static_cast<uint32_t>(queue->ready.size() - 1) << " notification left in the queue.");
        handed = true;
      }
      queue->ready.pop_front();
    }
    if (!handed) {
      ORU_TRACE(tracer(), 700, << "UI#" << id << " pops notification but no notifications for it has been found.");
      return oru::eNotFound;
    }
    const auto sinks = m_popSinks.Sinks();
    for (oru::IObject* sink : sinks) {
      static_cast<bl_lib::IUINotificationPopEvents*>(sink)->OnNotificationPopped(*item, ui.guiId.low, ui.guiId.high);
    }
    return oru::sOk;
  });
}

oru::result_t UINotificationQueue::OnUiConnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  {
    std::lock_guard lock(state_lock());
    ORU_TRACE(tracer(), 700, << "Ui connected " << session->guiId.AsSigned());
    BindLocked(session->guiId);
  }
  ORU_TRACE(tracer(), 700, << "Notifying clients");
  for (const QueuePtr& queue : Snapshot()) {
    bool waiting = false;
    {
      std::lock_guard lock(queue->lock);
      waiting = !queue->ready.empty();
    }
    if (waiting) {
      NotifyAvailable();
      return oru::sOk;
    }
  }
  ORU_TRACE(tracer(), 700, << "Queue is empty, don't need to notify");
  return oru::sOk;
}

oru::result_t UINotificationQueue::OnUiDisconnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Ui disconnected " << session->guiId.AsSigned());
  m_clients.erase(session->guiId);
  return oru::sOk;
}

// ---- postponed notifications -----------------------------------------------------

oru::result_t UINotificationQueue::OnDecisionChanged() {
  bl_lib::IUINotificationShowDecider* decider = Decider();
  if (decider != nullptr) {
    auto held = oru::objptr_t<bl_lib::IUINotificationShowDecider>::share(decider);
    PostTask([this, held] { Reevaluate(held.get()); });
  }
  return oru::sOk;
}

void UINotificationQueue::Reevaluate(bl_lib::IUINotificationShowDecider* decider) {
  bool moved = false;
  for (const QueuePtr& queue : Snapshot()) {
    const std::string name = GuiIdToString(GuiId::FromValue(queue->guiId.load()));
    std::lock_guard lock(queue->lock);
    ORU_TRACE(tracer(), 700,
              << "Queue for gui " << name << " has " << static_cast<uint32_t>(queue->postponed.size())
              << " postponed notifications");
    for (auto it = queue->postponed.begin(); it != queue->postponed.end();) {
      uint32_t decision = bl_lib::kShowDecisionShow;
      decider->Decide(it->item, nullptr, &decision);
      const std::string text = Text(it->item.notification);
      if (decision == bl_lib::kShowDecisionShow) {
        ORU_TRACE(tracer(), 700,
                  << "Postponed notification " << text << " for UI '" << name << "' is ready to show,"
                  << " there are " << static_cast<uint32_t>(queue->ready.size()) << " items in the queue now.");
        queue->ready.push_back(*it);
        it = queue->postponed.erase(it);
        moved = true;
      } else if (decision == bl_lib::kShowDecisionDrop) {
        ORU_TRACE(tracer(), 700, << "Postponed notification " << text << " for UI '" << name << "' is dropped");
        it = queue->postponed.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (moved) NotifyAvailable();
}

}  // namespace ui_bridge
