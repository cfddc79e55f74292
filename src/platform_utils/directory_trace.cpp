#include "platform_utils/directory_trace.h"

#include <vector>

#include "platform_utils/match_path_pattern.h"
#include "platform_utils/path_helpers.h"
#include "runtime/trace_stream.h"

namespace file_utils {
namespace {

constexpr uint32_t kLevelInfo = 700;
constexpr uint32_t kLevelError = 300;

bool IsDots(const char16_t* name) noexcept {
  return name[0] == u'.' && (name[1] == u'\0' || (name[1] == u'.' && name[2] == u'\0'));
}

void TraceFailure(oru::ITracer* tracer, oru::result_t rc) noexcept {
  ORU_TRACE(tracer, kLevelError, << "Enumeration failed, res = " << oru::detail::HexValue32(rc));
}

}  // namespace

void TraceDirectoryContents(oru::ITracer* tracer, const oru::string16_t& folder, uint32_t max_depth) noexcept {
  if (tracer == nullptr) return;
  ORU_TRACE(tracer, kLevelInfo, << "Directory " << folder << " content is");
  try {
    std::vector<oru::filesystem::FindLevel> levels;
    levels.emplace_back();
    levels.back().folder = folder;
    oru::result_t rc = oru::filesystem::FindFirst(levels.back().state, folder);
    if (rc < 0) return TraceFailure(tracer, rc);
    uint64_t count = 0;
    for (;;) {
      const ::win32::WIN32_FIND_DATAW& entry = levels.back().state.data;
      const bool folder_entry = (entry.dwFileAttributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool reparse = (entry.dwFileAttributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (folder_entry && !reparse && !IsDots(entry.cFileName) && levels.size() < max_depth) {
        oru::filesystem::FindLevel inner;
        inner.folder = levels.back().folder;
        oru::filesystem::PathAppend(inner.folder, entry.cFileName);
        rc = oru::filesystem::FindFirst(inner.state, inner.folder);
        if (rc < 0) return TraceFailure(tracer, rc);
        levels.push_back(std::move(inner));
        continue;
      }
      oru::string16_t line = levels.back().folder;
      oru::filesystem::PathAppend(line, entry.cFileName);
      ORU_TRACE(tracer, kLevelInfo, << line);
      ++count;
      rc = oru::filesystem::FindNextFile(levels.back().state);
      while (rc == 1) {
        levels.pop_back();
        if (levels.empty()) break;
        rc = oru::filesystem::FindNextFile(levels.back().state);
      }
      if (rc < 0) return TraceFailure(tracer, rc);
      if (levels.empty()) break;
    }
    ORU_TRACE(tracer, kLevelInfo, << "Total " << count << " items in " << folder);
  } catch (...) {
    TraceFailure(tracer, static_cast<oru::result_t>(0x80000041));
  }
}

bool MatchesAnyPattern(const oru::string16_t& name, const oru::vector_t<oru::string16_t>& patterns) noexcept {
  for (const oru::string16_t& pattern : patterns) {
    if (patch_watcher::MatchPathPattern(name, pattern)) return true;
  }
  return false;
}

bool PassesKindFilter(const ::win32::WIN32_FIND_DATAW& data, uint32_t flags) noexcept {
  const bool folder = (data.dwFileAttributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (data.dwFileAttributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((flags & kRegularFiles) != 0 && !folder && !reparse) return true;
  return (flags & kFolders) != 0 && folder && !reparse;
}

}  // namespace file_utils
