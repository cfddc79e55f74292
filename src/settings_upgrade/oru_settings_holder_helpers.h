// The old product's oru service settings inside its profile tree: finding a
// child profile by name, reading the settings holders of
// "OruServicesSettings" and "OruServicesPersistentSettings", deciding which
// services the upgrade keeps, writing kept persistent settings into the
// host's persistent storage, and removing a service's data node from a
// persistent-data storage. Traces go to the older framework's trace
// function with the prefix "UPGR\t". Runs on the upgrade's thread.
#pragma once

#include <cstdint>

#include "core/public/profile_structures.h"
#include "runtime/istorage.h"
#include "runtime/service_locator.h"
#include "settings_upgrade/public/oru_settings_holder.h"

namespace bl::upgrade {

// The profile itself (when `check_self`), else its first matching child,
// else the first hit in the children's subtrees in order; null for none. An
// empty name matches any profile; names compare by the framework's ordering
// comparison.
const cProfileEx* FindProfile(const cProfileEx& profile, const char* name, bool check_self);

// Empties the "data" child of every child node whose text value "name"
// equals `name` (A to Z folded to lower case). The first failing storage
// call ends the walk with its code; a "name" that is not 16-bit text throws
// oru::CheckFailedException.
oru::result_t RemovePersistentStorageNode(oru::IStorage* storage, const char16_t* name);

// 0 read; 1 no such profile; 0x8000004C a profile without settings;
// 0x8000005D settings of another type; else the failing host call's code
// (the items read so far stay). A structure type the host does not know
// only skips its record.
oru::result_t ReadOruSettingsHolder(const cProfileEx& profile, const char16_t* name, ServiceSettingsList* items);

void KeepAllowedServiceSettings(const ServiceSettingsList& items, ServiceSettingsList* kept);
void KeepAllowedServicePersistentSettings(const ServiceSettingsList& items, ServiceSettingsList* kept,
                                          bool remove_portal_data);
bool IsServicePersistentSettingsKept(const char16_t* name, bool remove_portal_data);

// Throws UpgradeException (with the framework's code) when a holder cannot
// be read; a missing holder profile gives no items.
void CollectServiceSettings(const cProfileEx& profile, ServiceSettingsList* service_settings,
                            ServiceSettingsList* service_persistent_settings, bool remove_portal_data);

// Writes each item of the persistent settings type into the host's
// persistent storage under "%Data%", replacing a value that exists; other
// items are traced as failed (1). Never throws: a failure of the storage
// itself is traced and its code returned.
oru::result_t SetOruPersistentSettings(oru::IServiceLocator* locator, const ServiceSettingsList& items) noexcept;

}  // namespace bl::upgrade
