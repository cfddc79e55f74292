#include "platform_utils/path_helpers.h"

#include <utility>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_loader.h"

namespace oru::win32 {
namespace {

result_t Resize(string16_t& text, uint32_t size) noexcept {
  try {
    text.resize(size);
    return 0;
  } catch (const std::bad_alloc&) {
    return static_cast<result_t>(0x80000041);
  } catch (...) {
    return static_cast<result_t>(0x8000004B);
  }
}

}  // namespace

result_t GetExecutableFolder(string16_t& out) noexcept { return GetModuleFolder(nullptr, out); }

result_t GetModuleFolder(::win32::HMODULE module, string16_t& out) noexcept {
  string16_t work;
  uint32_t size = detail::kFirstBufferSize;
  for (int attempt = 0; attempt < detail::kMaxAttempts; ++attempt) {
    result_t rc = Resize(work, size);
    if (rc < 0) return rc;
    const uint32_t n = ::win32::GetModuleFileNameW(module, work.begin(), size);
    if (n == 0) return windows::ResultFromWin32Error(::win32::GetLastError());
    if (n >= size) {
      // Cut off: no room was left for the terminator.
      size = size * 2 < detail::kFirstBufferSize ? detail::kFirstBufferSize : size * 2;
      continue;
    }
    const filesystem::PathRange parent = filesystem::ParentPathRange(work.data(), work.data() + n);
    rc = Resize(work, parent.size());
    if (rc < 0) return rc;
    work.swap(out);
    return 0;
  }
  return static_cast<result_t>(0x80000044);
}

}  // namespace oru::win32

