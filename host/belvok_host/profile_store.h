// The task profiles as the registry keeps them, so that what the product
// wrote into its profiles (an upgrade's carried settings among it) is there
// after a restart: one key per profile below "<key>\TaskProfiles" of
// HKEY_LOCAL_MACHINE, with its type, on/off state, run level, schedule mode,
// children and (for "Product") the init mode of its settings. Only those
// fields are kept; the rest of a profile is what the host makes of it at
// start.
//
// A save writes only the profiles whose kept fields differ from what the
// registry holds and drops the keys of profiles gone, all in one
// transaction: a process killed during a save loses at most that save's own
// changes, never what was kept before, and never leaves a profile in part.
// A kept profile found with values missing takes those from the table's
// profile of its name (the installation's defaults) and is written whole by
// the next save. Kept saved, a table is saved after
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
#include "win32/registry/sqlite_registry.h"

namespace belvok_host {

class ProfileStore {
 public:
  ProfileStore(std::shared_ptr<win32::SqliteRegistry> registry, std::u16string key);
  // Stops keeping the table saved.
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // Each kept profile into the table, over the one of its name; false
  // when the registry could not be read (the table is left as it was).
  bool Load(ProfileTable& table);
  // The table's profiles in place of the kept ones; false when a write
  // failed (nothing of the save is kept; the next save writes it again).
  bool Save(const ProfileTable& table);
  // The registry's error of the last save that failed (112: no space
  // left), 0 after one that succeeded.
  win32::DWORD LastError() const;

  // Saves `table` after each of its changes from now on; a change that
  // cannot be saved is refused (the table undoes it and the changing call
  // answers the registry's error, 0x80000062 for a full disk), and `failed`
  // (when given) hears of it, on the changing thread. The table must
  // outlive the keeping.
  void KeepSaved(ProfileTable& table, std::function<void()> failed = {});
  // Ends KeepSaved; a save running on another thread may still finish.
  void StopKeeping();

 private:
  struct State;
  std::shared_ptr<State> m_state;
  ProfileTable* m_kept_table = nullptr;
};

}  // namespace belvok_host
