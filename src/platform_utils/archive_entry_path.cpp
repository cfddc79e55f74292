#include "platform_utils/archive_entry_path.h"

#include "platform_utils/path_helpers.h"
#include "win32/files/files.h"

namespace archive_paths {
namespace {

bool IsReparsePoint(const oru::string16_t& path) {
  const ::win32::DWORD attributes = ::win32::GetFileAttributesW(path.c_str());
  return attributes != ::win32::INVALID_FILE_ATTRIBUTES &&
         (attributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Exists(const oru::string16_t& path) {
  return ::win32::GetFileAttributesW(path.c_str()) != ::win32::INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool MakeEntryPath(const oru::string16_t& destination, const oru::string16_t& name, const EntryPathRules& rules,
                   oru::string16_t& out) {
  const char16_t* first = name.data();
  const char16_t* last = first + name.size();
  if (first != last && oru::filesystem::IsPathSeparator(*first) && !rules.allow_rooted) return false;
  oru::string16_t path = destination;
  const bool bare = path.empty() || oru::filesystem::EndsWithSeparator(path.data(), path.data() + path.size()) ||
                    (rules.colon_ends_folder && path[path.size() - 1] == u':');
  if (!bare) path.push_back(u'\\');
  bool any = false;
  // Each existing level is checked before the next is added; below the
  // first missing one nothing exists to lead elsewhere.
  bool checking = true;
  for (const char16_t* p = first; p != last;) {
    const char16_t* end = p;
    while (end != last && !oru::filesystem::IsPathSeparator(*end)) ++end;
    const uint32_t length = static_cast<uint32_t>(end - p);
    p = end == last ? end : end + 1;
    if (length == 0 || (length == 1 && end[-1] == u'.')) continue;
    const char16_t* component = end - length;
    if (length == 2 && component[0] == u'.' && component[1] == u'.') return false;
    for (const char16_t* c = component; c != end; ++c) {
      if (*c == u':') return false;
    }
    if (any) path.push_back(u'\\');
    path.append(component, length);
    any = true;
    if (checking) {
      if (IsReparsePoint(path)) return false;
      checking = Exists(path);
    }
  }
  if (!any) return false;
  if (oru::filesystem::EndsWithSeparator(first, last)) path.push_back(u'\\');
  out.swap(path);
  return true;
}

}  // namespace archive_paths
