// Where an archive entry may be written: its name, which comes from outside,
// made into a path below the destination folder, or refused. This is what
// keeps an archive's names from placing files outside the folder they are
// extracted into.
//
// Threading: any thread; the check reads the file system as it is now.
#pragma once

#include "runtime/basic_string.h"

namespace archive_paths {

struct EntryPathRules {
  // A name with a leading separator is placed below the destination (true)
  // or refused (false).
  bool allow_rooted = false;
  // No separator is put after a destination that ends with ":" ("C:").
  bool colon_ends_folder = false;
};

// The name is split at "\" and "/"; empty and "." components are dropped. It
// is refused when a component is "..", when it holds a ":" anywhere (drive
// prefixes and streams), when nothing is left of it, when it is rooted and
// the rules do not allow that, and when a level below the destination that
// already exists is a reparse point (nothing is written through a link).
// Otherwise `out` is the destination, one "\" (none after an empty
// destination or one that ends with a separator), and the components joined
// by "\", with a trailing "\" when the name had one (a folder entry).
bool MakeEntryPath(const oru::string16_t& destination, const oru::string16_t& name, const EntryPathRules& rules,
                   oru::string16_t& out);

}  // namespace archive_paths
