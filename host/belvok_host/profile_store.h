// The task profiles as the registry keeps them, so that what the product
// wrote into its profiles (an upgrade's carried settings among it) is there
// after a restart: one key per profile below "<key>\TaskProfiles" of
// HKEY_LOCAL_MACHINE, with its type, on/off state, run level, schedule mode
// and children. Only those fields are kept; the rest of a profile is what
// the host makes of it at start.
//
// Threading: call with no module running on the table, on one thread.
#pragma once

#include <memory>
#include <string>

#include "belvok_host/profile_table.h"
#include "win32/sqlite_registry.h"

namespace belvok_host {

class ProfileStore {
 public:
  ProfileStore(std::shared_ptr<win32::SqliteRegistry> registry, std::u16string key) noexcept
      : m_registry(std::move(registry)), m_key(std::move(key) + u"\\TaskProfiles") {}

  // Each kept profile into the table, replacing one of its name; false
  // when the registry could not be read (the table is left as it was).
  bool Load(ProfileTable& table) const;
  // The table's profiles in place of the kept ones; false when a write
  // failed.
  bool Save(const ProfileTable& table) const;

 private:
  std::shared_ptr<win32::SqliteRegistry> m_registry;
  std::u16string m_key;
};

}  // namespace belvok_host
