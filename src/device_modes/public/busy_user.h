// The busy-user decider's contract: its alert decision maker, the feature
// flags and feature states it consults, the foreground-application events,
// and the records it reports.
#pragma once

#include <cstdint>

#include "contracts/ui/alerts.h"
#include "core/public/ui_sessions.h"
#include "device_modes/public/gaming_mode.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

inline constexpr oru::clsid_t kBusyUserNotificationDeciderClassId = 0x44695E82;

// The busy-user decider's alert decision maker: takes no decision (2) on
// both questions and postpones the configured alerts while the user is busy.
struct IBusyUserAlertDecisionMaker : IAlertShowDecisionMaker {
  static constexpr oru::iid_t iid = 0x3E5B64AE;

 protected:
  ~IBusyUserAlertDecisionMaker() = default;
};

// The host's feature flags: exactly 0 when the flag is on.
struct IFeatureFlags : oru::IObject {
  static constexpr oru::iid_t iid = 0xCF5935EC;

  virtual oru::result_t IsFeatureEnabled(const oru::string8_t& name) = 0;  // slot 3

 protected:
  ~IFeatureFlags() = default;
};

struct IFeatureFlagsEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x709A2F26;

  virtual void OnFeatureFlagsChanged() = 0;  // slot 3

 protected:
  ~IFeatureFlagsEvents() = default;
};
using IFeatureFlagsEventsSubscription = product_platform::ISinkSubscription<0x7FB561D7>;

// The host's feature states by name; the state changes come as the
// feature-availability event.
struct IFeatureStateProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x26745B50;

  virtual oru::result_t GetFeatureState(const oru::string8_t& name, uint32_t* state) = 0;  // slot 3

 protected:
  ~IFeatureStateProvider() = default;
};

// A session's foreground application changed.
struct IForegroundApplicationEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xDBF953D5;

  virtual void OnForegroundApplicationChanged(GuiId session) = 0;  // slot 3

 protected:
  ~IForegroundApplicationEvents() = default;
};
using IForegroundApplicationEventsSubscription = product_platform::ISinkSubscription<0xE4BF3E45>;

// Busy-user handling of a balloon (BalloonInfo::displayType).
inline constexpr uint32_t kBusyUserImportant = 0;
inline constexpr uint32_t kBusyUserPostpone = 1;
inline constexpr uint32_t kBusyUserDrop = 2;

namespace device_modes {

struct BusyUserForegroundApplication {
  oru::string16_t name;         // the file name of the application's path, at most 255 characters
  oru::string16_t description;  // the application's name, at most 255 characters
};
ORU_SER_OBJECT(BusyUserForegroundApplication, oru::serids::kBusyUserForegroundApplication);

// Reasons: Unknown 0, DisplayUsage 1, ApplicationUsage 2, Fullscreen 3,
// QuietHours 4, VideoCall 5, Presentation 6.
struct BusyUserDetectedActivity {
  uint8_t type = 0;
  BusyUserForegroundApplication foregroundApp;
};
ORU_SER_OBJECT(BusyUserDetectedActivity, oru::serids::kBusyUserDetectedActivity);

struct BusyUserNotificationStatistics {
  uint32_t notificationId = 0;   // the balloon's payload serialization id
  uint8_t notificationType = 0;  // always 0: a balloon
  oru::vector_t<BusyUserDetectedActivity> userActivities;
  BusyUserForegroundApplication foregroundApp;
};
ORU_SER_OBJECT(BusyUserNotificationStatistics, oru::serids::kBusyUserNotificationStatistics);

struct BusyPeriodStartedDetails {
  oru::string8_t reason;
  oru::string8_t categoryId;
};
ORU_SER_OBJECT(BusyPeriodStartedDetails, 0xB94255CA);

struct BusyPeriodActivityDetails {
  oru::string8_t reason;
  oru::string8_t categoryId;
  uint64_t duration = 0;  // seconds
};
ORU_SER_OBJECT(BusyPeriodActivityDetails, 0x40EFA762);

struct BusyPeriodDecisionDetails {
  oru::string8_t id;
  oru::string8_t kind;
  oru::string8_t decision;
};
ORU_SER_OBJECT(BusyPeriodDecisionDetails, 0x40EFA763);

struct BusyPeriodEndedDetails {
  uint64_t duration = 0;  // seconds
  oru::string8_t categoryId;
  uint32_t postponedOrDropped = 0;
  uint32_t displayed = 0;
  oru::vector_t<BusyPeriodActivityDetails> activities;
  oru::vector_t<BusyPeriodDecisionDetails> decisions;
};
ORU_SER_OBJECT(BusyPeriodEndedDetails, 0x40EFA761);

}  // namespace device_modes
