// In-product news as the user interface and the news logics see them: the
// record of one news item for one user, the balloon payloads that carry
// records, the per-user news provider, the news notification permission and
// the optional notification center's interface (implemented outside the
// module). Structures and their descriptors are header-only so that the user
// interface side reads the same layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

struct IContentArray;

inline constexpr oru::clsid_t kIpmNewsProviderClassId = 0x9F312C64;
inline constexpr oru::clsid_t kNewsNotificationsClassId = 0xAD120E81;
inline constexpr oru::clsid_t kIpmNewsNotificationClassId = 0x0B6C9EDE;

inline constexpr oru::types::serid_t kIpmNewsRecordSerId = 0x74D7BEEC;
inline constexpr oru::types::serid_t kIpmNewsListPayloadSerId = 0xB9162DAF;
inline constexpr oru::types::serid_t kIpmNewsItemPayloadSerId = 0xF617D2B7;
inline constexpr oru::types::serid_t kIpmSecurityNewsPayloadSerId = 0xF1980FA2;
inline constexpr oru::types::serid_t kIpmUnreadCountSerId = 0x183543CF;

// The balloons' notification event of unread news.
inline constexpr uint32_t kNtfNewsUnread = 0x40020;

struct IpmNewsRecord {
  oru::string8_t ipmContentId;
  uint32_t severity = 0;
  oru::string16_t text1;
  oru::string16_t text2;
  oru::string16_t text3;
  oru::string16_t text4;
  oru::string8_t narrowText;
  bool autoOpen = false;
  bool isSecurityNews = false;
  bool isRead = false;
  uint32_t repeatPeriod = 0;  // hours
  uint32_t repeatCount = 0;
};
ORU_SER_OBJECT(IpmNewsRecord, kIpmNewsRecordSerId);

