// The records that balloons and report records of the UI bridge carry, with
// their descriptors, header-only so that the host's meta-information
// provider publishes the same descriptors the module fills.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"

namespace ui_bridge {

inline constexpr oru::types::serid_t kNotificationSettingsResetParamsSerId = 0xD906C453;
inline constexpr oru::types::serid_t kProductStateNotificationSerId = 0x6B5E2A56;
inline constexpr oru::types::serid_t kProductStateReportSerId = 0x195364C6;
inline constexpr oru::types::serid_t kUserNotificationReportSerId = 0x446C8F9D;
inline constexpr oru::types::serid_t kBoolValueSerId = 0x84038CC5;

// The notification-settings reset balloon's payload: no fields.
struct NotificationSettingsResetParams {};
ORU_SER_OBJECT(NotificationSettingsResetParams, kNotificationSettingsResetParamsSerId);
inline constexpr oru::SerFieldDescriptor kNotificationSettingsResetParamsFields[] = {oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kNotificationSettingsResetParamsDescriptor{
    kNotificationSettingsResetParamsSerId, "NotificationSettingsResetParams",
    static_cast<uint32_t>(sizeof(NotificationSettingsResetParams)), kNotificationSettingsResetParamsFields,
    &oru::SerObjDescriptorImpl<NotificationSettingsResetParams>::kOperations};
inline constinit const oru::SerObjDescriptor* const NotificationSettingsResetParams_SerObjTraits::descriptor =
    &kNotificationSettingsResetParamsDescriptor;

// The payload of a product-state balloon.
struct ProductStateNotification {
  uint8_t isOld = 0;
  uint32_t nameCrc32 = 0;
  oru::string8_t name;
};
ORU_SER_OBJECT(ProductStateNotification, kProductStateNotificationSerId);
inline constexpr oru::SerFieldDescriptor kProductStateNotificationFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "isOld", 0, ORU_SER_OFFSET_SIZE(ProductStateNotification, isOld)),
    oru::SerField(oru::ser_type::kUInt32, "nameCrc32", 0, ORU_SER_OFFSET_SIZE(ProductStateNotification, nameCrc32)),
    oru::SerField(oru::ser_type::kString8, "name", 0, ORU_SER_OFFSET_SIZE(ProductStateNotification, name)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kProductStateNotificationDescriptor{
    kProductStateNotificationSerId, "ProductStateNotification",
    static_cast<uint32_t>(sizeof(ProductStateNotification)), kProductStateNotificationFields,
    &oru::SerObjDescriptorImpl<ProductStateNotification>::kOperations};
inline constinit const oru::SerObjDescriptor* const ProductStateNotification_SerObjTraits::descriptor =
    &kProductStateNotificationDescriptor;

// A product-state report record.
struct ProductStateReport {
  uint32_t codeLow = 0;
  uint32_t codeHigh = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint64_t time = 0;  // UTC file time
  uint8_t isOld = 0;
};
ORU_SER_OBJECT(ProductStateReport, kProductStateReportSerId);
inline constexpr oru::SerFieldDescriptor kProductStateReportFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "codeLow", 0, ORU_SER_OFFSET_SIZE(ProductStateReport, codeLow)),
    oru::SerField(oru::ser_type::kUInt32, "codeHigh", 0, ORU_SER_OFFSET_SIZE(ProductStateReport, codeHigh)),
    oru::SerField(oru::ser_type::kUInt32, "reserved1", 0, ORU_SER_OFFSET_SIZE(ProductStateReport, reserved1)),
    oru::SerField(oru::ser_type::kUInt32, "reserved2", 0, ORU_SER_OFFSET_SIZE(ProductStateReport, reserved2)),
    oru::SerField(oru::ser_type::kDateTime, "time", 0, ORU_SER_OFFSET_SIZE(ProductStateReport, time)),
    oru::SerField(oru::ser_type::kUInt8, "isOld", 0, ORU_SER_OFFSET_SIZE(ProductStateReport, isOld)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kProductStateReportDescriptor{
    kProductStateReportSerId, "ProductStateReport", static_cast<uint32_t>(sizeof(ProductStateReport)),
    kProductStateReportFields, &oru::SerObjDescriptorImpl<ProductStateReport>::kOperations};
inline constinit const oru::SerObjDescriptor* const ProductStateReport_SerObjTraits::descriptor =
    &kProductStateReportDescriptor;

// A user notification record for the host's report sink.
struct UserNotificationReport {
  uint32_t number = 0;
  uint32_t group = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint64_t time = 0;  // UTC file time
};
ORU_SER_OBJECT(UserNotificationReport, kUserNotificationReportSerId);
inline constexpr oru::SerFieldDescriptor kUserNotificationReportFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "number", 0, ORU_SER_OFFSET_SIZE(UserNotificationReport, number)),
    oru::SerField(oru::ser_type::kUInt32, "group", 0, ORU_SER_OFFSET_SIZE(UserNotificationReport, group)),
    oru::SerField(oru::ser_type::kUInt32, "reserved1", 0, ORU_SER_OFFSET_SIZE(UserNotificationReport, reserved1)),
    oru::SerField(oru::ser_type::kUInt32, "reserved2", 0, ORU_SER_OFFSET_SIZE(UserNotificationReport, reserved2)),
    oru::SerField(oru::ser_type::kDateTime, "time", 0, ORU_SER_OFFSET_SIZE(UserNotificationReport, time)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUserNotificationReportDescriptor{
    kUserNotificationReportSerId, "UserNotificationReport", static_cast<uint32_t>(sizeof(UserNotificationReport)),
    kUserNotificationReportFields, &oru::SerObjDescriptorImpl<UserNotificationReport>::kOperations};
inline constinit const oru::SerObjDescriptor* const UserNotificationReport_SerObjTraits::descriptor =
    &kUserNotificationReportDescriptor;

// A single boolean, as a balloon payload.
struct BoolValue {
  bool value = false;
};
ORU_SER_OBJECT(BoolValue, kBoolValueSerId);
inline constexpr oru::SerFieldDescriptor kBoolValueFields[] = {
    oru::SerField(oru::ser_type::kBool, "value", 0, ORU_SER_OFFSET_SIZE(BoolValue, value)), oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kBoolValueDescriptor{kBoolValueSerId, "bool",
                                                            static_cast<uint32_t>(sizeof(BoolValue)), kBoolValueFields,
                                                            &oru::SerObjDescriptorImpl<BoolValue>::kOperations};
inline constinit const oru::SerObjDescriptor* const BoolValue_SerObjTraits::descriptor = &kBoolValueDescriptor;

}  // namespace ui_bridge
