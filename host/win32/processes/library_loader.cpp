/*
 * Maps Windows module calls onto dlopen, dlsym and dlclose, with a table keyed by dlopen handle
 * that counts the references callers may give back. Both loading calls pass the trust check before
 * Open maps the library and enters its handle; finding a module by address enters a handle too,
 * with or without a reference. Naming, export lookup and freeing then work from that table, with
 * the program's own handle as a special case. One mutex guards the table, the executable override
 * and the refusal handler, and it is released before a library is opened or closed.
 */
#include "win32/processes/library_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/files/files.h"
#include "win32/processes/library_trust.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// With zero references the handle is only borrowed: its name and exports can be asked for, but
// GetLoadedModuleHandleW skips it and FreeLibrary refuses it unless it is the program's.
struct Entry {
  uint64_t references = 0;  // ours, to give back with dlclose
  std::u16string name;      // empty: ask the dynamic loader
};

struct Loader {
  std::mutex mutex;
  std::map<void*, Entry> modules;
  std::optional<std::u16string> executable_override;
  LibraryRefusalHandler refusal_handler;
};

Loader& TheLoader() {
  static Loader* loader = new Loader;  // modules may be freed while statics go
  return *loader;
}

// The handle of the main program, opened once and kept, so the rest of the code can recognise the
// program by comparing pointers. FreeLibrary never passes it to dlclose.
void* ProgramHandle() {
  static void* const program = ::dlopen(nullptr, RTLD_LAZY);
  return program;
}

std::u16string ExecutablePath() {
  {
    Loader& l = TheLoader();
    std::lock_guard lock(l.mutex);
    if (l.executable_override) return *l.executable_override;
  }
  std::string target(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  // readlink cuts a long target without an error, so a result that fills all 4096 bytes may be
  // incomplete and gives an empty path instead.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::u16string();
  target.resize(static_cast<size_t>(n));
  return detail::Utf8ToUtf16(target);
}

// The dynamic loader's own record of the library, or null. The loader owns it, so it may be read
// only while the library stays loaded.
link_map* LinkMapOf(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// The program counts as known even when the table has no entry for it.
bool IsKnown(void* handle) {
  if (handle == ProgramHandle()) return true;
  Loader& l = TheLoader();
  std::lock_guard lock(l.mutex);
  return l.modules.count(handle) != 0;
}

// Records a reference of ours (or none, for a borrowed handle).
void Remember(void* handle, bool counted, std::u16string name = std::u16string()) {
  Loader& l = TheLoader();
  std::lock_guard lock(l.mutex);
  // Creates the entry with zero references on first sight, which is how a borrowed handle becomes
  // known; a later counted call raises the same entry.
  Entry& entry = l.modules[handle];
  if (counted) ++entry.references;
  // An empty name leaves one recorded earlier in place.
  if (!name.empty()) entry.name = std::move(name);
}

// Whether `address` lies in a mapping of the very file open as `fd`.
bool MapsFile(const void* address, int fd) {
  struct stat st{};
  if (address == nullptr || ::fstat(fd, &st) != 0) return false;
  const auto where = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    uintptr_t first = 0;
    uintptr_t last = 0;
    char dash = 0;
    std::string perms;
    std::string offset;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    unsigned long inode = 0;
    fields >> std::hex >> first >> dash >> last >> perms >> offset >> major_number >> colon >> minor_number >>
        std::dec >> inode;
    // The end of a range is exclusive: in 1000-3000 the address 2fff matches, while 3000 belongs
    // to whatever is mapped next.
    if (!fields || where < first || where >= last) continue;
    // Inode numbers repeat across file systems, so the device must match too. Ranges do not
    // overlap, so the first one that holds the address settles the answer.
    return inode == st.st_ino && makedev(major_number, minor_number) == st.st_dev;
  }
  return false;
}

// Whether `native` may run here; a refused one is told and answered 5.
bool Trusted(const std::string& reason, const std::string& native) {
  if (reason.empty()) return true;
  // Copied under the lock and called after it, so a handler may itself call into the loader, even
  // to replace itself, without deadlock.
  LibraryRefusalHandler handler;
  {
    Loader& l = TheLoader();
    std::lock_guard lock(l.mutex);
    handler = l.refusal_handler;
  }
  if (handler) handler(native, reason);
  // Set after the handler ran, so that nothing the handler does to the last error replaces the 5.
  SetLastError(kErrorAccessDenied);
  return false;
}

HMODULE Open(const std::string& native, std::u16string name) {
  // RTLD_NOW resolves functions at load time, so a missing one fails here with 193 and not at its
  // first call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded
  // later.
  void* handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(kErrorBadExeFormat);
    return nullptr;
  }
  // Opening a loaded library again gives the same handle and raises the dynamic loader's count, so
  // the entry's count rises with it and each FreeLibrary pairs with one dlclose.
  Remember(handle, true, std::move(name));
  return handle;
}

}  // namespace

