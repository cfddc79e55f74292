// The user's notification settings: a master switch for notifications, one
// for sounds, and per notification id whether it shows in the tray, sounds,
// and three further flags. Kept by the notification settings service as
// service settings of the host's service manager (service id 0x2EF97D68),
// which stores them and hands them back on every change.
//
// The settings structure and its descriptor are defined here, header-only,
// so that the host's service manager can make, store and hand out the same
// structure the service reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/public/service_manager.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

inline constexpr oru::clsid_t kNotificationSettingsServiceClassId = 0x2EF97D68;
// The service's name among the settings of an installation.
inline constexpr const char16_t* kNotificationSettingsServiceName = u"bl.NotificationSettingsService";

inline constexpr oru::types::serid_t kNotificationSettingsSerId = 0x1361ADB6;
inline constexpr oru::types::serid_t kNotificationSettingsEntrySerId = 0x1361ADB7;

// A notification id is (group shl 16) or number.
constexpr uint32_t NotificationId(uint32_t group, uint32_t number) noexcept { return (group << 16) | number; }

// Sink kinds of INotificationSettings::IsEnabled and masks of SetVisibility.
inline constexpr uint32_t kNotificationSound = 1;
inline constexpr uint32_t kNotificationTray = 2;
inline constexpr uint32_t kNotificationMask4 = 4;
inline constexpr uint32_t kNotificationMask8 = 8;
inline constexpr uint32_t kNotificationMask16 = 16;

namespace ui_bridge {

struct NotificationSettingsEntry {
  uint32_t id = 0;
  uint32_t value = 0;
  uint8_t tray = 0;
  uint8_t mask8 = 0;
  uint8_t sound = 0;
  uint8_t mask4 = 0;
  uint8_t mask16 = 0;
};
ORU_SER_OBJECT(NotificationSettingsEntry, kNotificationSettingsEntrySerId);

inline constexpr oru::SerFieldDescriptor kNotificationSettingsEntryFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, id)),
    oru::SerField(oru::ser_type::kUInt32, "value", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, value)),
    oru::SerField(oru::ser_type::kUInt8, "tray", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, tray)),
    oru::SerField(oru::ser_type::kUInt8, "mask8", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, mask8)),
    oru::SerField(oru::ser_type::kUInt8, "sound", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, sound)),
    oru::SerField(oru::ser_type::kUInt8, "mask4", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, mask4)),
    oru::SerField(oru::ser_type::kUInt8, "mask16", 0, ORU_SER_OFFSET_SIZE(NotificationSettingsEntry, mask16)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kNotificationSettingsEntryDescriptor{
    kNotificationSettingsEntrySerId, "NotificationSettingsEntry",
    static_cast<uint32_t>(sizeof(NotificationSettingsEntry)), kNotificationSettingsEntryFields,
    &oru::SerObjDescriptorImpl<NotificationSettingsEntry>::kOperations};
inline constinit const oru::SerObjDescriptor* const NotificationSettingsEntry_SerObjTraits::descriptor =
    &kNotificationSettingsEntryDescriptor;

struct NotificationSettings {
  uint8_t notificationsEnabled = 1;
  uint8_t soundsEnabled = 1;
  oru::vector_t<NotificationSettingsEntry> entries;
};
ORU_SER_OBJECT(NotificationSettings, kNotificationSettingsSerId);

inline constexpr oru::SerFieldDescriptor kNotificationSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "notificationsEnabled", 0,
                  ORU_SER_OFFSET_SIZE(NotificationSettings, notificationsEnabled)),
    oru::SerField(oru::ser_type::kUInt8, "soundsEnabled", 0, ORU_SER_OFFSET_SIZE(NotificationSettings, soundsEnabled)),
    oru::SerVectorField(kNotificationSettingsEntrySerId, "entries", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(NotificationSettings, entries),
                        &oru::SerVectorHelperImpl<oru::vector_t<NotificationSettingsEntry>>::kHelper),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kNotificationSettingsDescriptor{
    kNotificationSettingsSerId, "NotificationSettings", static_cast<uint32_t>(sizeof(NotificationSettings)),
    kNotificationSettingsFields, &oru::SerObjDescriptorImpl<NotificationSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const NotificationSettings_SerObjTraits::descriptor =
    &kNotificationSettingsDescriptor;

}  // namespace ui_bridge

// --- the service's interfaces ---

// What the user interface changes.
struct INotificationSettingsControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDF6F081;

  virtual oru::result_t SetNotificationsEnabled(bool enabled) = 0;  // slot 3
  // Entries whose tray flag is 0.
  virtual oru::result_t GetHiddenCount(uint32_t* count) = 0;  // slot 4
  // Every tray flag to 1, then the reset subscribers are told.
  virtual oru::result_t ResetAllHidden() = 0;  // slot 5

 protected:
  ~INotificationSettingsControl() = default;
};

// The queries and the per-id change.
struct INotificationSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x5E3E5217;

  // `mask` of kNotification* bits.
  virtual oru::result_t SetVisibility(uint32_t id, uint32_t mask, bool enabled) = 0;  // slot 3
  // `kind` one of kNotification*; an unknown id: false and 0x8000004C.
  virtual oru::result_t IsEnabled(uint32_t id, uint32_t kind, bool* enabled) = 0;  // slot 4
  virtual oru::result_t GetNotificationValue(uint32_t id, uint32_t* value) = 0;    // slot 5

 protected:
  ~INotificationSettings() = default;
};

struct INotificationSettingsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xE27752AF;

  // INotificationSettings with a reference for the caller; the argument is
  // not looked at.
  virtual INotificationSettings* GetNotificationSettings(uint32_t reserved) = 0;  // slot 3

 protected:
  ~INotificationSettingsProvider() = default;
};

// The service settings the host's service manager hands the service.
using INotificationServiceSettings = IServiceSettings<0xAA7723D8, ui_bridge::NotificationSettings>;
using INotificationInitialSettings = IInitialServiceSettings<0x39BC04B7, ui_bridge::NotificationSettings>;

// Told, asynchronously, after ResetAllHidden.
struct INotificationSettingsResetEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9A4BD4CA;

  virtual void OnNotificationSettingsReset() = 0;  // slot 3

 protected:
  ~INotificationSettingsResetEvents() = default;
};

using INotificationSettingsResetSubscription = product_platform::ISinkSubscription<0x87032094>;
