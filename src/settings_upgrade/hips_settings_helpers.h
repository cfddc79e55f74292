// Repairs of carried-over HIPS settings: every application renumbered with
// the id the process monitor gives its name now, and what the old settings
// hold inconsistent removed (applications under a wrong parent or sharing an
// id, empty or misnumbered resources, rules that point nowhere, a wrong
// default group). The trees come from the old file: walks stop at a bounded
// depth and nodes are removed by identity, so a crafted tree neither
// exhausts the stack nor keeps a deletion loop going. The roots of both
// trees are never removed. One thread; the settings are the caller's.
#pragma once

#include <cstdint>
#include <map>

#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "settings_upgrade/public/hips_settings.h"

namespace bl::upgrade {

// Old application id -> new one, both widened with a zero high half.
using HipsIdMap = std::map<uint64_t, uint64_t>;

inline constexpr int32_t kTrustedLevel = 0;
inline constexpr int32_t kRestrictedLowLevel = 1;
inline constexpr int32_t kRestrictedHighLevel = 2;

// 0 after renumbering and repair, 1 when every ordinary application already
// carries its current id (nothing changed), else the failure (traced
// through the locator's tracer). Applications renumbered before a failure
// keep their new ids.
oru::result_t RenumberHipsApplications(oru::IServiceLocator* locator, cHipsSettings& settings, HipsIdMap& ids);
// True when anything was changed.
bool MakeConsistent(cHipsSettings& settings);

bool IsOrdinaryHipsApp(const cHipsApp& app);
// The node with that id, the root first; null for none.
cHipsApp* FindHipsApp(cHipsSettings& settings, int32_t id);
// The first application or group below the root with that id; null for none.
cHipsApp* FindHipsAppBelowRoot(cHipsSettings& settings, int32_t id);
cHipsResource* FindHipsResource(cHipsSettings& settings, uint32_t id);
// Removes the first application below the root with that id and what hangs
// on it; false when none below the root has it.
bool DeleteHipsApp(cHipsSettings& settings, int32_t id);
// 0 when a rule was removed, 0x8000004C when none had the id.
oru::result_t DeleteRulesForApp(cHipsSettings& settings, uint32_t id);
bool IsHipsRuleValid(cHipsSettings& settings, const cHipsRule& rule);
// The id of the group of that trust level; 1 when the tree has none.
int32_t FindAppGroupId(const cHipsApp& tree, int32_t level);
cHipsResource* FindProtectedApplicationsGroup(cHipsSettings& settings);
// A resource below `group` whose data matches `data`; null for none.
cHipsResource* FindResourceByData(cHipsResource& group, const cSerializable& data);
bool ResourceDataMatch(const cSerializable& a, const cSerializable& b);

}  // namespace bl::upgrade
