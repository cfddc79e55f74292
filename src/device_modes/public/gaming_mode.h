// The gaming mode's contract: the full-screen reports it takes and passes on,
// the process messages of the host's game detection, the lists through which
// decision aggregators hear that a decider's answers changed, and the records
// it stores and reports.
#pragma once

#include <array>
#include <cstdint>

#include "core/public/balloon_queue.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

inline constexpr oru::clsid_t kGamingModeClassId = 0xF5876B53;

// What an outside component calls when an application enters or leaves full
// screen.
struct IFullScreenStateSink : oru::IObject {
  static constexpr oru::iid_t iid = 0x4F8EA06B;

  virtual oru::result_t OnFullScreenStateChanged(bool on) = 0;  // slot 3

 protected:
  ~IFullScreenStateSink() = default;
};

struct IFullScreenState : oru::IObject {
  static constexpr oru::iid_t iid = 0x5F81C479;

  // The last reported state; 0.
  virtual oru::result_t IsFullScreen(bool* on) = 0;  // slot 3

 protected:
  ~IFullScreenState() = default;
};

// Fired on every change of the full-screen state.
struct IFullScreenStateChangedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x81693352;

  virtual void OnFullScreenStateChanged(bool on) = 0;  // slot 3

 protected:
  ~IFullScreenStateChangedEvents() = default;
};

// A decider's change-notifier list, as the aggregator subscribes its "ask
// again" sink to it (slot 3 of each sink is called without arguments).
struct IBalloonDeciderChangeSinks : bl_lib::IDecisionMakerEventsSubscription {
  static constexpr oru::iid_t iid = 0xDFA8AF81;

 protected:
  ~IBalloonDeciderChangeSinks() = default;
};

struct IUiNotificationDeciderChangeSinks : bl_lib::IDecisionMakerEventsSubscription {
  static constexpr oru::iid_t iid = 0x99E3F18B;

 protected:
  ~IUiNotificationDeciderChangeSinks() = default;
};

// --- process messages of the host's game detection ---

inline constexpr const char16_t* kGamingDetectionSource = u"GamingDetectionTask";
inline constexpr oru::types::serid_t kObservableProcessActivatedEventId = 0xF2CFC71D;
inline constexpr oru::types::serid_t kObservableProcessExitEventId = 0x137CB8EA;

using CategoryGuid = std::array<uint8_t, 16>;

struct ObservableProcessCategory {
  CategoryGuid category = {};
  CategoryGuid group = {};
};

// The process is looked at only with bit 0 of `flags`.
inline constexpr uint32_t kObservableProcessGameCandidate = 1;

struct ObservableProcessActivatedEvent {
  uint64_t processId = 0;
  uint32_t flags = 0;
  oru::vector_t<ObservableProcessCategory> categories;
};

struct ObservableProcessExitEvent {
  uint64_t processId = 0;
};

// The games group: all zero but the last byte.
inline constexpr CategoryGuid kGamesGroupId = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

// --- records ---

namespace device_modes {

// The statistics details; descriptors come from the meta-information
// provider.
struct GamingModeActivatedDetails {
  oru::string8_t trigger;
  oru::string8_t categoryId;
};
ORU_SER_OBJECT(GamingModeActivatedDetails, 0xEBE71A42);

struct GamingModeDeactivatedDetails {
  int64_t duration = 0;  // whole seconds
  oru::string8_t categoryId;
};
ORU_SER_OBJECT(GamingModeDeactivatedDetails, 0x1B508734);

// The first hold-back of a task, by its key (at most 31 characters and the
// terminating zero).
struct GamingModeLastTaskRun {
  uint8_t profile[32] = {};
  uint64_t timestamp = 0;
};
ORU_SER_OBJECT(GamingModeLastTaskRun, oru::serids::kGamingModeLastTaskRun);

struct GamingModeLastTaskRunLog {
  oru::vector_t<GamingModeLastTaskRun> value;
};
ORU_SER_OBJECT(GamingModeLastTaskRunLog, oru::serids::kGamingModeLastTaskRunLog);

}  // namespace device_modes

// An ask-action alert of the older framework whose first data field says
// whether the gaming mode must let it through (5).
class cGamingAskActionAlert : public cSerializableOf<cGamingAskActionAlert, cSerializable, 0x55F00400> {
 public:
  uint32_t kind = 0;

  oru::result_t CopyFields(const cGamingAskActionAlert& source) noexcept {
    kind = source.kind;
    return oru::sOk;
  }
};
inline constexpr uint32_t kGamingAskActionAlwaysShownKind = 5;
inline constexpr uint32_t kGamingAlwaysShownAlertObjects[] = {0x130700, 0xC0F80F00};