namespace oru::filesystem {

const char16_t* FindFileName(const char16_t* first, const char16_t* last) noexcept {
  for (const char16_t* p = last; p != first; --p) {
    if (IsPathSeparator(p[-1])) return p;
  }
  if (last - first >= 2 && first[1] == u':') return first + 2;
  return first;
}

PathRange ParentPathRange(const char16_t* first, const char16_t* last) noexcept {
  PathRange parent{first, FindFileName(first, last)};
  if (parent.size() >= 2 && IsPathSeparator(parent.last[-1]) && parent.last[-2] != u':') --parent.last;
  return parent;
}

string16_t& PathAppend(string16_t& path, const char16_t* component) {
  if (component == nullptr || component[0] == u'\0') return path;
  const bool separator = !path.empty() && !EndsWithSeparator(path.begin(), path.end());
  const uint32_t length = char_traits<char16_t>::length(component);
  path.reserve(path.size() + length + (separator ? 1 : 0));
  if (separator) path.push_back(u'\\');
  path.append(component, length);
  return path;
}

string16_t& PathAppend(string16_t& path, const char* component) {
  if (component == nullptr || component[0] == '\0') return path;
  string16_t wide;
  for (const char* c = component; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return PathAppend(path, wide.c_str());
}

string16_t& PathPrepend(string16_t& path, const char16_t* folder) {
  if (folder == nullptr || folder[0] == u'\0') return path;
  const uint32_t length = char_traits<char16_t>::length(folder);
  string16_t joined;
  joined.reserve(length + 1 + path.size());
  joined.append(folder, length);
  if (!EndsWithSeparator(folder, folder + length)) joined.push_back(u'\\');
  joined.append(path);
  path.swap(joined);
  return path;
}

namespace {

bool IsAsciiLetter(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Past "server\share\" (or to the end) from `p`.
const char16_t* SkipServerAndShare(const char16_t* p, const char16_t* last) noexcept {
  for (int part = 0; part < 2 && p != last; ++part) {
    while (p != last && !IsPathSeparator(*p)) ++p;
    if (p != last) ++p;
  }
  return p;
}

bool HasLongPrefix(const char16_t* first, const char16_t* last) noexcept {
  return last - first >= 4 && IsPathSeparator(first[0]) && IsPathSeparator(first[1]) &&
         (first[2] == u'?' || first[2] == u'.') && IsPathSeparator(first[3]);
}

bool IsDrivePath(const char16_t* first, const char16_t* last) noexcept {
  return last - first >= 3 && IsAsciiLetter(first[0]) && first[1] == u':' && IsPathSeparator(first[2]);
}

// "." dropped, ".." taking the component before it, "\" between them; the
// root kept (its separators made "\").
string16_t Normalise(const string16_t& path) {
  const char16_t* first = path.data();
  const char16_t* last = first + path.size();
  const uint32_t root_length = RootLength(first, last);
  string16_t out;
  out.reserve(path.size());
  for (uint32_t i = 0; i < root_length; ++i) out.push_back(IsPathSeparator(first[i]) ? u'\\' : first[i]);
  std::vector<std::pair<uint32_t, uint32_t>> components;  // (start, length) in `path`
  const char16_t* p = first + root_length;
  while (p != last) {
    const char16_t* end = p;
    while (end != last && !IsPathSeparator(*end)) ++end;
    const uint32_t length = static_cast<uint32_t>(end - p);
    const uint32_t start = static_cast<uint32_t>(p - first);
    const bool dot = length == 1 && p[0] == u'.';
    const bool dots = length == 2 && p[0] == u'.' && p[1] == u'.';
    if (dots) {
      const bool previous_is_dots = !components.empty() && components.back().second == 2 &&
                                    first[components.back().first] == u'.' &&
                                    first[components.back().first + 1] == u'.';
      if (!components.empty() && !previous_is_dots) {
        components.pop_back();
      } else if (root_length == 0) {
        components.push_back({start, length});
      }
    } else if (length > 0 && !dot) {
      components.push_back({start, length});
    }
    p = end == last ? end : end + 1;
  }
  for (uint32_t i = 0; i < components.size(); ++i) {
    if (i > 0) out.push_back(u'\\');
    out.append(first + components[i].first, components[i].second);
  }
  if (!components.empty() && EndsWithSeparator(first + root_length, last)) out.push_back(u'\\');
  return out;
}

}  // namespace

uint32_t RootLength(const char16_t* first, const char16_t* last) noexcept {
  const char16_t* p = first;
  if (HasLongPrefix(first, last)) {
    p = first + 4;
    if (last - p >= 4 && (p[0] == u'U' || p[0] == u'u') && (p[1] == u'N' || p[1] == u'n') &&
        (p[2] == u'C' || p[2] == u'c') && IsPathSeparator(p[3])) {
      p = SkipServerAndShare(p + 4, last);
    } else if (last - p >= 2 && IsAsciiLetter(p[0]) && p[1] == u':') {
      p += 2;
      if (p != last && IsPathSeparator(*p)) ++p;
    }
  } else if (last - first >= 2 && IsPathSeparator(first[0]) && IsPathSeparator(first[1])) {
    p = SkipServerAndShare(first + 2, last);
  } else if (last - first >= 2 && IsAsciiLetter(first[0]) && first[1] == u':') {
    p = first + 2;
    if (p != last && IsPathSeparator(*p)) ++p;
  } else if (first != last && IsPathSeparator(first[0])) {
    p = first + 1;
  }
  return static_cast<uint32_t>(p - first);
}

string16_t MakeExtendedLengthPath(const string16_t& path) {
  const char16_t* first = path.data();
  const char16_t* last = first + path.size();
  if (last - first >= 2 && IsPathSeparator(first[0]) && IsPathSeparator(first[1])) return path;
  string16_t full(u"\\\\?\\");
  if (IsDrivePath(first, last)) {
    full.append(path);
    return Normalise(full);
  }
  string16_t current;
  const result_t rc = win32::CallWithGrowingBuffer(
      current, [](uint32_t size, char16_t* buffer) { return ::win32::GetCurrentDirectoryW(size, buffer); });
  if (rc < 0) throw CheckResultFailedException(__FILE__, __LINE__, rc);
  const char16_t* cf = current.data();
  const char16_t* cl = cf + current.size();
  if (first != last && IsPathSeparator(first[0])) {
    // Rooted on the current directory's drive.
    const char16_t* drive = HasLongPrefix(cf, cl) ? cf + 4 : cf;
    if (cl - drive >= 2 && IsAsciiLetter(drive[0]) && drive[1] == u':') {
      full.append(drive, 2);
      full.append(path);
      return Normalise(full);
    }
  }
  if (HasLongPrefix(cf, cl)) full.clear();
  full.append(current);
  if (!path.empty()) {
    if (!EndsWithSeparator(full.data(), full.data() + full.size())) full.push_back(u'\\');
    full.append(path);
  }
  return Normalise(full);
}

void NormalizePath(string16_t& path) {
  string16_t normalised = Normalise(path);
  normalised.swap(path);
}

result_t TryMakeExtendedLengthPath(const string16_t& path, string16_t& out) noexcept {
  try {
    string16_t made = MakeExtendedLengthPath(path);
    made.swap(out);
    return 0;
  } catch (...) {
    return ManageException(nullptr, nullptr);
  }
}

result_t CreateDirectoryRecursive(const string16_t& path) noexcept {
  try {
    const char16_t* first = path.data();
    const char16_t* last = first + path.size();
    const char16_t* p = first + RootLength(first, last);
    bool any = false;
    while (p != last) {
      const char16_t* end = p;
      while (end != last && !IsPathSeparator(*end)) ++end;
      if (end != p) {
        any = true;
        const string16_t level(first, end);
        if (!::win32::CreateDirectoryW(level.c_str(), nullptr)) {
          const ::win32::DWORD error = ::win32::GetLastError();
          const ::win32::DWORD attributes = ::win32::GetFileAttributesW(level.c_str());
          const bool folder = attributes != ::win32::INVALID_FILE_ATTRIBUTES &&
                              (attributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
          if (!folder) return windows::ResultFromWin32Error(error);
        }
      }
      p = end == last ? end : end + 1;
    }
    if (!any) {
      uint32_t attributes = 0;
      const result_t rc = GetFileAttributes(path, attributes);
      if (rc < 0) return rc;
      if ((attributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return windows::ResultFromWin32Error(::win32::kErrorAlreadyExists);
      }
    }
    return 0;
  } catch (...) {
    return ManageException(nullptr, nullptr);
  }
}

result_t GetFileAttributes(const string16_t& path, uint32_t& attributes) noexcept {
  attributes = ::win32::GetFileAttributesW(path.c_str());
  if (attributes == ::win32::INVALID_FILE_ATTRIBUTES) return windows::ResultFromWin32Error(::win32::GetLastError());
  return 0;
}

result_t GetFileSize(const string16_t& path, uint64_t& size) noexcept {
  constexpr ::win32::DWORD kShareAll =
      ::win32::FILE_SHARE_READ | ::win32::FILE_SHARE_WRITE | ::win32::FILE_SHARE_DELETE;
  const ::win32::HANDLE file = ::win32::CreateFileW(path.c_str(), 0, kShareAll, nullptr, ::win32::OPEN_EXISTING,
                                                    ::win32::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == ::win32::INVALID_HANDLE_VALUE) return windows::ResultFromWin32Error(::win32::GetLastError());
  int64_t value = 0;
  const bool sized = ::win32::GetFileSizeEx(file, &value) != ::win32::kFalse;
  const ::win32::DWORD error = ::win32::GetLastError();
  ::win32::CloseHandle(file);
  if (!sized) return windows::ResultFromWin32Error(error);
  size = static_cast<uint64_t>(value);
  return 0;
}

FindState::FindState(FindState&& other) noexcept : handle(other.handle), data(other.data) {
  other.handle = ::win32::INVALID_HANDLE_VALUE;
}

FindState& FindState::operator=(FindState&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    data = other.data;
    other.handle = ::win32::INVALID_HANDLE_VALUE;
  }
  return *this;
}

void FindState::Close() noexcept {
  if (handle == ::win32::INVALID_HANDLE_VALUE) return;
  // The caller's last error stays as it was.
  const ::win32::DWORD error = ::win32::GetLastError();
  ::win32::FindClose(handle);
  ::win32::SetLastError(error);
  handle = ::win32::INVALID_HANDLE_VALUE;
}

result_t FindFirst(FindState& state, const string16_t& folder) noexcept {
  state.Close();
  string16_t pattern;
  result_t rc = TryMakeExtendedLengthPath(folder, pattern);
  if (rc < 0) return rc;
  try {
    if (pattern.empty() || pattern[pattern.size() - 1] != u'\\') pattern.push_back(u'\\');
    pattern.push_back(u'*');
  } catch (...) {
    return ManageException(nullptr, nullptr);
  }
  state.handle = ::win32::FindFirstFileW(pattern.c_str(), &state.data);
  if (state.handle == ::win32::INVALID_HANDLE_VALUE) return windows::ResultFromWin32Error(::win32::GetLastError());
  return 0;
}

result_t FindNextFile(FindState& state) noexcept {
  if (::win32::FindNextFileW(state.handle, &state.data)) return 0;
  const ::win32::DWORD error = ::win32::GetLastError();
  if (error == ::win32::kErrorNoMoreFiles) return 1;
  return windows::ResultFromWin32Error(error);
}

bool FileTypeFromFindData(const ::win32::WIN32_FIND_DATAW& data) noexcept {
  return (data.dwFileAttributes & (::win32::FILE_ATTRIBUTE_REPARSE_POINT | ::win32::FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool IsEmpty(const string16_t& path) noexcept {
  uint32_t attributes = 0;
  if (GetFileAttributes(path, attributes) < 0) return false;
  if ((attributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    uint64_t size = 0;
    return GetFileSize(path, size) >= 0 && size == 0;
  }
  FindState state;
  oru::result_t rc = FindFirst(state, path);
  while (rc == 0) {
    const char16_t* name = state.GetFileName();
    const bool dots = name[0] == u'.' && (name[1] == u'\0' || (name[1] == u'.' && name[2] == u'\0'));
    if (!dots) return false;
    rc = FindNextFile(state);
  }
  // A listing that fails part way says nothing about what follows.
  return rc == 1;
}

}  // namespace oru::filesystem

namespace oru::text {

result_t CopyRange16(const char16_t* first, const char16_t* last, string16_t& target) noexcept {
  const uint32_t n = static_cast<uint32_t>(last - first);
  try {
    target.resize(n);
  } catch (...) {
    return static_cast<result_t>(0x80000041);
  }
  char_traits<char16_t>::copy(target.begin(), first, n);
  return 0;
}

}  // namespace oru::text
