#include "win32/files/known_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "win32/files/files.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr const char16_t* kDefaultProgramData = u"C:\\ProgramData";

struct OtherFolder {
  const GUID* id;
  const char16_t* fallback;
};

constexpr OtherFolder kOtherFolders[] = {
    {&FOLDERID_ProgramFiles, u"C:\\Program Files"},     {&FOLDERID_ProgramFilesX86, u"C:\\Program Files (x86)"},
    {&FOLDERID_Windows, u"C:\\Windows"},                {&FOLDERID_System, u"C:\\Windows\\system32"},
    {&FOLDERID_SystemX86, u"C:\\Windows\\SysWOW64"},
};
constexpr size_t kOtherFolderCount = sizeof(kOtherFolders) / sizeof(kOtherFolders[0]);

struct Folders {
  std::mutex mutex;
  std::u16string program_data;
  std::u16string others[kOtherFolderCount];
  std::string temp;
};

Folders& TheFolders() {
  static Folders* folders = new Folders;
  return *folders;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The index in kOtherFolders, or kOtherFolderCount.
size_t OtherFolderIndex(const GUID& id) {
  size_t i = 0;
  while (i < kOtherFolderCount && !SameGuid(*kOtherFolders[i].id, id)) ++i;
  return i;
}

// Under the lock: a fresh private folder, once per process.
std::string MakeTempFolderLocked(Folders& folders) {
  if (!folders.temp.empty()) {
    struct stat st{};
    if (::lstat(folders.temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folders.temp;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && base[0] == '/') ? base : "/tmp";
  pattern += "/ztr-temp-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();  // mkdtemp makes it 0700
  folders.temp = pattern;
  return folders.temp;
}

}  // namespace

HRESULT SHGetKnownFolderPath(const GUID& folder_id, DWORD, HANDLE, char16_t** path) noexcept {
  if (path != nullptr) *path = nullptr;
  DWORD error = 0;
  if (TakeCallFailure("SHGetKnownFolderPath", &error)) return static_cast<HRESULT>(error);
  if (path == nullptr) return static_cast<HRESULT>(0x80070057);
  const bool program_data = SameGuid(folder_id, FOLDERID_ProgramData);
  const size_t other = OtherFolderIndex(folder_id);
  if (!program_data && other == kOtherFolderCount) return static_cast<HRESULT>(0x80070002);
  Folders& folders = TheFolders();
  std::lock_guard lock(folders.mutex);
  std::u16string value;
  if (program_data) {
    value = folders.program_data.empty() ? kDefaultProgramData : folders.program_data;
  } else {
    value = folders.others[other].empty() ? kOtherFolders[other].fallback : folders.others[other];
  }
  auto* out = static_cast<char16_t*>(std::malloc((value.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return static_cast<HRESULT>(0x8007000E);
  std::memcpy(out, value.c_str(), (value.size() + 1) * sizeof(char16_t));
  *path = out;
  return S_OK;
}

void CoTaskMemFree(void* memory) noexcept { std::free(memory); }

DWORD GetTempPathW(DWORD size, char16_t* buffer) noexcept {
  if (FailOnDemand("GetTempPathW")) return 0;
  try {
    std::string native;
    {
      Folders& folders = TheFolders();
      std::lock_guard lock(folders.mutex);
      native = MakeTempFolderLocked(folders);
    }
    if (native.empty()) {
      SetLastError(kErrorAccessDenied);
      return 0;
    }
    const std::u16string wide = detail::Utf8ToUtf16(native);
    DWORD error = 0;
    std::u16string full = ToFullPath(wide.c_str(), &error);
    if (full.empty()) {
      SetLastError(error);
      return 0;
    }
    if (full.back() != u'\\') full.push_back(u'\\');
    const DWORD length = static_cast<DWORD>(full.size());
    if (buffer == nullptr || size < length + 1) return length + 1;
    std::memcpy(buffer, full.c_str(), (length + 1) * sizeof(char16_t));
    return length;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

void SetProgramDataFolder(const std::u16string& path) {
  Folders& folders = TheFolders();
  std::lock_guard lock(folders.mutex);
  folders.program_data = path;
}

void SetKnownFolderPath(const GUID& folder_id, const std::u16string& path) {
  if (SameGuid(folder_id, FOLDERID_ProgramData)) {
    SetProgramDataFolder(path);
    return;
  }
  const size_t other = OtherFolderIndex(folder_id);
  if (other == kOtherFolderCount) return;
  Folders& folders = TheFolders();
  std::lock_guard lock(folders.mutex);
  folders.others[other] = path;
}

std::string PrivateTempFolder() {
  Folders& folders = TheFolders();
  std::lock_guard lock(folders.mutex);
  return MakeTempFolderLocked(folders);
}

}  // namespace win32
