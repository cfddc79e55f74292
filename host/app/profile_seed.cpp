#include "profile_seed.h"

#include <utility>

namespace ztr_app {

void SeedProfiles(belvok_host::ProfileTable& profiles) {
  if (profiles.Find("Updater")) return;
  belvok_host::TaskProfile updater{.name = "Updater"};
  updater.schedule.info.scheduleMode = cProfileInfo::kScheduleModeAutomatic;
  profiles.Add(std::move(updater));
}

}  // namespace ztr_app
