// The user's activities as the user-activities logic knows them: when the
// user last touched the computer, and which important activities (full
// screen, presentation, quiet hours, ...) each user-interface session has.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "core/public/ui_sessions.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// Activity kinds (UserActivityType).
inline constexpr uint32_t kUserActivityUnknown = 0;
inline constexpr uint32_t kUserActivityDisplayUsage = 1;
inline constexpr uint32_t kUserActivityApplicationUsage = 2;
inline constexpr uint32_t kUserActivityFullscreen = 3;
inline constexpr uint32_t kUserActivityQuietTime = 4;
inline constexpr uint32_t kUserActivityVideoCall = 5;
inline constexpr uint32_t kUserActivityBusy = 6;  // a presentation
inline constexpr uint32_t kUserActivityPresentation = 6;
inline constexpr uint32_t kUserActivityHeavyApplicationUsage = 7;

// The application an activity is about.
struct ApplicationInfo {
  oru::string16_t path;
  oru::string16_t description;
  oru::string16_t name;
  uint64_t applicationId = 0;
  uint64_t processId = 0;
};

using CategoryId = std::array<uint8_t, 16>;

struct ImportantActivity {
  uint32_t type = kUserActivityUnknown;
  ApplicationInfo application;
  CategoryId category = {};  // all zero when unknown
};
using ImportantActivityList = oru::vector_t<ImportantActivity>;

struct IUserActivities : oru::IObject {
  static constexpr oru::iid_t iid = 0x27F18228;

  // The user acted at `tick` (milliseconds as GetTickCount counts them).
  virtual oru::result_t OnUserActivity(uint32_t unused1, uint32_t unused2, uint32_t tick) = 0;  // slot 3
  // sFalse and all ones until an activity was seen.
  virtual oru::result_t GetLastUserActivityTime(uint64_t* time) = 0;  // slot 4
  virtual oru::result_t IsUserActivityDetected() = 0;                 // slot 5
  // Switches activity `type` of the session (its GuiId as two words) on or off.
  virtual oru::result_t UpdateImportantActivity(uint32_t gui_low, uint32_t gui_high, uint32_t type,
                                                bool on) = 0;  // slot 6
  // "On" for the process (null: the session's foreground application) with
  // its category (null: looked up).
  virtual oru::result_t EnableImportantActivityForProcess(uint32_t gui_low, uint32_t gui_high, uint32_t type,
                                                          const uint64_t* process_id,
                                                          const CategoryId* category) = 0;  // slot 7
  virtual oru::result_t HasAnyImportantActivity(uint32_t gui_low, uint32_t gui_high, bool* has_any) = 0;  // slot 8
  // Appends the session's activities, those of every session first.
  virtual oru::result_t GetImportantActivities(uint32_t gui_low, uint32_t gui_high,
                                               ImportantActivityList* activities) = 0;  // slot 9

 protected:
  ~IUserActivities() = default;
};

using UserActivityHandler = std::function<void(uint64_t last_activity_time)>;
using ImportantActivityHandler = std::function<void(const GuiId& session, bool has_any)>;

struct IUserActivitySubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x0CA32345;

  virtual void ConnectUserActivityDetected(boost::signals2::connection* out, UserActivityHandler handler,
                                           const boost::weak_ptr<void>& tracked) = 0;  // slot 3
  virtual void ConnectImportantActivityChanged(boost::signals2::connection* out, ImportantActivityHandler handler,
                                               const boost::weak_ptr<void>& tracked) = 0;  // slot 4

 protected:
  ~IUserActivitySubscription() = default;
};

// The application in the foreground of a session; 0x80000063 when there is none.
struct IForegroundApplicationProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x24958C12;

  virtual oru::result_t GetForegroundApplication(uint32_t session, ApplicationInfo* application) = 0;  // slot 3

 protected:
  ~IForegroundApplicationProvider() = default;
};
