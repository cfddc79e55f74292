// The task profiles as the registry keeps them, so that what the product
// wrote into its profiles (an upgrade's carried settings among it) is there
// after a restart: one key per profile below "<key>\TaskProfiles" of
// HKEY_LOCAL_MACHINE, with its type, on/off state, run level, schedule mode,
// children and (for "Product") the init mode of its settings. Only those
// fields are kept; the rest of a profile is what the host makes of it at
// start.
//
// A save writes only the profiles whose kept fields differ from what the
// registry holds, value by value in place, and drops the keys of profiles
// gone: a process killed during a save loses at most that save's own
// changes, never what was kept before. Kept saved, a table is saved after
// each change, before the changing call returns, so that a killed service
// loses nothing it had written.
//
// Threading: Load with no module running on the table; Save and the kept
// table's changes from any thread (one save runs at a time; a change made by
// a save's own registry writes, on its thread, is saved by that save).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "belvok_host/profile_table.h"
#include "win32/sqlite_registry.h"

namespace belvok_host {

class ProfileStore {
 public:
  ProfileStore(std::shared_ptr<win32::SqliteRegistry> registry, std::u16string key);
  // Stops keeping the table saved.
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // Each kept profile into the table, replacing one of its name; false
  // when the registry could not be read (the table is left as it was).
  bool Load(ProfileTable& table);
  // The table's profiles in place of the kept ones; false when a write
  // failed (what failed is written again by the next save).
  bool Save(const ProfileTable& table);

  // Saves `table` after each of its changes from now on; `failed` (when
  // given) hears of each save that failed, on the changing thread. The
  // table must outlive the keeping.
  void KeepSaved(ProfileTable& table, std::function<void()> failed = {});
  // Ends KeepSaved; a save running on another thread may still finish.
  void StopKeeping();

 private:
  struct State;
  std::shared_ptr<State> m_state;
  ProfileTable* m_kept_table = nullptr;
};

}  // namespace belvok_host
