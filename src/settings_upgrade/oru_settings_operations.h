// An exported settings blob: either the older framework's own settings
// registry (it begins "MVsw") or an XML document of the component framework
// holding that blob ("belvokSettings"/"data"), the oru settings tree
// ("oruSettings") and the oru persistent data ("persistentData"). The XML
// is read by the host's storage with entities and network access off.
// Failed checks are traced at level 300 and their code returned.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/serializable.h"
#include "runtime/service_locator.h"
#include "settings_upgrade/public/product_config.h"
#include "updates/public/task_configuration.h"

namespace bl::upgrade {

// True for an oru settings blob. Throws oru::CheckFailedException for a
// blob shorter than four bytes.
bool IsOruSettingsBlob(const std::vector<uint8_t>& blob);

// The older framework's blob inside an oru settings blob; 0x8000005D, the
// vector untouched, when the value is not a blob.
oru::result_t LoadBelvokSettings(const std::vector<uint8_t>& blob, std::vector<uint8_t>* belvok_settings);

// The oru settings node and the persistent-data node (left empty without
// one); with `remove_portal_data` the account-portal agent's data is
// removed from the latter.
oru::result_t LoadOruSettings(const std::vector<uint8_t>& blob, oru::objptr_t<oru::IStorage>* oru_settings,
                              oru::objptr_t<oru::IStorage>* persistent_data, bool remove_portal_data);

// ---- the old product's configuration into the new product ----
//
// Tasks, on-demand tasks and services of the old product go to the host's
// task manager and service manager; names in `skip` (exact, case-sensitive)
// are left out, and every decision is traced. Work already applied stays
// applied when a later step fails.

using UpgradeNameSet = std::set<std::u16string>;

// On-demand schedules and accounts, then task configurations, then service
// settings: 0, else the first failing phase's result (the later phases are
// not run). A task profile that refuses a change throws
// oru::CheckResultFailedException, a missing task manager
// oru::GetInterfaceException.
oru::result_t ApplyProductConfig(IProductConfig& config, const UpgradeNameSet& skip,
                                 const UpgradeNameSet& upgraded_belvok_profiles);
// Each on-demand task with a schedule or an account; a failing read ends
// the loop with its result, a failing write is traced. Account passwords
// are cleared once handed over and never traced.
oru::result_t ApplyOnDemandTaskSchedules(IProductConfig& config, const UpgradeNameSet& skip);
oru::result_t ApplyTaskSettings(IProductConfig& config, const UpgradeNameSet& skip,
                                const UpgradeNameSet& upgraded_belvok_profiles);
oru::result_t ApplyServiceSettings(IProductConfig& config, const UpgradeNameSet& skip);

// Starts the change of the profile's settings to `configuration`; throws
// oru::CheckResultFailedException when it cannot be started.
void ApplySettingsToTask(oru::IServiceLocator* locator, ITmObject& profile, const TaskConfiguration& configuration,
                         uint32_t options, oru::objptr_t<ITaskConfigurationProvider>* provider,
                         oru::objptr_t<ITmSubObject>* request);

// The service's settings as XML text with secret-named values hidden
// (secret_names.h), traced between a head and a tail line. Never throws:
// a dump that cannot be made is "Failed to serialize".
void TraceServiceConfig(const std::u16string& name, const oru::anydescrptr_holder_t<>& settings) noexcept;
std::u16string SerializeConfigToText(const oru::anydescrptr_holder_t<>& settings);
// Throws oru::CheckResultFailedException for a failing storage call.
void HidePasswordValues(oru::IStorage& node);

}  // namespace bl::upgrade
