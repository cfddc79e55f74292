// What the upgrade does around the copy rules: old settings made into a
// tree (from a blob, a file, a default settings file of the data folder or
// a live profile), the backup profiles kept for migration found, and at the
// end profile configurations, schedules and service settings handed to the
// new product. A failed load leaves the caller's tree as it was. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/public/profile_structures.h"
#include "runtime/belvok_abi.h"
#include "settings_upgrade/oru_settings_holder_helpers.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

// The largest settings file read (larger ones are refused before their
// content is read).
inline constexpr uint64_t kMaxSettingsFileSize = 16u * 1024 * 1024;

oru::result_t LoadFromBlob(const std::vector<uint8_t>& blob, std::shared_ptr<ISettingsTree>* tree);
// 0x80000046 without a profile.
oru::result_t LoadFromProfile(cProfileEx* profile, std::shared_ptr<ISettingsTree>* tree);
// Throws oru::CheckResultFailedException for a file that cannot be read,
// oru::CheckFailedException for one over the cap or shorter than four
// bytes. An oru settings document is unpacked to its framework blob first.
oru::result_t LoadFromFile(const cStringObj& path, std::shared_ptr<ISettingsTree>* tree);
// "<%Data%>/<base_name>.cfg".
oru::result_t LoadDefaultConfig(std::shared_ptr<ISettingsTree>* tree, const char16_t* base_name);

// The names under "profiles" that begin with "Backup$".
oru::result_t FindBackupProfiles(ChildNameList* names, ISettingsTree* tree);

// For each scan profile of the old tree ("ods" profiles, the context scan
// and the file monitor) that has "ForUnchangedObjects" settings, the
// profile of that name in the new product gets a default structure of
// them, seeded from its scan settings, when it has none. The first
// selection failure other than "not found" is returned.
oru::result_t CreateForUnchangedObjectsPlaceholders(ISettingsTree* old_tree, cProfileEx* product);

using ProfileNames = std::set<std::u16string>;

// The profile's configuration through the task manager, then its children
// whose names are in `names` (a child outside them is skipped with its
// descendants). Failures are traced; the walk goes on.
void ApplyProfileConfig(belvok::ObjectRef* task_manager, const cProfileEx& profile, const ProfileNames& names);
// The schedules of the profile and all its descendants.
void ApplyScheduleSettings(belvok::ObjectRef* task_manager, const cProfileEx& profile);
// Each service's settings through the host's service manager.
void SetOruServicesSettings(const ServiceSettingsList& services);

}  // namespace bl::upgrade
