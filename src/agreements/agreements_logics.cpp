/*
 * Adds the registrations of the agreements logics to the caller's list; a further logic of this
 * kind needs its own line here.
 */
#include "agreements/agreements_logics.h"

#include "agreements/eula.h"
#include "agreements/non_explicit_agreements_logic.h"
#include "agreements/restore_after_windows_refresh.h"

namespace bl_lib {

void RegisterAgreementsLogics(LogicList& list) {
  list.Add(agreements::kRestoreAfterWindowsRefreshRegistration);
  list.Add(agreements::kEulaRegistration);
  list.Add(agreements::kNonExplicitAgreementsLogicRegistration);
}

}  // namespace bl_lib
