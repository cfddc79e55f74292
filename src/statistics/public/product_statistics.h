// The product statistics logic "stat" as other components see it: its class
// id, the two interfaces it serves to outside components, the older
// framework's messages it listens to with their records, the updater and
// crash-dump notifications it subscribes to, and the URL categoriser it asks.
#pragma once

#include <cstdint>

#include "core/public/profile_structures.h"
#include "diagnostics/public/error_reporting.h"
#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/event_sink_list.h"
#include "runtime/io.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "runtime/variant.h"

namespace statistics {

inline constexpr oru::clsid_t kStatisticsLogicClassId = 0x18C79D60;

// Message classes and ids of the older framework's protection tasks.
inline constexpr uint32_t kEventsImportantClass = 0x10F87D4C;
inline constexpr uint32_t kEventsCriticalClass = 0xCDF85662;
inline constexpr uint32_t kObjectActionClass = 0xBFCA8487;
inline constexpr uint32_t kScanEventsClass = 0xE532519D;
inline constexpr uint32_t kScanDetectId = 0xD22E5C9B;
inline constexpr uint32_t kProfileStateClass = 0xC5F5A72E;
inline constexpr uint32_t kProfileStateId = 0x1000;

// Record ids.
inline constexpr uint32_t kDetectObjectInfoId = 0xF2400;
inline constexpr uint32_t kObjectActionRequestId = 0xF0800;
inline constexpr uint32_t kIntrusionEventId = 0xEE4F7000;
inline constexpr uint32_t kProfileStateInfoId = 0x160C00;

// The older framework's detection record. Only the fields the statistics
// read are named; the MD5 the detector supplies is borrowed from the sender.
class DetectObjectInfo : public cSerializableOf<DetectObjectInfo, cSerializable, kDetectObjectInfoId> {
 public:
  DetectObjectInfo() = default;

  uint32_t processId = 0;  // 0 and all ones: none
  uint32_t taskId = 0xFFFFFFFF;
  cStringObj taskType;
  cStringObj profileName;
  uint32_t silentScan = 0;  // 1: found by a silent scan
  uint32_t objectType = 0;  // 0x10006: a URL
  uint32_t detectType = 0;  // 2 and 4 make the detection reportable
  cStringObj objectName;
  uint32_t flags = 0;  // kUnpacked, kDuplicate, kPartial
  cStringObj threatName;
  uint32_t detectCode = 0;
  uint32_t detectStatus = 0;  // 6 makes the detection reportable
  uint32_t detectDanger = 0;
  int32_t detectTime = 0;  // seconds since 1970
  uint64_t objectSize = 0;
  uint64_t baseRecId = 0;
  uint32_t baseRecRevision = 0;
  uint32_t baseRecType = 0;
  const uint8_t* objectMd5 = nullptr;
  uint32_t objectMd5Length = 0;
  cStringObj topObjectName;

  static constexpr uint32_t kUnpacked = 1;
  static constexpr uint32_t kDuplicate = 4;
  static constexpr uint32_t kPartial = 8;

  oru::result_t CopyFields(const DetectObjectInfo& source) noexcept {
    oru::result_t result = oru::sOk;
    processId = source.processId;
    taskId = source.taskId;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(taskType, source.taskType));
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(profileName, source.profileName));
    silentScan = source.silentScan;
    objectType = source.objectType;
    detectType = source.detectType;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(objectName, source.objectName));
    flags = source.flags;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(threatName, source.threatName));
    detectCode = source.detectCode;
    detectStatus = source.detectStatus;
    detectDanger = source.detectDanger;
    detectTime = source.detectTime;
    objectSize = source.objectSize;
    baseRecId = source.baseRecId;
    baseRecRevision = source.baseRecRevision;
    baseRecType = source.baseRecType;
    objectMd5 = source.objectMd5;
    objectMd5Length = source.objectMd5Length;
    bv_oru::KeepFirstFailure(result, bv_oru::CopyString(topObjectName, source.topObjectName));
    return result;
  }
};

// A requested object action: a detection record under its own id.
class ObjectActionRequest : public cSerializableOf<ObjectActionRequest, DetectObjectInfo, kObjectActionRequestId> {
 public:
  ObjectActionRequest() = default;
  oru::result_t CopyFields(const ObjectActionRequest& source) noexcept { return DetectObjectInfo::CopyFields(source); }
};

// An intrusion event of the network attack blocker.
class IntrusionEvent : public cSerializableOf<IntrusionEvent, DetectObjectInfo, kIntrusionEventId> {
 public:
  IntrusionEvent() = default;
  oru::result_t CopyFields(const IntrusionEvent& source) noexcept { return DetectObjectInfo::CopyFields(source); }
};

// A profile's state as the task manager reports it: its task-state message
// record (name, state and, through TaskErrorCode, the error code).
using ProfileStateInfo = cProfileBase;

// Profile states the statistics act on.
inline constexpr uint32_t kProfileRunning = 0x300031;
inline constexpr uint32_t kProfileFailed = 0x4000F0;

// The updater's notification record (the payload of its events): the
// notification id, a code and a text.
inline constexpr oru::types::serid_t kUpdaterNotificationId = 0xBC0DAA61;
struct UpdaterNotification {
  uint32_t id = 0;
  uint32_t code = 0;
  oru::string16_t text;
};
ORU_SER_OBJECT(UpdaterNotification, kUpdaterNotificationId);

