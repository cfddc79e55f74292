/*
 * Lists folders in two ways. FolderEnumerator steps through one folder, filtering by kind and
 * pattern, and ListFolder collects its results as full paths. ListFolderTree walks a whole tree
 * with its own queue and takes files only. A missing start folder throws in both, while trouble
 * further down the tree merely skips the entry or folder.
 */
#include "platform_utils/file_utils.h"

#include <deque>

#include "platform_utils/directory_trace.h"
#include "runtime/exception.h"

namespace file_utils {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/file_utils";

// Both listings drop these names; in the tree walk, queueing "." would visit the same folder again
// and again.
bool IsDots(const oru::string16_t& name) noexcept {
  return (name.size() == 1 && name[0] == u'.') || (name.size() == 2 && name[0] == u'.' && name[1] == u'.');
}

}  // namespace

FolderEnumerator::FolderEnumerator(const oru::string16_t& folder, uint32_t kind_flags) : m_kind_flags(kind_flags) {
  uint32_t attributes = 0;
  // Tested apart from the search so that a missing folder gets its own message.
  if (oru::filesystem::GetFileAttributes(folder, attributes) < 0) {
    throw oru::RuntimeError(kSource, 44, oru::string16_t(u"Folder does not exist"));
  }
  const oru::result_t rc = oru::filesystem::FindFirst(m_state, folder);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 47, rc);
}

bool FolderEnumerator::Next(const PathList& patterns, oru::string16_t& name) {
  while (!m_done) {
    // FindFirst has already loaded the first entry, so the first call must examine it before
    // moving on. A non-zero answer, whether the end or an error, finishes the enumeration for
    // good.
    if (!m_fresh && oru::filesystem::FindNextFile(m_state) != 0) {
      m_done = true;
      m_state.Close();
      break;
    }
    m_fresh = false;
    const oru::string16_t found(m_state.GetFileName());
    if (PassesKindFilter(m_state.data, m_kind_flags) && MatchesAnyPattern(found, patterns)) {
      name = found;
      return true;
    }
  }
  return false;
}

PathList ListFolder(const oru::string16_t& folder, const PathList& patterns, uint32_t kind_flags) {
  FolderEnumerator entries(folder, kind_flags);
  PathList paths;
  oru::string16_t name;
  while (entries.Next(patterns, name)) {
    if (IsDots(name)) continue;
    paths.push_back(oru::filesystem::PathPrepend(name, folder.c_str()));
  }
  return paths;
}

PathList ListFolderTree(const oru::string16_t& root, const PathList& patterns) {
  uint32_t attributes = 0;
  if (oru::filesystem::GetFileAttributes(root, attributes) < 0) throw oru::CheckFailedException(kSource, 92);
  PathList result;
  // First in, first out: with a.txt and sub\b.txt under the root, a.txt comes before sub\b.txt.
  std::deque<oru::string16_t> queue{root};
  while (!queue.empty()) {
    // Moved out first, because pop_front destroys the element.
    const oru::string16_t folder = std::move(queue.front());
    queue.pop_front();
    oru::filesystem::FindState state;
    if (oru::filesystem::FindFirst(state, folder) < 0) continue;
    PathList matches;
    do {
      const oru::string16_t name(state.GetFileName());
      // In a do-while loop, continue still evaluates the condition, so the search advances.
      if (IsDots(name)) continue;
      oru::string16_t full = name;
      oru::filesystem::PathPrepend(full, folder.c_str());
      uint32_t kind = 0;
      if (oru::filesystem::GetFileAttributes(full, kind) < 0) continue;
      const bool is_folder = (kind & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool reparse = (kind & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // Folders are queued whatever their name; the patterns apply to files. Reparse points such
      // as junctions and symbolic links are neither entered nor listed, which keeps a link to a
      // parent folder from looping.
      if (is_folder && !reparse) {
        queue.push_back(std::move(full));
      } else if (!is_folder && !reparse && MatchesAnyPattern(name, patterns)) {
        matches.push_back(std::move(full));
      }
    } while (oru::filesystem::FindNextFile(state) == 0);
    for (oru::string16_t& match : matches) result.push_back(std::move(match));
  }
  return result;
}

}  // namespace file_utils