HMODULE LoadLibraryW(const char16_t* path) noexcept {
  if (FailOnDemand("LoadLibraryW")) return nullptr;
  try {
    const std::string native = ToNativePath(path);
    struct stat st{};
    // dlopen would search for a name without a slash, so anything not absolute stops here. stat
    // follows links, so a link to a regular file passes.
    if (native.empty() || native[0] != '/' || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetLastError(kErrorModNotFound);
      return nullptr;
    }
    if (!Trusted(UntrustedCodeReason(native), native)) return nullptr;
    return Open(native, std::u16string());
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

HMODULE LoadLibraryFromFileHandle(HANDLE file) noexcept {
  if (FailOnDemand("LoadLibraryW")) return nullptr;
  try {
    const int fd = GetFileDescriptor(file);
    if (fd < 0) return nullptr;
    if (const std::string reason = UntrustedOpenCodeReason(fd); !reason.empty()) {
      std::string opened(4096, '\0');
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), opened.data(), opened.size());
      opened.resize(n > 0 && static_cast<size_t>(n) < opened.size() ? static_cast<size_t>(n) : 0);
      // Called for its effects only: the reason is not empty, so the handler is told and error 5
      // set. The path serves the report alone and is empty when readlink fails.
      Trusted(reason, opened);
      return nullptr;
    }
    // The loader keeps the name it was given; the module is named by the
    // file's own path.
    std::u16string name(4096, u'\0');
    const DWORD n = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
    // A length of 4096 or more did not fit; the name is then left empty and GetModuleFileNameW
    // falls back on the dynamic loader's name.
    name.resize(n < name.size() ? n : 0);
    // The loader answers a name it has loaded before with that library,
    // whatever file the name stands for now: a descriptor number reused by
    // a later library would hand out the earlier one while it stays loaded.
    // So the file is loaded under a descriptor name that no other loaded
    // file answers to (a loaded library of this very file is that library).
    int target = fd;
    // The loop's own descriptor, -1 while target is still the caller's. Only this one is closed
    // here; the caller keeps fd.
    int duplicate = -1;
    HMODULE module = nullptr;
    // Tells a load that was attempted from one that never came about: a failed Open also leaves
    // module null, but its error 193 must not be overwritten below.
    bool opened = false;
    for (int tries = 0; tries < 64 && !opened; ++tries) {
      const std::string native = "/proc/self/fd/" + std::to_string(target);
      // RTLD_NOLOAD only asks whether the name is already loaded. A hit still adds a reference,
      // which the dlclose below gives back.
      void* loaded = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
      bool name_taken = false;
      if (loaded != nullptr) {
        link_map* map = nullptr;
        // l_ld points at the library's dynamic section, inside its mapping, so it shows which file
        // the name was loaded from. If that cannot be found out, the name counts as taken.
        name_taken = ::dlinfo(loaded, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || !MapsFile(map->l_ld, fd);
        ::dlclose(loaded);
      }
      if (!name_taken) {
        module = Open(native, std::move(name));
        opened = true;
        break;
      }
      // Yields the lowest free descriptor from target + 1 on, so no number is tried twice: if an
      // earlier library holds the name for 7, the next try uses 8 or the first free one above it.
      const int next = ::fcntl(fd, F_DUPFD_CLOEXEC, target + 1);
      if (duplicate >= 0) ::close(duplicate);
      duplicate = next;
      if (next < 0) break;
      target = next;
    }
    // The library's mappings outlive the descriptor, so the duplicate is not needed once loading
    // is over.
    if (duplicate >= 0) ::close(duplicate);
    if (!opened) SetLastError(kErrorNotEnoughMemory);
    return module;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

BOOL FreeLibrary(HMODULE module) noexcept {
  if (FailOnDemand("FreeLibrary")) return kFalse;
  bool close = false;
  {
    Loader& l = TheLoader();
    std::lock_guard lock(l.mutex);
    auto found = l.modules.find(module);
    if (found == l.modules.end() || found->second.references == 0) {
      // Freeing the program without a counted reference succeeds and changes nothing.
      if (module == ProgramHandle()) return kTrue;
      SetLastError(kErrorInvalidHandle);
      return kFalse;
    }
    close = module != ProgramHandle();
    // After two loads the first call leaves 1 and the second erases the entry, from when on the
    // handle is unknown.
    if (--found->second.references == 0) l.modules.erase(found);
  }
  // Done outside the lock because dlclose may run the library's destructors, and those may call
  // back into the loader.
  if (close) ::dlclose(module);
  return kTrue;
}

BOOL GetModuleHandleExFromAddressW(DWORD flags, const void* address, HMODULE* module) noexcept {
  if (FailOnDemand("GetModuleHandleExW")) return kFalse;
  constexpr DWORD kKnownFlags =
      GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (module == nullptr || (flags & ~kKnownFlags) != 0 || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *module = nullptr;
  try {
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
      SetLastError(kErrorModNotFound);
      return kFalse;
    }
    const bool counted = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0;
    // The program's link map carries an empty name, which cannot be reopened by path, so the
    // program is answered with its own handle.
    if (map == LinkMapOf(ProgramHandle()) || map->l_name == nullptr || map->l_name[0] == '\0') {
      Remember(ProgramHandle(), counted);
      *module = ProgramHandle();
      return kTrue;
    }
    // RTLD_NOLOAD finds the library without loading anything; RTLD_NODELETE marks it so that no
    // later dlclose unloads it.
    const int mode = RTLD_LAZY | RTLD_NOLOAD | ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0 ? RTLD_NODELETE : 0);
    void* handle = ::dlopen(map->l_name, mode);
    if (handle == nullptr) {
      SetLastError(kErrorModNotFound);
      return kFalse;
    }
    if (!counted) ::dlclose(handle);  // the module stays: it holds `address`
    Remember(handle, counted);
    *module = handle;
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) noexcept {
  if (FailOnDemand("GetModuleFileNameW")) return 0;
  try {
    std::u16string name;
    if (module == nullptr || module == ProgramHandle()) {
      name = ExecutablePath();
    } else {
      {
        Loader& l = TheLoader();
        std::lock_guard lock(l.mutex);
        auto found = l.modules.find(module);
        if (found == l.modules.end()) {
          SetLastError(kErrorModNotFound);
          return 0;
        }
        name = found->second.name;
      }
      // A library opened through a descriptor has its file's path recorded, since its link map
      // only knows the /proc/self/fd name; one loaded by path is named by the link map.
      if (name.empty()) {
        link_map* map = LinkMapOf(module);
        if (map != nullptr && map->l_name != nullptr) name = detail::Utf8ToUtf16(map->l_name);
      }
    }
    if (name.empty()) {
      SetLastError(kErrorModNotFound);
      return 0;
    }
    if (buffer == nullptr || size == 0) {
      SetLastError(kErrorInsufficientBuffer);
      return 0;
    }
    const DWORD length = static_cast<DWORD>(name.size());
    // A name of 10 characters needs size 11. With size 10, 9 characters and the terminator are
    // written, and 10 is returned with error 122.
    const DWORD copied = length < size ? length : size - 1;
    std::copy(name.begin(), name.begin() + copied, buffer);
    buffer[copied] = u'\0';
    if (length >= size) {
      SetLastError(kErrorInsufficientBuffer);
      return size;
    }
    return length;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

namespace {

// Folds ASCII letters only; other characters must match exactly.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether the file of `path` is `name`, or `name` + ".dll".
bool FileIsNamed(std::u16string_view path, std::u16string_view name) {
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string_view file = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (SameNameNoCase(file, name)) return true;
  // For the name foo, foo.dll has 3 + 4 characters and the tail from index 3 is .dll, so it
  // matches; foo.so has 6 and does not.
  return file.size() == name.size() + 4 && SameNameNoCase(file.substr(name.size()), u".dll") &&
         SameNameNoCase(file.substr(0, name.size()), name);
}

}  // namespace

HMODULE GetLoadedModuleHandleW(const char16_t* module_name) noexcept {
  if (FailOnDemand("GetModuleHandleW")) return nullptr;
  try {
    if (module_name == nullptr || module_name[0] == u'\0') {
      SetLastError(kErrorModNotFound);
      return nullptr;
    }
    const std::u16string_view name(module_name);
    Loader& l = TheLoader();
    // Held for the whole search: FreeLibrary needs this lock before it can drop a reference, so a
    // counted library stays loaded while its link map is read.
    std::lock_guard lock(l.mutex);
    // Goes in order of handle value, so of two libraries with the same file name the one with the
    // lower handle is answered.
    for (const auto& [handle, entry] : l.modules) {
      if (entry.references == 0 || handle == ProgramHandle()) continue;
      std::u16string path = entry.name;
      if (path.empty()) {
        link_map* map = LinkMapOf(handle);
        if (map != nullptr && map->l_name != nullptr) path = detail::Utf8ToUtf16(map->l_name);
      }
      if (FileIsNamed(path, name)) return handle;
    }
    SetLastError(kErrorModNotFound);
    return nullptr;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

FARPROC GetLibraryProcAddress(HMODULE module, const char* proc_name) noexcept {
  if (FailOnDemand("GetProcAddress")) return nullptr;
  void* handle = module != nullptr ? module : ProgramHandle();
  // Checked first because dlsym must not be given a handle that is not open.
  if (!IsKnown(handle)) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  // Values below 64 Ki are ordinals, which shared libraries do not have.
  if (reinterpret_cast<uintptr_t>(proc_name) <= 0xFFFF) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, proc_name);
  // Only the module's own exports count, not those of what it depends on.
  Dl_info info{};
  link_map* owner = nullptr;
  // dlsym also searches the library's dependencies: asking for malloc may find the C library's,
  // whose link map differs from the module's, and that gives 127.
  if (symbol == nullptr || ::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner != LinkMapOf(handle)) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

void SetLibraryRefusalHandler(LibraryRefusalHandler handler) {
  Loader& l = TheLoader();
  std::lock_guard lock(l.mutex);
  // A refusal that has already copied the earlier handler still calls that one.
  l.refusal_handler = std::move(handler);
}

ScopedExecutablePath::ScopedExecutablePath(std::u16string path) {
  Loader& l = TheLoader();
  std::lock_guard lock(l.mutex);
  // Kept apart from the path because an override may be an empty string, which differs from having
  // none.
  m_had_previous = l.executable_override.has_value();
  if (m_had_previous) m_previous = *l.executable_override;
  l.executable_override = std::move(path);
}

ScopedExecutablePath::~ScopedExecutablePath() {
  Loader& l = TheLoader();
  std::lock_guard lock(l.mutex);
  // Puts back what this scope found, so nested scopes must end in the reverse order of their
  // start.
  if (m_had_previous) {
    l.executable_override = m_previous;
  } else {
    l.executable_override.reset();
  }
}

}  // namespace win32
