// The upgrade's phases around the old product's configuration: exporting it
// (and the old persistent data) through the host's exporters, and applying
// it between two reads of the "Protection" profile's running state, with a
// stop and start of "Protection" when a settings import started it. Phase
// traces go through the older framework's trace function. One thread.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "settings_upgrade/oru_settings_operations.h"
#include "settings_upgrade/public/product_config.h"
#include "settings_upgrade/public/settings_tree.h"

class cProfileEx;

namespace bl::upgrade {

inline constexpr uint32_t kImportModeProductUpgrade = 0;
inline constexpr uint32_t kImportModeSettingsImport = 2;

// Null when the exporter refuses (its failure is traced, not thrown). A
// failing registry or copy of "Product" throws UpgradeException, a missing
// exporter oru::CheckResultFailedException.
oru::objptr_t<IProductConfig> ExportBelvokSettings(ISettingsTree& old_tree, oru::IStorage* oru_settings);
// Nothing without a node; the exporter's result is only traced. A missing
// exporter throws oru::CheckResultFailedException.
void ExportPersistentData(oru::IStorage* persistent_data);
// Throws UpgradeException when "Protection" cannot be read or stopped,
// oru::CheckResultFailedException when the configuration is not applied.
void ApplyProductConfigPhase(IProductConfig& config, uint32_t import_mode, const UpgradeNameSet& skip,
                             const UpgradeNameSet& upgraded_belvok_profiles, belvok::ObjectRef* task_manager);

// The old traffic monitor's trusted sites into the "httpscan" task settings
// below "Protection" of `product`. A failing read is traced and changes
// nothing; a structure of another kind throws oru::InvalidArgumentException.
void TransferTrustedUrls(cProfileEx& product, IProductConfig& config);
// The direct child of that name (the framework's name rule); null, traced,
// when there is none.
cProfileEx* FindChildProfile(cProfileEx& profile, const char* name);

}  // namespace bl::upgrade
