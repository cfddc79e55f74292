// The field records (root system slot 29) and sizes (slot 47) of the
// structures the settings trees walk: task profiles with their
// configuration and children, the task settings, the schedule, list and
// extension parts, and the oru service settings holder with its records. Record flags: 0x10 a pointer to a structure, 0x20 a
// vector (with 0x10 of pointers; type 1024 a vector of named structures),
// 0x80 an embedded base. Installed on every new root.
#pragma once

#include <cstdint>

namespace belvok_host {

class BelvokRoot;

// The id of one record of the oru service settings holder.
inline constexpr uint32_t kOruServiceSettingsRecordId = 0x9ABE01;

void InstallSettingsFieldRecords(BelvokRoot& root);

}  // namespace belvok_host
