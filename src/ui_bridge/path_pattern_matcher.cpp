/*
 * Matches a path against a wildcard pattern without regard to letter case, where `*` stays within
 * one path component and `**` crosses separators. PathPatternMatch normalizes the pattern and runs
 * Search, a small state machine that steps through both strings and keeps a stack of resume points
 * for backtracking. While matching, it rewrites a copy of the path in the pattern's letter case.
 * Where the identity check is on, a match counts only if path and copy name the same file, since a
 * directory may hold names that differ in case alone.
 */
#include "ui_bridge/path_pattern_matcher.h"

#include <cwctype>
#include <vector>

#include "common/sysinfo.h"
#include "platform_utils/path_helpers.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace ui_bridge {
namespace {

constexpr oru::result_t kPathNotFound = oru::MakeResult(0x80010103);
constexpr uint32_t kFirstIdentityBuild = 17093;

using oru::filesystem::IsPathSeparator;

enum class Mode : uint32_t { kStar = 1, kMarker = 2 };

// Where a star or a marker may take one more character and try again.
struct ResumePoint {
  // Characters the marker has taken since the last separator, against the number its question
  // marks demand. Step clears both counters, so they have to be saved here.
  uint32_t consumed;
  uint32_t question_marks;
  uint32_t pattern_position;
  uint32_t path_position;
  Mode mode;
  // The copy's writes up to here belong to the way this point resumes; the
  // later ones are undone, so that a stale letter never spoils the identity
  // check of another way.
  size_t writes;
};

struct CopyWrite {
  size_t position;
  char16_t previous;
};

// If the version can't be read, the check is off and matching goes by letters alone.
bool UseIdentityCheck() noexcept {
  const win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  if (oru::Failed(sysinfo::GetOsVersionInfoCached(&version)) || version == nullptr) return false;
  return version->dwMajorVersion == 10 && version->dwBuildNumber >= kFirstIdentityBuild;
}

oru::result_t ReadFileInformation(std::u16string_view path, win32::BY_HANDLE_FILE_INFORMATION* info) {
  // The view need not end in a null character, which CreateFileW requires.
  const std::u16string terminated(path);
  // Access 0 is enough to query metadata, full sharing avoids conflicts with other users of the
  // file, and FILE_FLAG_BACKUP_SEMANTICS is required to open directories.
  win32::HANDLE file = win32::CreateFileW(
      terminated.c_str(), 0, win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE, nullptr,
      win32::OPEN_EXISTING, win32::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return oru::windows::ResultFromWin32Error(win32::GetLastError());
  oru::result_t result = oru::sOk;
  // The error is fetched before CloseHandle, which could overwrite it.
  if (!win32::GetFileInformationByHandle(file, info)) result = oru::windows::ResultFromWin32Error(win32::GetLastError());
  win32::CloseHandle(file);
  return result;
}

class Search {
 public:
  // `path` is kept as a view and must outlive the search. The pattern must already be normalized.
  Search(std::u16string_view path, std::u16string pattern, bool identity)
      : m_path(path), m_copy(path), m_pattern(std::move(pattern)), m_identity(identity) {}

  oru::result_t Run() {
    Go go = Go::kStep;
    for (;;) {
      switch (go) {
        case Go::kStep:
          go = Step();
          break;
        case Go::kStarScan:
          go = StarScan();
          break;
        case Go::kMarkerScan:
          go = MarkerScan();
          break;
        case Go::kResume:
          go = Resume();
          break;
        case Go::kCandidate:
          if (!m_identity) return oru::sOk;
          {
            // A failed identity query ends the search with its error. Only sFalse, a different
            // file, sends it back to look for another way to match.
            const oru::result_t same = SameFileIdentity(m_path, m_copy, m_cache);
            if (same != oru::sFalse) return same;
          }
          go = Go::kResume;
          break;
        case Go::kNoMatch:
          return oru::sFalse;
      }
    }
  }

 private:
  enum class Go { kStep, kStarScan, kMarkerScan, kResume, kCandidate, kNoMatch };

  bool PathEnd() const noexcept { return m_p == m_copy.size(); }
  bool PatternEnd() const noexcept { return m_q == m_pattern.size(); }

  // Past a marker's question marks, counted afresh.
  void TakeQuestionMarks() noexcept {
    m_question_marks = 0;
    while (!PatternEnd() && m_pattern[m_q] == u'?') {
      ++m_question_marks;
      ++m_q;
    }
  }

  void Push(Mode mode) {
    m_stack.push_back(ResumePoint{m_consumed, m_question_marks, static_cast<uint32_t>(m_q),
                                  static_cast<uint32_t>(m_p), mode, m_writes.size()});
  }

  Go Step() {
    m_consumed = 0;
    m_question_marks = 0;
    if (PatternEnd()) return PathEnd() ? Go::kCandidate : Go::kResume;
    const char16_t c = m_pattern[m_q];
    if (c == kStarRunMarker) {
      ++m_q;
      // A marker at the end takes the whole rest of the path, separators included.
      if (PatternEnd()) return Go::kCandidate;
      TakeQuestionMarks();
      return Go::kMarkerScan;
    }
    if (c == u'*') {
      ++m_q;
      if (PatternEnd()) {
        // A star at the end takes the rest only if no separator follows: `a\*` fits `a\b` but not
        // `a\b\c`.
        for (size_t i = m_p; i < m_copy.size(); ++i) {
          if (IsPathSeparator(m_copy[i])) return Go::kResume;
        }
        m_p = m_copy.size();
        return Go::kCandidate;
      }
      // With a separator next, the star can end only at the end of this component, so no resume
      // point is needed.
      if (IsPathSeparator(m_pattern[m_q])) {
        while (!PathEnd() && !IsPathSeparator(m_copy[m_p])) ++m_p;
        return PathEnd() ? Go::kResume : Go::kStep;
      }
      return Go::kStarScan;
    }
    // The path ran out before the pattern: no other way can do better.
    if (PathEnd()) return Go::kNoMatch;
    if (c == u'?' && !IsPathSeparator(m_copy[m_p])) {
      ++m_p;
      ++m_q;
      return Go::kStep;
    }
    if (!WideCharEqualsNoCase(c, m_copy[m_p])) return Go::kResume;
    // The copy takes the pattern's letter and the old one is logged for Resume: path `Foo` with
    // pattern `foo` logs position 0 and `F`. Separators keep the path's own form.
    if (!IsPathSeparator(c) && m_copy[m_p] != c) {
      m_writes.push_back(CopyWrite{m_p, m_copy[m_p]});
      m_copy[m_p] = c;
    }
    ++m_p;
    ++m_q;
    return Go::kStep;
  }

  // Normalizing moves question marks ahead of a star, so the pattern's next character can be
  // sought directly. For `*ab` on `aab`, the `a` at 0 fails at the next letter, Resume moves to 1,
  // and the match succeeds there.
  Go StarScan() {
    for (;;) {
      if (PathEnd() || IsPathSeparator(m_copy[m_p])) return Go::kResume;
      if (WideCharEqualsNoCase(m_pattern[m_q], m_copy[m_p])) {
        m_consumed = 0;
        m_question_marks = 0;
        Push(Mode::kStar);
        return Go::kStep;
      }
      ++m_p;
    }
  }

  Go MarkerScan() {
    for (;;) {
      if (PathEnd()) {
        return PatternEnd() && m_question_marks <= m_consumed ? Go::kCandidate : Go::kResume;
      }
      // Until the question marks are covered, the marker may not end and takes another character.
      if (m_question_marks <= m_consumed) {
        if (!PatternEnd() && m_pattern[m_q] == kStarRunMarker) {
          ++m_q;
          if (PatternEnd()) return Go::kCandidate;
          TakeQuestionMarks();
          m_consumed = 0;
          continue;
        }
        if (!PatternEnd() && WideCharEqualsNoCase(m_pattern[m_q], m_copy[m_p])) {
          Push(Mode::kMarker);
          return Go::kStep;
        }
      }
      TakeIntoMarker();
    }
  }

  void TakeIntoMarker() noexcept {
    // A separator restarts the count, because question marks can't be met by characters from two
    // components.
    m_consumed = IsPathSeparator(m_copy[m_p]) ? 0 : m_consumed + 1;
    ++m_p;
  }

  Go Resume() {
    for (;;) {
      if (m_stack.empty()) return Go::kNoMatch;
      const ResumePoint point = m_stack.back();
      m_stack.pop_back();
      // Undone newest first, down to the size of the log when the point was pushed.
      while (m_writes.size() > point.writes) {
        m_copy[m_writes.back().position] = m_writes.back().previous;
        m_writes.pop_back();
      }
      m_q = point.pattern_position;
      m_consumed = point.consumed;
      m_question_marks = point.question_marks;
      m_p = point.path_position;
      if (point.mode == Mode::kMarker) {
        TakeIntoMarker();
      } else {
        ++m_p;
      }
      // A point is pushed only while some pattern remains, so at the end of the path it can't
      // succeed and the next one is tried.
      if (PathEnd()) continue;
      return point.mode == Mode::kMarker ? Go::kMarkerScan : Go::kStarScan;
    }
  }

  const std::u16string_view m_path;
  std::u16string m_copy;
  const std::u16string m_pattern;
  const bool m_identity;
  FileIdentityCache m_cache;
  std::vector<ResumePoint> m_stack;
  std::vector<CopyWrite> m_writes;
  size_t m_p = 0;
  size_t m_q = 0;
  uint32_t m_consumed = 0;
  uint32_t m_question_marks = 0;
};

}  // namespace

bool WideCharEqualsNoCase(char16_t pattern_char, char16_t path_char) noexcept {
  if (pattern_char == path_char) return true;
  if (IsPathSeparator(pattern_char) && IsPathSeparator(path_char)) return true;
  const auto upper = [](char16_t c) { return static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(c))); };
  // Only one side is raised at a time, so two different characters that merely share an upper-case
  // form don't match.
  return upper(pattern_char) == path_char || pattern_char == upper(path_char);
}