inline constexpr uint32_t kUpdaterFinished = 0x4EACFFB5;
inline constexpr uint32_t kUpdaterError = 0x53F2C66C;
inline constexpr uint32_t kUpdaterInstalledDate = 0x5915EB7F;
inline constexpr uint32_t kUpdaterServerDate = 0xD3E715A6;

// Crash dumps as error reporting tells them.
using error_reporting::ICrashEvents;
using error_reporting::ICrashEventsSubscription;

struct IPasswordStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0xC9D53ADA;

  virtual oru::result_t SendPasswordEvent(uint8_t scenario_event) = 0;  // slot 3

 protected:
  ~IPasswordStatistics() = default;
};

struct ISafeBrowserStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0x027E7FC0;

  virtual oru::result_t SendSafeBankingError(uint32_t code, uint32_t detail) = 0;  // slot 3
  virtual oru::result_t SendUrlChange(const oru::string16_t& url, uint32_t edit_action,
                                      uint32_t url_action) = 0;  // slot 4
  virtual oru::result_t SendUrlChangeEx(const oru::string16_t& url, const oru::string16_t& referer,
                                        uint32_t url_action, bool added, uint8_t persistent) = 0;  // slot 5
  virtual oru::result_t SendSafeBrowserLaunch(const oru::string16_t& url, const oru::string16_t& referer,
                                              bool trusted_environment, uint32_t duration,
                                              const oru::string16_t& launched_from_browser_type,
                                              const oru::string16_t& safe_browser_type, int32_t launch_result,
                                              int32_t protect_running_browser_result) = 0;  // slot 6

 protected:
  ~ISafeBrowserStatistics() = default;
};

// The host's URL categoriser: a local table, never the network.
struct UrlCategories {
  bool inBases = false;
  uint32_t category = 0;
};

struct IUrlCategorizer : oru::IObject {
  static constexpr oru::iid_t iid = 0x23BB7D39;

  virtual oru::result_t CategorizeUrl(const oru::string16_t& url, UrlCategories* result) = 0;  // slot 3

 protected:
  ~IUrlCategorizer() = default;
};

}  // namespace statistics

namespace statistics {

// The host's 40-byte information record; the statistics read only the
// Windows file time at byte 16, the time detections relate to.
struct RelatedTimeRecord {
  uint64_t word0 = 0;
  uint64_t word1 = 0;
  uint64_t fileTime = 0;
  uint64_t word3 = 0;
  uint64_t word4 = 0;
};
static_assert(sizeof(RelatedTimeRecord) == 40);

struct IRelatedTimeInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x867F9489;

  virtual oru::result_t GetInfo(RelatedTimeRecord* record) = 0;  // slot 3

 protected:
  ~IRelatedTimeInfo() = default;
};

}  // namespace statistics

namespace statistics {

// The host's MD5 of a module's bytes.
struct IModuleMd5Provider : oru::IObject {
  static constexpr oru::iid_t iid = 0xC8DBC17D;

  virtual oru::result_t GetMd5(oru::IIO* io, uint8_t (*md5)[16]) = 0;  // slot 3

 protected:
  ~IModuleMd5Provider() = default;
};

// The host's file path coder: a path with its well-known folder replaced by
// a template ("%UserProfile%\...") and that folder's code.
struct IFilePathCoder : oru::IObject {
  static constexpr oru::iid_t iid = 0x183FFF00;

  virtual oru::result_t CrackFilePath(const oru::string16_t& path, uint32_t* code,
                                      oru::string16_t* template_path) = 0;  // slot 3

 protected:
  ~IFilePathCoder() = default;
};

// The host's format recogniser: 0 with the format's id and short name; 1
// when the data is known but its format is not.
struct IFormatRecognizer : oru::IObject {
  static constexpr oru::iid_t iid = 0x326456FA;

  virtual oru::result_t Recognize(oru::IIO* io, uint32_t* format_id, oru::string8_t* short_name) = 0;  // slot 3

 protected:
  ~IFormatRecognizer() = default;
};

}  // namespace statistics

namespace statistics {

// The older framework's custom properties. Root object slot 57 gives a
// property name its id for the root's life (the same name always the same
// id); an object carries such a property as a pointer property (system slots
// 62 and 64) of that id.
inline constexpr uint32_t kOpRegisterCustomProperty = 57;
using RegisterCustomPropertyOp = oru::result_t (*)(belvok::ObjectRef* self, const char* name, uint32_t type,
                                                   uint32_t* out_id);

// The bag the web scanner attaches to a detected object under the custom
// property "npUserContext" (type 0x8C00000).
inline constexpr const char* kUserContextPropertyName = "npUserContext";
inline constexpr uint32_t kUserContextPropertyType = 0x8C00000;

struct IUserContext : oru::IObject {
  static constexpr oru::iid_t iid = 0x4E7055C3;

  // False when the bag holds no value of `key`.
  virtual bool GetValue(uint32_t key, oru::variant_t* value) = 0;  // slot 3

 protected:
  ~IUserContext() = default;
};

}  // namespace statistics
