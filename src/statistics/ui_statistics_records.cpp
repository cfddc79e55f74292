#include "statistics/public/ui_statistics_records.h"

namespace statistics::ui {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

constexpr const oru::SerVectorHelper* kBytesHelper = &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper;

template <class T>
constexpr const oru::SerVectorHelper* VectorOf() noexcept {
  return &oru::SerVectorHelperImpl<oru::types::vector_t<T>>::kHelper;
}

constinit const oru::SerFieldDescriptor kDateTimeForm = oru::SerStructTypeRecord<DateTime>();
constinit const oru::SerFieldDescriptor kCommonInfoForm = oru::SerStructTypeRecord<CommonInfo>();

#define UI_STAT_TIME_FIELD(Type) \
  SerTypedField(oru::serids::kDateTime, "time", ser_flags::kStructThroughTypeRecord, ORU_SER_OFFSET_SIZE(Type, time), \
                &kDateTimeForm)

constinit const oru::SerFieldDescriptor kPageEventFields[] = {
    SerField(ser_type::kString8, "page_id", 0, ORU_SER_OFFSET_SIZE(PageEvent, page_id)),
    UI_STAT_TIME_FIELD(PageEvent), SerEndField()};

constinit const oru::SerFieldDescriptor kClickEventFields[] = {
    SerField(ser_type::kString8, "control_id", 0, ORU_SER_OFFSET_SIZE(ClickEvent, control_id)),
    UI_STAT_TIME_FIELD(ClickEvent), SerEndField()};

constinit const oru::SerFieldDescriptor kAlertEventFields[] = {
    SerField(ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(AlertEvent, name)),
    SerField(ser_type::kString8, "taskType", 0, ORU_SER_OFFSET_SIZE(AlertEvent, taskType)),
    SerField(ser_type::kUInt32, "detectDanger", 0, ORU_SER_OFFSET_SIZE(AlertEvent, detectDanger)),
    SerField(ser_type::kUInt32, "resultAction", 0, ORU_SER_OFFSET_SIZE(AlertEvent, resultAction)),
    SerVectorField(ser_type::kUInt8, "data", ser_flags::kVector, ORU_SER_OFFSET_SIZE(AlertEvent, data), kBytesHelper),
    UI_STAT_TIME_FIELD(AlertEvent), SerEndField()};

constinit const oru::SerFieldDescriptor kSettingsChangedEventFields[] = {
    SerField(ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(SettingsChangedEvent, name)),
    SerField(ser_type::kVariant, "old_value", 0, ORU_SER_OFFSET_SIZE(SettingsChangedEvent, old_value)),
    SerField(ser_type::kVariant, "new_value", 0, ORU_SER_OFFSET_SIZE(SettingsChangedEvent, new_value)),
    UI_STAT_TIME_FIELD(SettingsChangedEvent), SerEndField()};

constinit const oru::SerFieldDescriptor kNotificationEventFields[] = {
    SerField(ser_type::kUInt32, "notification_id", 0, ORU_SER_OFFSET_SIZE(NotificationEvent, notification_id)),
    SerVectorField(ser_type::kUInt8, "data", ser_flags::kVector, ORU_SER_OFFSET_SIZE(NotificationEvent, data),
                   kBytesHelper),
    UI_STAT_TIME_FIELD(NotificationEvent), SerEndField()};

#undef UI_STAT_TIME_FIELD

}  // namespace

ORU_PUBLISH_SER_OBJECT(PageEvent, "PageEvent", kPageEventFields);
ORU_PUBLISH_SER_OBJECT(ClickEvent, "ClickEvent", kClickEventFields);
ORU_PUBLISH_SER_OBJECT(AlertEvent, "AlertEvent", kAlertEventFields);
ORU_PUBLISH_SER_OBJECT(SettingsChangedEvent, "SettingsChangedEvent", kSettingsChangedEventFields);
ORU_PUBLISH_SER_OBJECT(NotificationEvent, "NotificationEvent", kNotificationEventFields);

namespace {

#define UI_STAT_PACKET_FIELDS(Packet, Record)                                                                        \
  constinit const oru::SerFieldDescriptor k##Packet##Fields[] = {                                                   \
      SerTypedField(oru::serids::statistics::kCommonInfo, "common_info", ser_flags::kStructThroughTypeRecord,        \
                    ORU_SER_OFFSET_SIZE(Packet, common_info), &kCommonInfoForm),                                    \
      SerVectorField(oru::SerObjTraits<Record>::eIID, "data", ser_flags::kStructVector,                             \
                     ORU_SER_OFFSET_SIZE(Packet, data), VectorOf<Record>()),                                         \
      SerEndField()}

UI_STAT_PACKET_FIELDS(PageViewStatistics, PageEvent);
UI_STAT_PACKET_FIELDS(ClickEventStatistics, ClickEvent);
UI_STAT_PACKET_FIELDS(AlertStatistics, AlertEvent);
UI_STAT_PACKET_FIELDS(SettingsChangedStatistics, SettingsChangedEvent);
UI_STAT_PACKET_FIELDS(NotificationStatistics, NotificationEvent);

#undef UI_STAT_PACKET_FIELDS

}  // namespace

ORU_PUBLISH_SER_OBJECT(PageViewStatistics, "PageViewStatistics", kPageViewStatisticsFields);
ORU_PUBLISH_SER_OBJECT(ClickEventStatistics, "ClickEventStatistics", kClickEventStatisticsFields);
ORU_PUBLISH_SER_OBJECT(AlertStatistics, "AlertStatistics", kAlertStatisticsFields);
ORU_PUBLISH_SER_OBJECT(SettingsChangedStatistics, "SettingsChangedStatistics", kSettingsChangedStatisticsFields);
ORU_PUBLISH_SER_OBJECT(NotificationStatistics, "NotificationStatistics", kNotificationStatisticsFields);

}  // namespace statistics::ui