// Rewrites wildcard runs into one fixed order. `a***b` becomes `a`, the marker, `b`; `*?*b`
// becomes `?*b`; in `*?**` the marker absorbs the star, leaving `?` and the marker.
std::u16string PathPatternNormalize(std::u16string_view pattern) {
  std::u16string out;
  out.reserve(pattern.size());
  size_t pending_question_marks = 0;
  bool pending_star = false;
  bool after_star = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (c == u'*' && i + 1 < pattern.size() && pattern[i + 1] == u'*') {
      out.append(pending_question_marks, u'?');
      out.push_back(kStarRunMarker);
      pending_question_marks = 0;
      pending_star = false;
      after_star = true;
      while (i + 1 < pattern.size() && pattern[i + 1] == u'*') ++i;
    } else if (c == u'*') {
      if (!after_star) {
        pending_star = true;
        after_star = true;
      }
    } else if (c == u'?') {
      ++pending_question_marks;
    } else {
      out.append(pending_question_marks, u'?');
      if (pending_star) out.push_back(u'*');
      out.push_back(c);
      pending_question_marks = 0;
      pending_star = false;
      after_star = false;
    }
  }
  out.append(pending_question_marks, u'?');
  if (pending_star) out.push_back(u'*');
  return out;
}

oru::result_t SameFileIdentity(std::u16string_view given, std::u16string_view copy, FileIdentityCache& cache) {
  // Identical spelling needs no file access, so such a match holds even for a path that doesn't
  // exist.
  if (given == copy) return oru::sOk;
  // The given path's data is read once and reused for each further candidate of the same search.
  if (!cache.read) {
    cache.read = true;
    const oru::result_t rc = ReadFileInformation(given, &cache.info);
    if (oru::Failed(rc)) return rc;
  }
  win32::BY_HANDLE_FILE_INFORMATION other{};
  const oru::result_t rc = ReadFileInformation(copy, &other);
  // No file under the copy's spelling means a different name, not an error.
  if (rc == oru::eFileNotFound || rc == kPathNotFound || rc == oru::eNotFound) return oru::sFalse;
  if (oru::Failed(rc)) return rc;
  const win32::BY_HANDLE_FILE_INFORMATION& own = cache.info;
  const bool same = own.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
                    own.nFileIndexHigh == other.nFileIndexHigh && own.nFileIndexLow == other.nFileIndexLow &&
                    own.nFileSizeHigh == other.nFileSizeHigh && own.nFileSizeLow == other.nFileSizeLow &&
                    own.ftLastWriteTime.dwLowDateTime == other.ftLastWriteTime.dwLowDateTime &&
                    own.ftLastWriteTime.dwHighDateTime == other.ftLastWriteTime.dwHighDateTime;
  return same ? oru::sOk : oru::sFalse;
}

oru::result_t PathPatternMatch(const char16_t* path, size_t path_length, const char16_t* pattern,
                               size_t pattern_length) {
  try {
    // A null pointer counts as an empty string whatever its length. An empty pattern matches only
    // an empty path.
    const std::u16string_view given(path, path == nullptr ? 0 : path_length);
    const std::u16string_view raw(pattern, pattern == nullptr ? 0 : pattern_length);
    Search search(given, PathPatternNormalize(raw), UseIdentityCheck());
    return search.Run();
  } catch (...) {
    // Out of memory for the copy or the stack: no match.
    return oru::sFalse;
  }
}

}  // namespace ui_bridge
