// The settings dumps of the upgrade's trace: an older-framework settings
// registry as indented text, one line per value ("*name = [T:type] value")
// and one per key, four spaces a level, values before subkeys, lines ending
// "\r\n", under a title line "UPGR\t<title>". Values whose names mark a
// secret (secret_names.h) are shown hidden. Built only when the trace level
// 800 is on: they can be whole settings trees. Failures throw
// oru::CheckFailedException or oru::CheckResultFailedException. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings_upgrade/belvok_framework.h"

class cProfileEx;

namespace bl::upgrade {

inline constexpr const char* kDumpOldTitle = "Dump old belvok settings";
inline constexpr const char* kDumpCurrentTitle = "Current belvok settings";
inline constexpr const char* kDumpVersionDependentTitle = "Version dependent upgraded belvok settings";
inline constexpr const char* kDumpVersionIndependentTitle = "Version independent upgraded belvok settings";
inline constexpr const char* kDumpFinalTitle = "Final belvok settings";

std::string DumpRegistry(belvok::ObjectRef* registry, const char* title);
// The registry held by an older-framework settings blob.
std::string DumpOldSettings(const std::vector<uint8_t>& blob);
// The profile stored into a temporary registry first.
std::string DumpProfileSettings(const cProfileEx& profile, const char* title);
void DumpRegistryKey(std::string* out, const Registry& registry, belvok::RegKey key, uint32_t depth);

}  // namespace bl::upgrade
