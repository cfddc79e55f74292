// The upgrade's version-independent steps over the "hips" settings: handing
// them to the host's HIPS settings customizer, and renumbering their
// applications with the process monitor's current ids, after which the
// per-application records of the "ParCtl" users follow. A host without
// application control makes both steps trace and end; nothing fails the
// upgrade. One thread; the profiles are the caller's.
#pragma once

#include "core/public/profile_structures.h"
#include "settings_upgrade/hips_settings_helpers.h"

namespace bl::upgrade {

void CustomizeHipsSettings(cProfileEx& product);
void CoordinateAppIdsWithProcmon(cProfileEx& product);
// `parental_control` may be null or of another structure (then left alone).
void RepairHipsSettings(cHipsSettings& hips, cSerializable* parental_control);
// Each user's application records: an id the map holds is rewritten, an id
// of an application still in `hips` is kept, any other record goes. The
// default user and users whose name begins with "." are left alone.
void CoordinateHipsAppIdsWithParentalControl(const HipsIdMap& ids, cSerializable* parental_control,
                                             cHipsSettings& hips);

}  // namespace bl::upgrade
