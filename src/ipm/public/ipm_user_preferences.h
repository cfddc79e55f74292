// What the in-product news logics remember per user: marks on content ids
// (read, accepted, shown, removed), each with an optional end and a repeat
// count, and the news switches. The preferences service (class id
// 0x26245176) answers these interfaces; the host's service manager hands it
// its settings through the last two.
#pragma once

#include <cstdint>

#include "core/public/service_manager.h"
#include "ipm/public/ipm_user_preferences_settings.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace ipm {

// The index of a user's mark list.
inline constexpr uint32_t kMarkRead = 0;
inline constexpr uint32_t kMarkAccepted = 1;
inline constexpr uint32_t kMarkShown = 2;
inline constexpr uint32_t kMarkRemoved = 3;
inline constexpr uint32_t kMarkTypeCount = 4;

// A mark without end.
inline constexpr uint64_t kNoEndTime = ~uint64_t{0};

// The pseudo-user whose marks all users share for security news.
inline constexpr const char* kSecurityNewsUsers = ".SecurityNewsUsers";

// One user's view, keyed by that user's SID.
struct IIpmUserNewsPreferences : oru::IObject {
  static constexpr oru::iid_t iid = 0xE2638DF6;

  virtual oru::result_t MarkIpmContentAsRead(const oru::string8_t& contentId) = 0;               // slot 3
  virtual oru::result_t IsIpmContentRead(const oru::string8_t& contentId, bool* read) = 0;       // slot 4
  virtual oru::result_t GetUserSettings(IpmNewsSettings* settings) = 0;                          // slot 5
  virtual oru::result_t SetUserSettings(const IpmNewsSettings& settings) = 0;                    // slot 6
  virtual oru::result_t ResetUserSettings() = 0;                                                 // slot 7
  virtual oru::result_t MarkIpmContentAsRead2(const oru::string8_t& contentId) = 0;              // slot 8
  virtual oru::result_t MarkIpmContentAsReadUntil(const oru::string8_t& contentId, uint64_t until) = 0;  // slot 9
  virtual oru::result_t IsIpmContentRead2(const oru::string8_t& contentId, bool* read) = 0;      // slot 10
  virtual oru::result_t GetIpmContentReadCount(const oru::string8_t& contentId, uint32_t* count) = 0;  // slot 11
  virtual oru::result_t MarkIpmContentAsAccepted(const oru::string8_t& contentId) = 0;           // slot 12
  virtual oru::result_t IsIpmContentAccepted(const oru::string8_t& contentId, bool* accepted) = 0;  // slot 13
  virtual oru::result_t MarkIpmContentAsShown(const oru::string8_t& contentId) = 0;              // slot 14
  virtual oru::result_t IsIpmContentShown(const oru::string8_t& contentId, bool* shown) = 0;     // slot 15
  virtual oru::result_t MarkIpmContentAsRemoved(const oru::string8_t& contentId) = 0;            // slot 16
  virtual oru::result_t IsIpmContentRemoved(const oru::string8_t& contentId, bool* removed) = 0;  // slot 17

 protected:
  ~IIpmUserNewsPreferences() = default;
};

struct IIpmUserPreferences : oru::IObject {
  static constexpr oru::iid_t iid = 0x709B63B9;

  // A new per-user object on every call.
  virtual oru::result_t GetUserPreferences(const oru::string8_t& userSid,
                                           IIpmUserNewsPreferences** preferences) = 0;  // slot 3
  virtual oru::result_t GetSystemGlobalSettings(IpmNewsSettings* settings) = 0;         // slot 4
  // Through the service manager; shows once the manager hands the settings back.
  virtual oru::result_t SetSystemGlobalSettings(const IpmNewsSettings& settings) = 0;   // slot 5
  // 0 with the earliest timed mark not yet past; 1 and all ones without one.
  virtual oru::result_t GetNextMarkExpiration(uint64_t* next) = 0;                      // slot 6

 protected:
  ~IIpmUserPreferences() = default;
};

struct IIpmUserPreferencesStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x88DE9952;

  virtual oru::result_t GetUserSettings(const oru::string8_t& userSid, IpmNewsSettings* settings) = 0;  // slot 3
  virtual oru::result_t SetUserSettings(const oru::string8_t& userSid, const IpmNewsSettings& settings) = 0;  // slot 4
  virtual oru::result_t ResetUserSettings(const oru::string8_t& userSid) = 0;                              // slot 5
  virtual oru::result_t IsMarked(const oru::string8_t& userSid, const oru::string8_t& contentId, uint32_t markType,
                                 bool* marked) = 0;  // slot 6
  virtual oru::result_t GetMarkRepeatCount(const oru::string8_t& userSid, const oru::string8_t& contentId,
                                           uint32_t markType, uint32_t* count) = 0;  // slot 7
  virtual oru::result_t Mark(const oru::string8_t& userSid, const oru::string8_t& contentId,
                             uint32_t markType) = 0;  // slot 8
  virtual oru::result_t MarkUntil(const oru::string8_t& userSid, const oru::string8_t& contentId, uint32_t markType,
                                  uint64_t until) = 0;  // slot 9

 protected:
  ~IIpmUserPreferencesStorage() = default;
};

// The service manager's calls: Construct (slot 3) once when the service is
// made, SetSettings/GetSettings (slots 3, 4) after each stored update.
using IIpmUserPreferencesSettingsInit = IInitialServiceSettings<0xBE3AF8B9, IpmUserPreferencesSettings>;
using IIpmUserPreferencesSettingsHolder = IServiceSettings<0x2428FF49, IpmUserPreferencesSettings>;

// Implemented by subscribers; the id is ours, nobody asks for it.
struct IIpmUserPreferencesEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x579D64ED;

  virtual oru::result_t OnIpmPreferencesChanged() = 0;                                 // slot 3
  virtual oru::result_t OnIpmContentReadExpirationChanged(uint64_t nextExpiration) = 0;  // slot 4

 protected:
  ~IIpmUserPreferencesEvents() = default;
};

using IIpmUserPreferencesEventsSubscription = product_platform::ISinkSubscription<0x579D64EC>;

}  // namespace ipm
