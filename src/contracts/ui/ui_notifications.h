// User-interface notifications: structured messages queued for one client
// or all, pulled one at a time by the clients, and the show decider's side
// for them.
#pragma once

#include <cstdint>

#include "core/public/balloon_queue.h"
#include "core/public/ui_sessions.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace bl_lib {

// One notification: the structure (its serialisation id is the kind) and
// the tag it is withdrawn by.
struct UINotificationItem {
  oru::anydescrptr_holder_t<> notification;
  oru::string8_t tag;
};

// For producers; "any" addresses every client.
struct IUINotificationQueue : oru::IObject {
  static constexpr oru::iid_t iid = 0xE504074C;

  virtual oru::result_t Add(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback,
                            const oru::string8_t& tag, GuiId gui) = 0;  // slot 3
  // Replaces queued notifications of the same kind, else adds.
  virtual oru::result_t AddOrUpdate(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback,
                                    const oru::string8_t& tag, GuiId gui) = 0;  // slot 4
  virtual oru::result_t RemoveByTag(const oru::string8_t& tag, GuiId gui) = 0;  // slot 5

 protected:
  ~IUINotificationQueue() = default;
};

// For user-interface clients.
struct IUINotificationSource : oru::IObject {
  static constexpr oru::iid_t iid = 0x284E189F;

  // 0 with the item and its callback (a reference for the caller), else
  // 0x8000004C.
  virtual oru::result_t PopNotification(const UiState& ui, UINotificationItem* item,
                                        oru::IObject** callback) = 0;                  // slot 3
  virtual oru::result_t GetNotificationCount(GuiId gui, uint32_t* count) = 0;  // slot 4

 protected:
  ~IUINotificationSource() = default;
};

// No id is fixed for the two client-side sinks; the sink lists call them
// on the subscribed objects.
struct IUINotificationSourceEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xEC20C5BD;

  virtual oru::result_t OnNotificationsAvailable() = 0;  // slot 3
  virtual oru::result_t OnNotificationRemoved(uint32_t gui_low, uint32_t gui_high,
                                              const oru::string8_t& tag) = 0;  // slot 4

 protected:
  ~IUINotificationSourceEvents() = default;
};
using IUINotificationSourceEventsSubscription = product_platform::ISinkSubscription<0xEC20C5BC>;

struct IUINotificationPopEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3E6FA78B;

  virtual oru::result_t OnNotificationPopped(const UINotificationItem& item, uint32_t gui_low,
                                             uint32_t gui_high) = 0;  // slot 3

 protected:
  ~IUINotificationPopEvents() = default;
};
using IUINotificationPopEventsSubscription = product_platform::ISinkSubscription<0x3E6FA78A>;

// --- the show decider's side ---

// One vote on a notification; `ui` is null when postponed items are asked
// again. No id is fixed for it.
struct IUINotificationShowDecisionMaker : oru::IObject {
  static constexpr oru::iid_t iid = 0x4886A6DF;

  virtual oru::result_t Decide(const UINotificationItem& item, const UiState* ui, uint32_t* result) = 0;  // slot 3

 protected:
  ~IUINotificationShowDecisionMaker() = default;
};

struct IUINotificationShowDecisionMakerEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x4886A6DE;

  virtual oru::result_t OnDecisionChanged() = 0;  // slot 3

 protected:
  ~IUINotificationShowDecisionMakerEvents() = default;
};

struct IUINotificationShowDecisionMakerRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0xDAD3C46A;

  virtual oru::result_t AddDecisionMaker(IUINotificationShowDecisionMaker* maker,
                                         IDecisionMakerEventsSubscription* events) = 0;     // slot 3
  virtual oru::result_t RemoveDecisionMaker(IUINotificationShowDecisionMaker* maker) = 0;  // slot 4

 protected:
  ~IUINotificationShowDecisionMakerRegistry() = default;
};

struct IUINotificationShowDecider : oru::IObject {
  static constexpr oru::iid_t iid = 0x4BA56B13;

  virtual oru::result_t Decide(const UINotificationItem& item, const UiState* ui, uint32_t* result) = 0;  // slot 3

 protected:
  ~IUINotificationShowDecider() = default;
};

struct IUINotificationShowDeciderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x39F1EF03;

  virtual oru::result_t OnDecisionChanged() = 0;  // slot 3

 protected:
  ~IUINotificationShowDeciderEvents() = default;
};
using IUINotificationShowDeciderEventsSubscription = product_platform::ISinkSubscription<0x05B8AB94>;

}  // namespace bl_lib
