// Conversions of the parental-control and web-toolbar settings of older
// versions into the current structures, the current URL category numbers,
// the game restriction for settings of versions before 14, and default
// settings for the users an old settings storage names. Converters throw
// (std::invalid_argument, std::runtime_error, oru::CheckFailedException)
// and leave the receiving holder as it was. One thread.
#pragma once

#include <cstdint>

#include "core/public/profile_structures.h"
#include "runtime/belvok_abi.h"
#include "runtime/serializable.h"
#include "settings_upgrade/public/parental_control_settings.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

void UpgradeParentalControlSettings(const cSerializable& old_settings, bv_oru::SerializablePtr& out);
void ConvertParCtlSettingsA(const cOldParCtlSettingsA& old_settings, bv_oru::SerializablePtr& out);
void ConvertParCtlSettingsB(const cOldParCtlSettingsB& old_settings, bv_oru::SerializablePtr& out);
// The mask's set bits n (0 to 63) as the numbers n + 1, in order.
void MaskToNumberList(uint64_t mask, cNumberList& list);
// "%music%" 1, "%video%" 2, "%applications%" 3, "%archives%" 4.
uint32_t GetFileDownloadControlContentCategory(const cStringObj& name);
void FixParCtlGameSettings(cSerializable& settings);
// The "ParCtl" profile's users' URL categories in the current numbering.
void UpgradeParCtlUrlCategories(cProfileEx& product);
void UpgradeUsersUrlCategories(cSerializable& settings);
void UpgradeUserUrlCategories(cWebFiltering& filtering);
void AddUniqueCategory(cNumberList& list, uint32_t category);
void UpgradeWebToolbarSettings(const cSerializable& old_settings, bv_oru::SerializablePtr& out);
// 3 when the old storage or the new product has nothing for the profile.
oru::result_t CreateUsersDefaultSettings(const char16_t* profile_name, ISettingsTree* old_tree, cProfileEx& product);
oru::result_t CreateDefaultSettingsForUsers(const char16_t* profile_name, cProfileEx& product,
                                            const ChildNameList& users);

}  // namespace bl::upgrade
