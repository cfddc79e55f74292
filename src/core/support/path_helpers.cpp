#include "core/support/path_helpers.h"

#include "win32/library_loader.h"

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

result_t GetFileAttributes(const string16_t& path, uint32_t& attributes) noexcept {
  attributes = ::win32::GetFileAttributesW(path.c_str());
  if (attributes == ::win32::INVALID_FILE_ATTRIBUTES) return windows::ResultFromWin32Error(::win32::GetLastError());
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
