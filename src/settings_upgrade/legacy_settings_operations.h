// Operations the upgrade's repairs share over the older framework's
// settings records: per-user settings lists with their default user,
// parental-control URL categories, the "ParCtl" and "hips" profiles'
// settings, whole-day schedules, and the user-interface and notification
// members of the product settings carried over from the running product.
// One thread; the records are the caller's for the call.
#pragma once

#include <cstdint>
#include <vector>

#include "core/public/bl_notify_settings.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "settings_upgrade/public/legacy_settings.h"

namespace bl::upgrade {

// How imported settings reach the product.
enum class ImportMode : uint32_t { kProductUpgrade = 0, kMode1 = 1, kSettingsImport = 2 };

bool IsDefaultUserItem(const cUserSettingsItem& item);
// The user's item (an empty name: the default user's), made when missing
// as a copy of the default user's settings; null when the item found holds
// settings of another structure, or a new item cannot be appended.
cUserSettingsItem* GetOrCreateUserItem(cUserSettingsList& list, const cStringObj& user);
// Appends the categories an old URL category stands for now, each once.
void MapParCtlUrlCategory(uint32_t category, std::vector<uint32_t>& categories);
// The settings of the profile of that name in the tree, or null (traced).
cSerializable* FindParCtlProfileSettings(cProfileEx& root);
cSerializable* FindHipsProfileSettings(cProfileEx& root);
// One interval {1, 0, 86400} per day.
void FillWholeDaySchedule(cWeeklySchedule& schedule);
// The members the running product keeps, from `current` into `imported`.
void CopyGuiSettingsFields(cBLSettings& imported, const cBLSettings& current, bool gui, uint32_t import_mode);
// `imported` becomes a copy of `current` carrying the imported values of
// the nodes both have (by sub-id << 16 | id) and of the root.
void MergeNotificationSettingsTree(cBLNotifySettings& imported, const cBLNotifySettings& current);

}  // namespace bl::upgrade
