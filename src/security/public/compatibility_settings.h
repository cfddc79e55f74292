// What the host tells the security controller about the settings structures
// it knows by serialization id: which task-manager profiles each belongs to,
// and the structure as it stands now. The argument 5 of both operations is
// fixed by the host; callers always pass it.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace rcn_settings_compatibility {

inline constexpr uint32_t kCompatibilityArgument = 5;

// One profile a structure belongs to; an empty name is a control profile.
struct ProfileMapItem {
  oru::string8_t profileName;
};

struct ProfileMapEntry {
  oru::types::serid_t serid = 0;
  oru::string8_t name;
  oru::types::vector_t<ProfileMapItem> items;
};

// The host's structure of serialization id 0xFF7A5642, with its 32-bit
// switch.
struct SwitchSettings {
  uint32_t level = 0;
  uint32_t state = 1;  // 0: off
};
// The host's structure of serialization id 0xCF9370D5, with two switch
// flags: its first member and a later one.
struct TwoFlagSettings {
  uint8_t first = 1;  // 0: off
  uint32_t level = 0;
  uint8_t second = 1;  // 0: off
};
ORU_SER_OBJECT(SwitchSettings, 0xFF7A5642);
ORU_SER_OBJECT(TwoFlagSettings, 0xCF9370D5);

inline constinit const oru::SerFieldDescriptor kSwitchSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(SwitchSettings, level)),
    oru::SerField(oru::ser_type::kUInt32, "state", 0, ORU_SER_OFFSET_SIZE(SwitchSettings, state)),
    oru::SerEndField()};
inline constinit const oru::SerObjDescriptor kSwitchSettingsDescriptor{
    SwitchSettings_SerObjTraits::eIID, "SwitchSettings", static_cast<uint32_t>(sizeof(SwitchSettings)),
    kSwitchSettingsFields, &oru::SerObjDescriptorImpl<SwitchSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const SwitchSettings_SerObjTraits::descriptor = &kSwitchSettingsDescriptor;

inline constinit const oru::SerFieldDescriptor kTwoFlagSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "first", 0, ORU_SER_OFFSET_SIZE(TwoFlagSettings, first)),
    oru::SerField(oru::ser_type::kUInt32, "level", 0, ORU_SER_OFFSET_SIZE(TwoFlagSettings, level)),
    oru::SerField(oru::ser_type::kUInt8, "second", 0, ORU_SER_OFFSET_SIZE(TwoFlagSettings, second)),
    oru::SerEndField()};
inline constinit const oru::SerObjDescriptor kTwoFlagSettingsDescriptor{
    TwoFlagSettings_SerObjTraits::eIID, "TwoFlagSettings", static_cast<uint32_t>(sizeof(TwoFlagSettings)),
    kTwoFlagSettingsFields, &oru::SerObjDescriptorImpl<TwoFlagSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const TwoFlagSettings_SerObjTraits::descriptor =
    &kTwoFlagSettingsDescriptor;

struct ICompatibilitySettingsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x77ED233D;

  virtual oru::result_t GetProfileMap(oru::types::vector_t<ProfileMapEntry>* map, uint32_t argument) = 0;  // slot 3
  // The current structure of `serid` into *settings (its old value goes).
  virtual oru::result_t GetSettings(oru::types::serid_t serid, oru::anydescrptr_holder_t<>* settings,
                                    uint32_t argument) = 0;  // slot 4

 protected:
  ~ICompatibilitySettingsProvider() = default;
};

}  // namespace rcn_settings_compatibility