inline constexpr oru::SerFieldDescriptor kIpmNewsRecordFields[] = {
    oru::SerField(oru::ser_type::kString8, "ipmContentId", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, ipmContentId)),
    oru::SerField(oru::ser_type::kUInt32, "severity", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, severity)),
    oru::SerField(oru::ser_type::kString16, "text1", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, text1)),
    oru::SerField(oru::ser_type::kString16, "text2", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, text2)),
    oru::SerField(oru::ser_type::kString16, "text3", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, text3)),
    oru::SerField(oru::ser_type::kString16, "text4", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, text4)),
    oru::SerField(oru::ser_type::kString8, "narrowText", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, narrowText)),
    oru::SerField(oru::ser_type::kBool, "autoOpen", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, autoOpen)),
    oru::SerField(oru::ser_type::kBool, "isSecurityNews", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, isSecurityNews)),
    oru::SerField(oru::ser_type::kBool, "isRead", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, isRead)),
    oru::SerField(oru::ser_type::kUInt32, "repeatPeriod", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, repeatPeriod)),
    oru::SerField(oru::ser_type::kUInt32, "repeatCount", 0, ORU_SER_OFFSET_SIZE(IpmNewsRecord, repeatCount)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmNewsRecordDescriptor{
    kIpmNewsRecordSerId, "IpmNewsRecord", static_cast<uint32_t>(sizeof(IpmNewsRecord)), kIpmNewsRecordFields,
    &oru::SerObjDescriptorImpl<IpmNewsRecord>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmNewsRecord_SerObjTraits::descriptor = &kIpmNewsRecordDescriptor;

// An unread news toast with several records (security news included).
struct IpmNewsListPayload {
  oru::types::vector_t<IpmNewsRecord> news;
  bool silent = false;
};
ORU_SER_OBJECT(IpmNewsListPayload, kIpmNewsListPayloadSerId);

inline constexpr oru::SerFieldDescriptor kIpmNewsListPayloadFields[] = {
    oru::SerVectorField(kIpmNewsRecordSerId, "news", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(IpmNewsListPayload, news),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<IpmNewsRecord>>::kHelper),
    oru::SerField(oru::ser_type::kBool, "silent", 0, ORU_SER_OFFSET_SIZE(IpmNewsListPayload, silent)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmNewsListPayloadDescriptor{
    kIpmNewsListPayloadSerId, "IpmNewsListPayload", static_cast<uint32_t>(sizeof(IpmNewsListPayload)),
    kIpmNewsListPayloadFields, &oru::SerObjDescriptorImpl<IpmNewsListPayload>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmNewsListPayload_SerObjTraits::descriptor =
    &kIpmNewsListPayloadDescriptor;

// An unread news toast with one record.
struct IpmNewsItemPayload {
  IpmNewsRecord news;
  bool silent = false;
};
ORU_SER_OBJECT(IpmNewsItemPayload, kIpmNewsItemPayloadSerId);

inline constexpr oru::SerFieldDescriptor kIpmNewsItemPayloadFields[] = {
    oru::SerField(kIpmNewsRecordSerId, "news", oru::ser_flags::kStruct, ORU_SER_OFFSET_SIZE(IpmNewsItemPayload, news)),
    oru::SerField(oru::ser_type::kBool, "silent", 0, ORU_SER_OFFSET_SIZE(IpmNewsItemPayload, silent)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmNewsItemPayloadDescriptor{
    kIpmNewsItemPayloadSerId, "IpmNewsItemPayload", static_cast<uint32_t>(sizeof(IpmNewsItemPayload)),
    kIpmNewsItemPayloadFields, &oru::SerObjDescriptorImpl<IpmNewsItemPayload>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmNewsItemPayload_SerObjTraits::descriptor =
    &kIpmNewsItemPayloadDescriptor;

// A security news toast.
struct IpmSecurityNewsPayload {
  IpmNewsRecord news;
};
ORU_SER_OBJECT(IpmSecurityNewsPayload, kIpmSecurityNewsPayloadSerId);

inline constexpr oru::SerFieldDescriptor kIpmSecurityNewsPayloadFields[] = {
    oru::SerField(kIpmNewsRecordSerId, "news", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(IpmSecurityNewsPayload, news)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmSecurityNewsPayloadDescriptor{
    kIpmSecurityNewsPayloadSerId, "IpmSecurityNewsPayload", static_cast<uint32_t>(sizeof(IpmSecurityNewsPayload)),
    kIpmSecurityNewsPayloadFields, &oru::SerObjDescriptorImpl<IpmSecurityNewsPayload>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmSecurityNewsPayload_SerObjTraits::descriptor =
    &kIpmSecurityNewsPayloadDescriptor;

// The unread count of a notification-center entry.
struct IpmUnreadCount {
  uint32_t count = 0;
};
ORU_SER_OBJECT(IpmUnreadCount, kIpmUnreadCountSerId);

inline constexpr oru::SerFieldDescriptor kIpmUnreadCountFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "count", 0, ORU_SER_OFFSET_SIZE(IpmUnreadCount, count)), oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmUnreadCountDescriptor{
    kIpmUnreadCountSerId, "IpmUnreadCount", static_cast<uint32_t>(sizeof(IpmUnreadCount)), kIpmUnreadCountFields,
    &oru::SerObjDescriptorImpl<IpmUnreadCount>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmUnreadCount_SerObjTraits::descriptor =
    &kIpmUnreadCountDescriptor;

// --- the news provider ---

// One user's news, read afresh on every call.
struct IIpmNewsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x96434201;

  // The list is replaced.
  virtual oru::result_t GetNewsList(oru::types::vector_t<IpmNewsRecord>* list) = 0;  // slot 3
  virtual oru::result_t MarkNewsItemAsRead(const IpmNewsRecord& record) = 0;        // slot 4
  // Appends the record's news tag to *tag.
  virtual oru::result_t GetNewsTag(const IpmNewsRecord& record, oru::string8_t* tag) = 0;  // slot 5
  // Every content of the array holds one IpmNewsRecord.
  virtual oru::result_t GetNews(IContentArray** news) = 0;  // slot 6

 protected:
  ~IIpmNewsProvider() = default;
};

struct IIpmNewsProviderFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x57141B57;

  virtual oru::result_t CreateNewsProvider(const oru::string8_t& userSid, IIpmNewsProvider** provider) = 0;  // slot 3

 protected:
  ~IIpmNewsProviderFactory() = default;
};

struct IIpmNewsProviderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xF765D5F1;

  // Some user's news may have changed: ask again.
  virtual oru::result_t OnNewsChanged() = 0;  // slot 3

 protected:
  ~IIpmNewsProviderEvents() = default;
};

using IIpmNewsProviderEventsSubscription = product_platform::ISinkSubscription<0xDF8E38CE>;

// --- the news notification permission ---

struct INewsNotifications : oru::IObject {
  static constexpr oru::iid_t iid = 0x428F5A59;

  // True while balloons are silenced.
  virtual bool IsSuppressed() = 0;  // slot 3

 protected:
  ~INewsNotifications() = default;
};

// Implemented by subscribers; the id is ours, nobody asks for it.
struct INewsNotificationsEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x56D94707;

  virtual oru::result_t OnShouldShowNewsNotificationsChanged(bool shouldShow) = 0;  // slot 3

 protected:
  ~INewsNotificationsEvents() = default;
};

using INewsNotificationsEventsSubscription = product_platform::ISinkSubscription<0x56D94706>;

// --- the notification center (outside the module) ---

// A polymorphic entry of the notification center's list.
class INotificationCenterEntry {
 public:
  virtual ~INotificationCenterEntry() = default;
  virtual uint32_t TypeId() const noexcept = 0;
  virtual INotificationCenterEntry* Clone() const = 0;
};

inline constexpr uint32_t kNotificationCenterNewsCategory = 6;

struct INotificationCenter : oru::IObject {
  static constexpr oru::iid_t iid = 0x922E1E4C;

  // The entries are the caller's; the center copies what it keeps.
  virtual oru::result_t UpdateNotifications(uint32_t category,
                                            const oru::types::vector_t<const INotificationCenterEntry*>& entries) = 0;  // slot 3

 protected:
  ~INotificationCenter() = default;
};

}  // namespace ipm

namespace bl::notification_center {

// The notification center's entry of one user's news.
class IpmNewsNotification final : public ipm::INotificationCenterEntry {
 public:
  static constexpr uint32_t kTypeId = 1;

  uint32_t TypeId() const noexcept override { return kTypeId; }
  INotificationCenterEntry* Clone() const override { return new IpmNewsNotification(*this); }

  uint32_t kind = 1;
  uint32_t allRead = 0;  // 1 when the user has no unread news
  oru::types::vector_t<uint32_t> list;
  oru::anydescrptr_holder_t<> unreadCount;  // an ipm::IpmUnreadCount
  oru::string8_t userSid;
  bool hasUserSid = false;
};

}  // namespace bl::notification_center
