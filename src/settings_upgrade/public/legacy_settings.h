// Settings records of the older framework that the upgrade's repairs create
// and copy: named entries, per-user settings lists with their items, and
// weekly schedules of intervals. Registered with the host.
#pragma once

#include <cstdint>

#include "core/public/bl_settings.h"
#include "runtime/serializable.h"

class cNamedEntry : public cSerializableOf<cNamedEntry, cSerializable, 0x300> {
 public:
  ~cNamedEntry() { name.free(); }
  uint32_t id = 0;
  cStringObj name;

  oru::result_t CopyFields(const cNamedEntry& source) noexcept {
    id = source.id;
    return bv_oru::CopyString(name, source.name);
  }
};

// One user's settings; an empty or ".DEFAULT" name is the default user.
class cUserSettingsItem : public cSerializableOf<cUserSettingsItem, cSerializable, 0x400> {
 public:
  ~cUserSettingsItem() { userName.free(); }
  cStringObj userName;
  bv_oru::SerializablePtr userSettings;

  oru::result_t CopyFields(const cUserSettingsItem& source) noexcept {
    const oru::result_t named = bv_oru::CopyString(userName, source.userName);
    if (!userSettings.CopyFrom(source.userSettings)) return oru::eOutOfMemory;
    return named;
  }
};

// Task settings with a list of per-user settings; a list of a component
// says which structure its items hold.
class cUserSettingsList : public cSerializableOf<cUserSettingsList, cTaskSettings, 0x500> {
 public:
  cVectorObj<cUserSettingsItem> users;

  // The serialization id of the items' settings; -1 for none.
  virtual uint32_t GetUserSettingsSerId() const { return 0xFFFFFFFF; }  // slot 12

  oru::result_t CopyFields(const cUserSettingsList& source) noexcept {
    oru::result_t result = cTaskSettings::CopyFields(source);
    bv_oru::KeepFirstFailure(result, users.CopyFrom(source.users));
    return result;
  }
};

class cScheduleInterval : public cSerializableOf<cScheduleInterval, cSerializable, 0x800> {
 public:
  uint32_t kind = 0;
  uint32_t start = 0;
  uint32_t end = 0;

  oru::result_t CopyFields(const cScheduleInterval& source) noexcept {
    kind = source.kind;
    start = source.start;
    end = source.end;
    return oru::sOk;
  }
};

class cWeeklySchedule : public cSerializableOf<cWeeklySchedule, cSerializable, 0x900> {
 public:
  static constexpr uint32_t kDays = 7;
  cVectorObj<cScheduleInterval> days[kDays];

  oru::result_t CopyFields(const cWeeklySchedule& source) noexcept {
    oru::result_t result = oru::sOk;
    for (uint32_t i = 0; i < kDays; ++i) bv_oru::KeepFirstFailure(result, days[i].CopyFrom(source.days[i]));
    return result;
  }
};
