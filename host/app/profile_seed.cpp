/*
 * Fills a table with three linked task profiles, each behind its own lookup, so a repeated call
 * adds nothing.
 */
#include "profile_seed.h"

#include <utility>

namespace ztr_app {

void SeedProfiles(belvok_host::ProfileTable& profiles) {
  if (!profiles.Find("Updater")) {
    belvok_host::TaskProfile updater{.name = "Updater"};
    updater.type = "Updater";
    updater.schedule.info.scheduleMode = cProfileInfo::kScheduleModeAutomatic;
    profiles.Add(std::move(updater));
  }
  if (!profiles.Find("Product")) {
    belvok_host::TaskProfile product{.name = "Product"};
    product.type = "Product";
    // Children are given by name, so "Protection" can be listed here before its own profile is
    // added below.
    product.children = {"Protection", "Updater"};
    profiles.Add(std::move(product));
  }
  if (!profiles.Find("Protection")) {
    belvok_host::TaskProfile protection{.name = "Protection"};
    protection.type = "Protection";
    profiles.Add(std::move(protection));
  }
}

}  // namespace ztr_app
