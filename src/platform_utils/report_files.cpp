#include "platform_utils/report_files.h"

#include <memory>
#include <typeinfo>
#include <string>
#include <vector>

#include "platform_utils/match_path_pattern.h"
#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace oru::filesystem {

bool IsExtendedLengthPrefix(const char16_t* text) noexcept {
  return text[0] == u'\\' && text[1] == u'\\' && (text[2] == u'?' || text[2] == u'.') && text[3] == u'\\';
}

void GetCurrentDirectory(string16_t& out) {
  const result_t rc = oru::win32::CallWithGrowingBuffer(
      out, [](uint32_t size, char16_t* buffer) { return ::win32::GetCurrentDirectoryW(size, buffer); });
  if (rc < 0) throw ResultCodeException(__FILE__, __LINE__, rc);
}

}  // namespace oru::filesystem

namespace error_report {

namespace {

constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000045);
constexpr const char* kSource = "zad_platform/src/bl_lib/logic/error_report/error_report_file_utils";

oru::result_t LastError() noexcept { return oru::windows::ResultFromWin32Error(::win32::GetLastError()); }

bool IsLink(const ::win32::WIN32_FIND_DATAW& data) noexcept {
  return (data.dwFileAttributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool IsFolder(const ::win32::WIN32_FIND_DATAW& data) noexcept {
  return (data.dwFileAttributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool IsDotEntry(const char16_t* name) noexcept {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// A link goes as a link: RemoveDirectoryW for a folder link, else DeleteFileW.
bool RemoveLink(const oru::string16_t& path, uint32_t attributes) noexcept {
  if ((attributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) != 0) return ::win32::RemoveDirectoryW(path.c_str());
  return ::win32::DeleteFileW(path.c_str());
}

oru::string16_t Join(const oru::string16_t& folder, const char16_t* name) {
  oru::string16_t path(folder);
  oru::filesystem::PathAppend(path, name);
  return path;
}

char16_t FoldCase(char16_t c) noexcept {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  if (c == u'/') return u'\\';
  return c;
}

// Skips "\\?\" or "\\.\" at the start.
const char16_t* SkipPrefix(const oru::string16_t& text) noexcept {
  const char16_t* p = text.c_str();
  if (text.size() >= 4 && oru::filesystem::IsExtendedLengthPrefix(p)) return p + 4;
  return p;
}

}  // namespace

void FileHandle::Reset(::win32::HANDLE handle) noexcept {
  if (m_handle != ::win32::INVALID_HANDLE_VALUE) ::win32::CloseHandle(m_handle);
  m_handle = handle;
}

oru::result_t RemoveDirectoryRecursive(const oru::string16_t& path) noexcept {
  try {
    uint32_t attributes = 0;
    if (oru::filesystem::GetFileAttributes(path, attributes) >= 0 &&
        (attributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return RemoveLink(path, attributes) ? oru::sOk : LastError();
    }
    std::vector<std::unique_ptr<oru::filesystem::FindLevel>> levels;
    auto level = std::make_unique<oru::filesystem::FindLevel>();
    level->folder = path;
    const oru::result_t started = oru::filesystem::FindFirst(level->state, path);
    if (started < 0) return started;
    levels.push_back(std::move(level));
    bool fresh = true;  // the level's current entry is not yet looked at
    while (!levels.empty()) {
      oru::filesystem::FindLevel& top = *levels.back();
      if (!fresh) {
        const oru::result_t next = oru::filesystem::FindNextFile(top.state);
        if (next != 0) {
          top.state.Close();
          const oru::string16_t done = top.folder;
          levels.pop_back();
          if (next < 0) break;
          if (!levels.empty()) ::win32::RemoveDirectoryW(done.c_str());
          continue;
        }
      }
      fresh = false;
      const ::win32::WIN32_FIND_DATAW& data = top.state.data;
      if (IsDotEntry(data.cFileName)) continue;
      const oru::string16_t entry = Join(top.folder, data.cFileName);
      if (IsLink(data)) {
        RemoveLink(entry, data.dwFileAttributes);
      } else if (IsFolder(data)) {
        auto sub = std::make_unique<oru::filesystem::FindLevel>();
        sub->folder = entry;
        if (oru::filesystem::FindFirst(sub->state, entry) >= 0) {
          levels.push_back(std::move(sub));
          fresh = true;
        }
      } else {
        ::win32::DeleteFileW(entry.c_str());
      }
    }
    levels.clear();
    return ::win32::RemoveDirectoryW(path.c_str()) ? oru::sOk : LastError();
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

oru::result_t OpenForSafeDelete(const oru::string16_t& path, FileHandle& file) noexcept {
  try {
    FileHandle opened;
    opened.Reset(::win32::CreateFileW(path.c_str(), ::win32::GENERIC_READ | ::win32::DELETE,
                                      ::win32::FILE_SHARE_READ, nullptr, ::win32::OPEN_EXISTING,
                                      ::win32::FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened.IsOpen()) return LastError();
    ::win32::BY_HANDLE_FILE_INFORMATION info{};
    if (!::win32::GetFileInformationByHandle(opened.get(), &info)) return LastError();
    if (info.nNumberOfLinks > 1 || (info.dwFileAttributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return kAccessDenied;
    }
    oru::string16_t final_path;
    const oru::result_t rc = GetFinalPath(opened.get(), final_path);
    if (rc < 0) return rc;
    // The layer's final path is the file's Linux name: the path's own Linux
    // form, resolved without touching the disk, stands for it then.
    bool same = PathsEqual(final_path, path);
    if (!same) {
      const std::string native = ::win32::ToNativePath(path.c_str());
      same = !native.empty() && PathsEqual(final_path, text_utils::Utf8ToUtf16(oru::string8_t(native.c_str())));
    }
    if (!same) return kAccessDenied;
    file.Reset(opened.Release());
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

oru::result_t DeleteFileSafely(const oru::string16_t& path) noexcept {
  FileHandle file;
  const oru::result_t rc = OpenForSafeDelete(path, file);
  if (rc < 0) return rc;
  ::win32::FILE_DISPOSITION_INFO disposition{::win32::kTrue};
  if (!::win32::SetFileInformationByHandle(file.get(), ::win32::FileDispositionInfo, &disposition,
                                           sizeof(disposition))) {
    return LastError();
  }
  file.Reset();
  return oru::sOk;
}

oru::result_t GetFinalPath(::win32::HANDLE handle, oru::string16_t& out) noexcept {
  try {
    oru::string16_t buffer;
    buffer.resize(::win32::MAX_PATH);
    ::win32::DWORD n =
        ::win32::GetFinalPathNameByHandleW(handle, buffer.begin(), static_cast<::win32::DWORD>(buffer.size()), 0);
    if (n > buffer.size()) {
      buffer.resize(n);
      n = ::win32::GetFinalPathNameByHandleW(handle, buffer.begin(), static_cast<::win32::DWORD>(buffer.size()), 0);
      if (n > buffer.size()) return LastError();
    }
    buffer.resize(n);
    out.swap(buffer);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

bool PathsEqual(const oru::string16_t& a, const oru::string16_t& b) noexcept {
  const char16_t* pa = SkipPrefix(a);
  const char16_t* pb = SkipPrefix(b);
  const size_t la = a.size() - static_cast<size_t>(pa - a.c_str());
  const size_t lb = b.size() - static_cast<size_t>(pb - b.c_str());
  if (la != lb) return false;
  return RangeEqualsNoCase(pa, pa + la, pb);
}

bool RangeEqualsNoCase(const char16_t* first, const char16_t* last, const char16_t* other) noexcept {
  for (; first != last; ++first, ++other) {
    if (FoldCase(*first) != FoldCase(*other)) return false;
  }
  return true;
}

oru::result_t GetFileTimes(const oru::string16_t& path, uint64_t& creation, uint64_t& last_write,
                           uint64_t& last_access) noexcept {
  FileHandle file;
  file.Reset(::win32::CreateFileW(path.c_str(), 0,
                                  ::win32::FILE_SHARE_READ | ::win32::FILE_SHARE_WRITE | ::win32::FILE_SHARE_DELETE,
                                  nullptr, ::win32::OPEN_EXISTING, ::win32::FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsOpen()) return LastError();
  ::win32::FILETIME c{};
  ::win32::FILETIME a{};
  ::win32::FILETIME w{};
  if (!::win32::GetFileTime(file.get(), &c, &a, &w)) return LastError();
  auto join = [](const ::win32::FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  creation = join(c);
  last_access = join(a);
  last_write = join(w);
  return oru::sOk;
}

PathList ListFolderFiles(const oru::string16_t& folder, const PathList& masks) {
  PathList files;
  uint32_t attributes = 0;
  if (oru::filesystem::GetFileAttributes(folder, attributes) < 0) return files;
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, folder) < 0) return files;
  do {
    if (!oru::filesystem::FileTypeFromFindData(state.data)) continue;
    const oru::string16_t name(state.GetFileName());
    for (const oru::string16_t& mask : masks) {
      if (patch_watcher::MatchPathPattern(name, mask)) {
        files.push_back(Join(folder, name.c_str()));
        break;
      }
    }
  } while (oru::filesystem::FindNextFile(state) == 0);
  return files;
}

PathList ListSubfolders(const oru::string16_t& folder) {
  PathList folders;
  oru::filesystem::FindState state;
  if (oru::filesystem::FindFirst(state, folder) < 0) return folders;
  do {
    const ::win32::WIN32_FIND_DATAW& data = state.data;
    if (!IsFolder(data) || IsLink(data) || IsDotEntry(data.cFileName)) continue;
    folders.push_back(Join(folder, data.cFileName));
  } while (oru::filesystem::FindNextFile(state) == 0);
  return folders;
}

oru::string16_t MakeCrashDataFolderPath(const oru::string16_t& folder) { return Join(folder, u"CrashData"); }

oru::string16_t MakeCrashDataPath(const oru::string16_t& folder, const oru::string16_t& file_path) {
  const char16_t* first = file_path.c_str();
  const char16_t* name = oru::filesystem::FindFileName(first, first + file_path.size());
  return Join(MakeCrashDataFolderPath(folder), name);
}

oru::string16_t MakeDumpWriterPath(const oru::string16_t& folder) {
  const WideRange name = MakeWideLiteralRange2(u"dumpwriter.dll");
  oru::string16_t path(folder);
  return oru::filesystem::PathAppend(path, oru::string16_t(name.first, name.last).c_str());
}

void MakeAbsoluteFolder(oru::string16_t& folder) {
  const char16_t* p = folder.c_str();
  const size_t n = folder.size();
  const bool unc = n >= 2 && p[0] == u'\\' && p[1] == u'\\';
  const bool drive_root = n >= 3 && ((p[0] | 0x20) >= u'a' && (p[0] | 0x20) <= u'z') && p[1] == u':' &&
                          oru::filesystem::IsPathSeparator(p[2]);
  if (unc || drive_root) return;
  oru::string16_t full;
  const oru::result_t rc = oru::win32::CallWithGrowingBuffer(full, [&folder](uint32_t size, char16_t* buffer) {
    return ::win32::GetFullPathNameW(folder.c_str(), size, buffer, nullptr);
  });
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 120, rc);
  folder.swap(full);
}

WideRange MakeWideLiteralRange2(const char16_t* literal) noexcept {
  const char16_t* last = literal;
  while (last != literal + 15 && *last != 0) ++last;
  return {literal, last};
}

}  // namespace error_report

namespace oru::text {

string16_t Utf8LiteralToUtf16(const char* literal) {
  try {
    return text_utils::Utf8ToUtf16(string8_t(literal));
  } catch (const CheckResultFailedException&) {
    throw std::bad_cast();
  }
}

}  // namespace oru::text
