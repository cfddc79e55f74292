// Listing a folder or a folder tree by name patterns and entry kinds.
//
// Threading: any thread; a FolderEnumerator belongs to one caller at a time.
#pragma once

#include <cstdint>

#include "platform_utils/directory_trace.h"
#include "platform_utils/path_helpers.h"
#include "runtime/basic_string.h"
#include "runtime/vector.h"

namespace file_utils {

using PathList = oru::vector_t<oru::string16_t>;

// The entries of one folder that pass the kind filter (directory_trace.h)
// and a name pattern, in the order the folder lists them.
class FolderEnumerator {
 public:
  // Throws oru::RuntimeError "Folder does not exist" when the folder's
  // attributes cannot be read, oru::CheckResultFailedException with the
  // code when its listing cannot be started.
  FolderEnumerator(const oru::string16_t& folder, uint32_t kind_flags);

  // The name of the next entry that passes, into `name`; false once the
  // entries are exhausted (or the listing fails).
  bool Next(const PathList& patterns, oru::string16_t& name);

 private:
  oru::filesystem::FindState m_state;
  bool m_done = false;
  bool m_fresh = true;  // the first entry is not yet looked at
  uint32_t m_kind_flags;
};

// The full paths (folder joined with the name) of the folder's entries that
// pass, "." and ".." left out. Throws as FolderEnumerator does.
PathList ListFolder(const oru::string16_t& folder, const PathList& patterns, uint32_t kind_flags);

// The full paths of the regular files whose names pass, in the root and in
// every folder below it, folder by folder breadth first: the root's, then
// each level's in the order the folders were found. Reparse points are never
// entered; a folder that cannot be listed adds nothing. A root whose
// attributes cannot be read throws oru::CheckFailedException.
PathList ListFolderTree(const oru::string16_t& root, const PathList& patterns);

}  // namespace file_utils
