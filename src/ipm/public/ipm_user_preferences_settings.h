// The news switches of the in-product messages: the service settings of the
// user preferences service (class id 0x26245176), kept by the host's service
// manager. Per-user entries, then the switches of a user without an entry,
// then the system-wide switches; all on in a fresh structure.
//
// The structures and their descriptors are defined here, header-only, so
// that the host's service manager can make, store and hand out the same
// structure the service and its readers use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

inline constexpr oru::clsid_t kIpmUserPreferencesServiceClassId = 0x26245176;

inline constexpr oru::types::serid_t kIpmUserPreferencesSettingsSerId = 0x94C936DF;
// The nested records' ids are this system's own.
inline constexpr oru::types::serid_t kIpmNewsSettingsSerId = 0x94C936E0;
inline constexpr oru::types::serid_t kIpmUserNewsSettingsSerId = 0x94C936E1;

struct IpmNewsSettings {
  bool enableNews = true;
  bool enableSimpleNews = true;
  bool enableSecurityNews = true;
};
ORU_SER_OBJECT(IpmNewsSettings, kIpmNewsSettingsSerId);

inline constexpr oru::SerFieldDescriptor kIpmNewsSettingsFields[] = {
    oru::SerField(oru::ser_type::kBool, "enableNews", 0, ORU_SER_OFFSET_SIZE(IpmNewsSettings, enableNews)),
    oru::SerField(oru::ser_type::kBool, "enableSimpleNews", 0, ORU_SER_OFFSET_SIZE(IpmNewsSettings, enableSimpleNews)),
    oru::SerField(oru::ser_type::kBool, "enableSecurityNews", 0,
                  ORU_SER_OFFSET_SIZE(IpmNewsSettings, enableSecurityNews)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmNewsSettingsDescriptor{
    kIpmNewsSettingsSerId, "IpmNewsSettings", static_cast<uint32_t>(sizeof(IpmNewsSettings)), kIpmNewsSettingsFields,
    &oru::SerObjDescriptorImpl<IpmNewsSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmNewsSettings_SerObjTraits::descriptor =
    &kIpmNewsSettingsDescriptor;

struct IpmUserNewsSettings {
  oru::string8_t userSid;
  IpmNewsSettings settings;
};
ORU_SER_OBJECT(IpmUserNewsSettings, kIpmUserNewsSettingsSerId);

inline constexpr oru::SerFieldDescriptor kIpmUserNewsSettingsFields[] = {
    oru::SerField(oru::ser_type::kString8, "userSid", 0, ORU_SER_OFFSET_SIZE(IpmUserNewsSettings, userSid)),
    oru::SerField(kIpmNewsSettingsSerId, "settings", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(IpmUserNewsSettings, settings)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmUserNewsSettingsDescriptor{
    kIpmUserNewsSettingsSerId, "IpmUserNewsSettings", static_cast<uint32_t>(sizeof(IpmUserNewsSettings)),
    kIpmUserNewsSettingsFields, &oru::SerObjDescriptorImpl<IpmUserNewsSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmUserNewsSettings_SerObjTraits::descriptor =
    &kIpmUserNewsSettingsDescriptor;

struct IpmUserPreferencesSettings {
  oru::vector_t<IpmUserNewsSettings> userSettings;
  IpmNewsSettings defaultUserSettings;
  IpmNewsSettings systemGlobalSettings;
};
ORU_SER_OBJECT(IpmUserPreferencesSettings, kIpmUserPreferencesSettingsSerId);

inline constexpr oru::SerFieldDescriptor kIpmUserPreferencesSettingsFields[] = {
    oru::SerVectorField(kIpmUserNewsSettingsSerId, "userSettings", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(IpmUserPreferencesSettings, userSettings),
                        &oru::SerVectorHelperImpl<oru::vector_t<IpmUserNewsSettings>>::kHelper),
    oru::SerField(kIpmNewsSettingsSerId, "defaultUserSettings", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(IpmUserPreferencesSettings, defaultUserSettings)),
    oru::SerField(kIpmNewsSettingsSerId, "systemGlobalSettings", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(IpmUserPreferencesSettings, systemGlobalSettings)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmUserPreferencesSettingsDescriptor{
    kIpmUserPreferencesSettingsSerId, "IpmUserPreferencesSettings",
    static_cast<uint32_t>(sizeof(IpmUserPreferencesSettings)), kIpmUserPreferencesSettingsFields,
    &oru::SerObjDescriptorImpl<IpmUserPreferencesSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmUserPreferencesSettings_SerObjTraits::descriptor =
    &kIpmUserPreferencesSettingsDescriptor;

}  // namespace ipm
