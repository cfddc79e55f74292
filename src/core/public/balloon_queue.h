// The user interface's balloon queue: the balloon record, the producers'
// queue, the clients' source, and the show decider the queues ask.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "core/public/ui_sessions.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace bl_lib {

// What a user-interface client passes when it pulls.
struct UiState {
  GuiId guiId;
  uint32_t uiActiveWindows = 0;
  uint32_t reserved = 0;
};

// Display modes of a toast.
inline constexpr uint32_t kToastGhost = 0;
inline constexpr uint32_t kToastShow = 1;
inline constexpr uint32_t kToastForceShow = 2;

// The toast part of a balloon.
struct ToastParams {
  oru::string8_t tag;  // balloons of one tag are withdrawn together
  uint32_t timeToLive = 604800000;  // ms, seven days
  uint32_t displayMode = kToastShow;
};

// Which notification settings a balloon consults unless its producer says.
inline constexpr int32_t kDefaultBalloonSettingsKey = -16;

// One balloon.
struct BalloonInfo {
  uint8_t soundEnabled = 0;
  uint8_t uiFlag1 = 1;
  uint8_t uiFlag2 = 1;
  GuiId target = GuiId::Invalid();
  uint32_t notificationType = 0;
  oru::anydescrptr_holder_t<> payload;
  uint32_t settingsValue = 0;
  int32_t settingsKey = kDefaultBalloonSettingsKey;
  ToastParams toast;
  uint32_t displayType = 0;
  uint32_t sequenceNumber = 0;

  // Copies the toast's tag, time to live and display mode, nothing else.
  BalloonInfo& SetToastParams(const ToastParams& params) {
    toast = params;
    return *this;
  }
};

// The name producers outside the queue know the record by.
using NotificationRecord = BalloonInfo;

// The queue's signals. Each slot is tracked by an owner; signals with a
// result stop at the first slot answering true, and a slot that throws
// counts as answering false.
// Asked for each balloon when it is pulled (the puller's state, or null
// when none); true drops the balloon.
using BalloonDropCheck = std::function<bool(const BalloonInfo& balloon, oru::IObject* callback, const UiState* ui)>;
// `merged` starts as a copy of the newer balloon and may be changed; true
// merges the older balloon into it.
using BalloonMerge = std::function<bool(BalloonInfo& merged, oru::IObject* newer_callback, const BalloonInfo& older,
                                        oru::IObject* older_callback)>;
// Asked when a balloon is added; true with the tags appended removes the
// queued balloons of those tags first.
using BalloonToastRemoval =
    std::function<bool(const BalloonInfo& added, oru::IObject* callback, std::vector<oru::string8_t>& tags)>;
// Told of every balloon handed to a client.
using BalloonPopped = std::function<void(const BalloonInfo& balloon, oru::IObject* callback)>;

// For producers.
struct IBalloonQueue : oru::IObject {
  static constexpr oru::iid_t iid = 0x3B24E030;

  // A balloon of `notification_type` with a copy of the payload and the
  // toast, the other fields as constructed; `callback` may be null.
  virtual oru::result_t ShowBalloon(uint32_t notification_type, const oru::anydescrptr_holder_t<>& payload,
                                    oru::IObject* callback, const ToastParams& toast) = 0;  // slot 3
  virtual oru::result_t AddBalloon(const BalloonInfo& balloon, oru::IObject* callback) = 0;  // slot 4
  virtual oru::result_t RemoveByToastTag(const oru::string8_t& tag) = 0;                     // slot 5
  // Empties every ready list; postponed balloons stay.
  virtual oru::result_t ClearAll() = 0;  // slot 6
  // Each connects a slot that is no longer called once `owner` is gone.
  virtual boost::signals2::connection ConnectDropCheck(BalloonDropCheck check,
                                                       boost::weak_ptr<void> owner) = 0;  // slot 7
  virtual boost::signals2::connection ConnectMerge(BalloonMerge merge, boost::weak_ptr<void> owner) = 0;  // slot 8
  virtual boost::signals2::connection ConnectToastRemoval(BalloonToastRemoval removal,
                                                          boost::weak_ptr<void> owner) = 0;             // slot 9
  virtual boost::signals2::connection ConnectPopped(BalloonPopped popped, boost::weak_ptr<void> owner) = 0;  // slot 10

 protected:
  ~IBalloonQueue() = default;
};

// For user-interface clients.
struct IBalloonSource : oru::IObject {
  static constexpr oru::iid_t iid = 0x6B2D083F;

  // 0 with the balloon and its callback (a reference for the caller), else
  // 0x8000004C.
  virtual oru::result_t PopBalloon(const UiState& ui, BalloonInfo* balloon, oru::IObject** callback) = 0;  // slot 3
  virtual oru::result_t QueueBalloon(const BalloonInfo& balloon, oru::IObject* callback) = 0;               // slot 4
  virtual oru::result_t RemoveByToastTag(const oru::string8_t& tag) = 0;                                  // slot 5
  // The client's ready balloons; postponed ones are not counted.
  virtual oru::result_t GetBalloonCount(const UiState& ui, uint32_t* count) = 0;  // slot 6

