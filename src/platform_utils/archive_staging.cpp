#include "platform_utils/archive_staging.h"

#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/files/move_file.h"
#include "win32/system/guid.h"
#include "win32/system/last_error.h"

namespace archive_staging {
namespace {

constexpr uint32_t kMissing = ::win32::INVALID_FILE_ATTRIBUTES;

oru::string16_t Join(const oru::string16_t& folder, const char16_t* name) {
  oru::string16_t path(folder);
  oru::filesystem::PathAppend(path, name);
  return path;
}

bool IsDotEntry(const char16_t* name) noexcept {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

uint32_t AttributesOf(const oru::string16_t& path) noexcept { return ::win32::GetFileAttributesW(path.c_str()); }

bool IsLink(uint32_t attributes) noexcept {
  return attributes != kMissing && (attributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool IsFolder(uint32_t attributes) noexcept {
  return attributes != kMissing && (attributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CanMerge(const oru::string16_t& from, const oru::string16_t& to, Existing existing, oru::ITracer* tracer) {
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, from) < 0) return false;
  do {
    if (IsDotEntry(state.GetFileName())) continue;
    const oru::string16_t target = Join(to, state.GetFileName());
    const uint32_t there = AttributesOf(target);
    if (there == kMissing) continue;
    const bool folder = IsFolder(state.data.dwFileAttributes);
    if (folder && IsFolder(there) && !IsLink(there)) {
      if (!CanMerge(Join(from, state.GetFileName()), target, existing, tracer)) return false;
      continue;
    }
    if (folder || IsLink(there) || IsFolder(there) || existing != Existing::kReplace) {
      ORU_TRACE(tracer, 300, << "Cannot extract over " << target << ": it is already there");
      return false;
    }
  } while (oru::filesystem::FindNextFile(state) == 0);
  return true;
}

bool Merge(const oru::string16_t& from, const oru::string16_t& to) {
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, from) < 0) return false;
  do {
    if (IsDotEntry(state.GetFileName())) continue;
    const oru::string16_t source = Join(from, state.GetFileName());
    const oru::string16_t target = Join(to, state.GetFileName());
    const uint32_t there = AttributesOf(target);
    if (there == kMissing) {
      if (!::win32::MoveFileW(source.c_str(), target.c_str())) return false;
    } else if (IsFolder(there)) {
      if (!Merge(source, target)) return false;
    } else if (!::win32::MoveFileExW(source.c_str(), target.c_str(), ::win32::MOVEFILE_REPLACE_EXISTING)) {
      return false;
    }
  } while (oru::filesystem::FindNextFile(state) == 0);
  return true;
}

bool IsEmptyFolder(const oru::string16_t& path) {
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, path) < 0) return false;
  do {
    if (!IsDotEntry(state.GetFileName())) return false;
  } while (oru::filesystem::FindNextFile(state) == 0);
  return true;
}

}  // namespace

oru::string16_t RandomSuffix() {
  ::win32::GUID guid{};
  ::win32::CoCreateGuid(&guid);
  char16_t text[40] = {};
  ::win32::StringFromGUID2(guid, text, 40);
  oru::string16_t suffix;
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p != u'{' && *p != u'}' && *p != u'-') suffix.push_back(*p);
  }
  return suffix;
}


Limits ConfiguredLimits() noexcept {
  const ::win32::ContentLimits configured = ::win32::GetContentLimits();
  Limits limits;
  limits.max_total_bytes = configured.archive_max_bytes;
  limits.max_ratio = configured.archive_max_ratio;
  limits.ratio_floor_bytes = configured.archive_ratio_floor_bytes;
  limits.max_entries = configured.archive_max_entries;
  return limits;
}

bool Budget::Spend(uint64_t bytes) noexcept {
  if (m_exceeded) return false;
  m_written += bytes;
  if (m_written > m_limits.max_total_bytes) {
    ORU_TRACE(m_tracer, 300, << "The archive expands to more than " << m_limits.max_total_bytes
                             << " bytes: extraction refused");
    m_exceeded = true;
  } else if (m_written > m_limits.ratio_floor_bytes && m_archive_size != 0 &&
             m_written / m_archive_size >= m_limits.max_ratio) {
    ORU_TRACE(m_tracer, 300, << "The archive expands more than " << m_limits.max_ratio << " times its size of "
                             << m_archive_size << " bytes: extraction refused");
    m_exceeded = true;
  }
  return !m_exceeded;
}

bool MakeStagingFolder(const oru::string16_t& destination, oru::string16_t& staged, oru::ITracer* tracer) {
  try {
    for (int attempt = 0; attempt < 8; ++attempt) {
      staged = destination + u".part-" + RandomSuffix();
      if (::win32::CreateDirectoryW(staged.c_str(), nullptr)) return true;
    }
    ORU_TRACE(tracer, 300, << "Cannot make a folder beside " << destination << ", error " << ::win32::GetLastError());
  } catch (...) {
  }
  staged.clear();
  return false;
}

bool MoveIntoPlace(const oru::string16_t& staged, const oru::string16_t& destination, Existing existing,
                   oru::ITracer* tracer) {
  const uint32_t there = AttributesOf(destination);
  if (there != kMissing && (!IsFolder(there) || IsLink(there))) {
    ORU_TRACE(tracer, 300, << "Cannot extract into " << destination << ": not a folder");
    return false;
  }
  if (there != kMissing && IsEmptyFolder(destination)) ::win32::RemoveDirectoryW(destination.c_str());
  bool moved = false;
  if (AttributesOf(destination) == kMissing) {
    moved = ::win32::MoveFileW(staged.c_str(), destination.c_str());
  } else {
    if (!CanMerge(staged, destination, existing, tracer)) return false;
    moved = Merge(staged, destination);
  }
  if (!moved) {
    ORU_TRACE(tracer, 300, << "Cannot move the extracted files to " << destination << ", error "
                           << ::win32::GetLastError());
  }
  return moved;
}

void RemoveStaging(const oru::string16_t& staged) noexcept {
  if (!staged.empty() && AttributesOf(staged) != kMissing) error_report::RemoveDirectoryRecursive(staged);
}

oru::string16_t WithoutTrailingSeparators(const oru::string16_t& path) {
  size_t size = path.size();
  while (size > 1 && oru::filesystem::IsPathSeparator(path[size - 1]) && path[size - 2] != u':') --size;
  return oru::string16_t(path.data(), path.data() + size);
}

}  // namespace archive_staging
