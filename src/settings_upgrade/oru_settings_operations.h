// An exported settings blob: either the older framework's own settings
// registry (it begins "MVsw") or an XML document of the component framework
// holding that blob ("belvokSettings"/"data"), the oru settings tree
// ("oruSettings") and the oru persistent data ("persistentData"). The XML
// is read by the host's storage with entities and network access off.
// Failed checks are traced at level 300 and their code returned.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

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

}  // namespace bl::upgrade
