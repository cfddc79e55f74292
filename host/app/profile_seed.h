// The task profiles ztr-service starts with, as an installation leaves them:
// "Updater" (type "Updater") on the product's automatic schedule (run mode
// 2), and "Product", whose tree holds "Protection" and "Updater".
//
// Threading: call before the module runs, on one thread.
#pragma once

#include "belvok_host/profile_table.h"

namespace ztr_app {

// Adds the profiles the table lacks; one already there is kept as it is.
void SeedProfiles(belvok_host::ProfileTable& profiles);

}  // namespace ztr_app