 protected:
  ~IBalloonSource() = default;
};

// What the balloon source tells its clients. No id is fixed for it; the
// sink list calls it on the subscribed object.
struct IBalloonSourceEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xC3532A02;

  virtual oru::result_t OnBalloonsAvailable() = 0;                     // slot 3
  virtual oru::result_t OnToastsRemoved(const oru::string8_t& tag) = 0;  // slot 4

 protected:
  ~IBalloonSourceEvents() = default;
};
using IBalloonSourceEventsSubscription = product_platform::ISinkSubscription<0xC3532A01>;

struct IBalloonQueueSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x5791C9A4;

  // 0x80000046 below 1; else the limit, every queue trimmed to it.
  virtual oru::result_t SetMaxQueueSize(int32_t size) = 0;  // slot 3

 protected:
  ~IBalloonQueueSettings() = default;
};

// The host's power-save notifications.
inline constexpr int32_t kPowerSaveEnter = 1;
inline constexpr int32_t kPowerSaveLeave = 2;
struct IPowerSaveModeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xF65C7CA3;

  virtual oru::result_t OnPowerSaveModeChanged(int32_t state) = 0;  // slot 3

 protected:
  ~IPowerSaveModeEvents() = default;
};
using IPowerSaveModeSubscription = product_platform::ISinkSubscription<0x0663C521>;

// --- the show decider ---

// 0 show, 1 postpone, 2 drop; the largest answer wins.
inline constexpr uint32_t kShowDecisionShow = 0;
inline constexpr uint32_t kShowDecisionPostpone = 1;
inline constexpr uint32_t kShowDecisionDrop = 2;

// One vote on a balloon; `ui` is null when postponed balloons are asked
// again (`reevaluation` true). No id is fixed for it.
struct IBalloonShowDecisionMaker : oru::IObject {
  static constexpr oru::iid_t iid = 0x434956BD;

  virtual oru::result_t Decide(const BalloonInfo& balloon, const UiState* ui, bool reevaluation,
                               uint32_t* result) = 0;  // slot 3

 protected:
  ~IBalloonShowDecisionMaker() = default;
};

// A decision maker's "my view changed".
struct IBalloonShowDecisionMakerEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x434956BC;

  virtual oru::result_t OnDecisionChanged() = 0;  // slot 3

 protected:
  ~IBalloonShowDecisionMakerEvents() = default;
};

// What a decision maker hands over with itself: Subscribe, Unsubscribe.
using IDecisionMakerEventsSubscription = product_platform::ISinkSubscription<0>;

struct IBalloonShowDecisionMakerRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0x6F2C78B4;

  // `events` may be null: the maker is asked, its changes are not heard.
  virtual oru::result_t AddDecisionMaker(IBalloonShowDecisionMaker* maker,
                                         IDecisionMakerEventsSubscription* events) = 0;  // slot 3
  virtual oru::result_t RemoveDecisionMaker(IBalloonShowDecisionMaker* maker) = 0;      // slot 4

 protected:
  ~IBalloonShowDecisionMakerRegistry() = default;
};

struct IBalloonShowAggregatedDecider : oru::IObject {
  static constexpr oru::iid_t iid = 0xB4FE3542;

  virtual oru::result_t Decide(const BalloonInfo& balloon, const UiState* ui, bool reevaluation,
                               uint32_t* result) = 0;  // slot 3

 protected:
  ~IBalloonShowAggregatedDecider() = default;
};

struct IBalloonShowAggregatedDeciderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xDB94F9B5;

  virtual oru::result_t OnDecisionChanged() = 0;  // slot 3

 protected:
  ~IBalloonShowAggregatedDeciderEvents() = default;
};
using IBalloonShowAggregatedDeciderEventsSubscription = product_platform::ISinkSubscription<0xFB263F41>;

}  // namespace bl_lib

namespace system_services {

// The host's uptimes, in 100-ns units; the wake-up one equals the boot one
// until the first resume.
struct ISystemUptime : oru::IObject {
  static constexpr oru::iid_t iid = 0x55398936;

  virtual oru::result_t GetUptimeFromFullBoot(uint64_t* uptime) = 0;  // slot 3
  virtual oru::result_t GetUptimeFromWakeup(uint64_t* uptime) = 0;    // slot 4

 protected:
  ~ISystemUptime() = default;
};

}  // namespace system_services

namespace bl_lib {

// Whether balloons are silenced for the hour after the host switched
// silent mode on.
struct IBalloonSilentMode : oru::IObject {
  static constexpr oru::iid_t iid = 0xD0C2F082;

  virtual bool IsSilent() = 0;  // slot 3

 protected:
  ~IBalloonSilentMode() = default;
};

struct IBalloonShowPermission : oru::IObject {
  static constexpr oru::iid_t iid = 0xAB6EDE79;

  virtual bool CanShowBalloons() = 0;  // slot 3

 protected:
  ~IBalloonShowPermission() = default;
};

// Fired once, when the silent hour is over.
struct IBalloonSilentModeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xBC2CBCFF;

  virtual void OnSilentModeEnded() = 0;  // slot 3

 protected:
  ~IBalloonSilentModeEvents() = default;
};

}  // namespace bl_lib
