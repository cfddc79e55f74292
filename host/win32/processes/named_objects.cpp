/*
 * Creates and opens named events and mutexes through one process-wide table that points weakly at
 * the live objects. Each call locks the table with LockSettled, answers a new handle when the name
 * is taken, and otherwise builds the object and enters it with Register under the same lock. A
 * NameHold inside the object removes the entry when the object goes. Across processes, a mutex is
 * claimed by an flock on a file, and a "Global\" event lives in a mapped file from
 * OpenSharedEvent.
 */
#include "win32/processes/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/files/files.h"
#include "win32/files/private_folders.h"
#include "win32/processes/events.h"
#include "win32/processes/events_internal.h"
#include "win32/processes/handles.h"
#include "win32/processes/permanent_events.h"
#include "win32/security/acl.h"
#include "win32/security/identity_internal.h"
#include "win32/security/sha256.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kErrorGenFailure = 31;

// One name in use. The object is held weakly, so the table never keeps it alive. The token tells
// this registration from another one of the same name.
struct Entry {
  uint64_t token;
  std::weak_ptr<KernelObject> object;
  std::vector<uint8_t> dacl;
  std::vector<uint8_t> sacl;
};

struct NameTable {
  // Recursive: an object that goes while the table is locked (a failed
  // registration) leaves it from under the same lock.
  std::recursive_mutex mutex;
  std::map<std::string, Entry> entries;
  // Counts up and is not given out twice, so an old token never fits a newer entry of the name.
  uint64_t next = 1;
  std::string folder;
};

NameTable& TheTable() {
  static NameTable* table = new NameTable;  // outlives objects closed at exit
  return *table;
}

// A name's place in the table, and a named mutex's lock: given up when the
// object goes.
class NameHold {
 public:
  // `lock_fd` is -1 for events and for a mutex whose lock another process holds; otherwise the
  // hold owns it from here on.
  NameHold(std::string name, uint64_t token, int lock_fd) : m_name(std::move(name)), m_token(token), m_fd(lock_fd) {}
  ~NameHold() {
    NameTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    // Closed under the table's lock, so that a new object of the name takes
    // the lock only after this one let it go.
    if (m_fd >= 0) ::close(m_fd);
    // Erased only when the token is this hold's own: an object that failed before Register has no
    // entry and must not remove another's.
    auto found = table.entries.find(m_name);
    if (found != table.entries.end() && found->second.token == m_token) table.entries.erase(found);
  }
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

 private:
  const std::string m_name;
  const uint64_t m_token;
  const int m_fd;
};

// A child of the service is handed its folder in the environment.
std::string DefaultFolder() {
  // Only an absolute path is taken from the environment; a relative one would change its meaning
  // with the working directory.
  if (const char* folder = std::getenv(kNamedObjectFolderVariable); folder != nullptr && folder[0] == '/') return folder;
  return RuntimeFolder("ztr-named-objects");
}

// Locks the table once `name` is either absent or held by a live object
// (*object): an entry whose object is going is waited out.
std::unique_lock<std::recursive_mutex> LockSettled(const std::string& name, std::shared_ptr<KernelObject>* object) {
  // A dead weak pointer means that the object is going but its NameHold has not yet erased the
  // entry. The lock is returned still held, so that the finding stays true until the caller has
  // registered its own object.
  NameTable& table = TheTable();
  for (;;) {
    std::unique_lock lock(table.mutex);
    auto found = table.entries.find(name);
    if (found == table.entries.end()) {
      object->reset();
      return lock;
    }
    *object = found->second.object.lock();
    if (*object != nullptr) return lock;
    // The hold's destructor needs this mutex; without letting it go, the entry would never
    // disappear.
    lock.unlock();
    std::this_thread::yield();
  }
}

// Copies the whole ACL, as AclSize counts the header too. A missing descriptor, a cleared present
// flag and a null ACL all give an empty list, which later reads as no DACL.
std::vector<uint8_t> DaclOf(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return {};
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  if ((descriptor->Control & SE_DACL_PRESENT) == 0 || descriptor->Dacl == nullptr) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor->Dacl);
  return std::vector<uint8_t>(bytes, bytes + descriptor->Dacl->AclSize);
}

std::vector<uint8_t> SaclOf(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return {};
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  if ((descriptor->Control & SE_SACL_PRESENT) == 0 || descriptor->Sacl == nullptr) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor->Sacl);
  return std::vector<uint8_t>(bytes, bytes + descriptor->Sacl->AclSize);
}

// The lock-file folder, made when missing; 0 or the error to report.
DWORD ReadyFolder(const std::string& folder) { return ReadyPrivateFolder(folder, "named objects"); }

// Object names may hold slashes and be long, so a digest names the file: 32 bytes become 64
// hexadecimal digits. A byte of 10 is written "0a", which keeps the length fixed.
std::string LockFileName(const std::string& name) {
  const detail::Sha256Digest digest = detail::ComputeSha256(name.data(), name.size());
  std::string text;
  char hex[3];
  for (uint8_t b : digest) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

// Under the table's lock: the new object's entry and its first handle.
HANDLE Register(NameTable& table, const std::string& name, uint64_t token, std::shared_ptr<KernelObject> object,
                std::vector<uint8_t> dacl, DWORD error, std::vector<uint8_t> sacl = {}) {
  // The entry takes its weak pointer before the strong one is moved into the handle. From then on
  // the table alone cannot keep the object.
  table.entries[name] = Entry{token, object, std::move(dacl), std::move(sacl)};
  HANDLE handle = InsertHandle(std::move(object));
  if (handle != nullptr) SetLastError(error);
  return handle;
}

// True only for the prefix at position 0: "Global\Stop" matches, "My Global\Stop" does not.
bool IsGlobalName(const std::string& name) { return name.rfind("Global\\", 0) == 0; }

// Holds "<hash>.guard" exclusively while a process tells whether the event
// file is alive and joins it, so that two never both think they made it.
class GuardLock {
 public:
  // O_NOFOLLOW refuses a symbolic link in the file's place. The flock waits for the other process,
  // and a signal only restarts the wait.
  explicit GuardLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (m_fd >= 0) {
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~GuardLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool held() const { return m_fd >= 0; }

 private:
  const int m_fd;
};

// The shared state of machine-wide event `name` in the named-object folder
// (made the service's own when missing). `create`: made when no process
// holds it (*existed false) with the given kind and state. Null with the
// last error: 2 when it is not to be created and no process holds it, 5
// for a folder or file that is not the service's alone.
std::shared_ptr<detail::SharedEventMapping> OpenSharedEvent(NameTable& table, const std::string& name, bool create,
                                                            bool manual_reset, bool signalled, bool* existed) {
  // The default is looked up on first use and then kept, so later changes of the environment
  // variable have no effect.
  if (table.folder.empty()) table.folder = DefaultFolder();
  if (const DWORD error = ReadyFolder(table.folder); error != 0) {
    SetLastError(error);
    return nullptr;
  }
  const std::string scope = table.folder + "/events-" + NamedEventScope();
  if (const DWORD error = ReadyFolder(scope); error != 0) {
    SetLastError(error);
    return nullptr;
  }
  const std::string base = scope + "/" + LockFileName(name);
  // Held until the function returns, which covers the test for a live holder, the reset of the
  // file and the taking of the shared lock.
  GuardLock guard(base + ".guard");
  if (!guard.held()) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  const int fd = ::open((base + ".event").c_str(), flags, 0600);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
    return nullptr;
  }
  struct stat st{};
  // Checked on the open descriptor, so the file tested is the one mapped. Mode 0600 & 077 is 0 and
  // passes; 0640 & 077 is 040 and is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  // Nobody holds it when its exclusive lock is free: a file left behind.
  const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (alone && !create) {
    ::close(fd);
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  // Cutting to nothing and then growing fills the cell with zero bytes, so nothing of an earlier
  // event remains.
  if (alone && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(detail::SharedEventCell)) != 0)) {
    ::close(fd);
    SetLastError(kErrorGenFailure);
    return nullptr;
  }
  void* map = ::mmap(nullptr, sizeof(detail::SharedEventCell), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Each holder keeps a shared lock, which makes the exclusive try above fail in the next process.
  // The maker's exclusive lock is converted here; flock may drop it before granting the shared
  // one, and the guard covers that gap.
  if (map == MAP_FAILED || ::flock(fd, LOCK_SH) != 0) {
    if (map != MAP_FAILED) ::munmap(map, sizeof(detail::SharedEventCell));
    ::close(fd);
    SetLastError(kErrorGenFailure);
    return nullptr;
  }
  auto* cell = static_cast<detail::SharedEventCell*>(map);
  // Only the maker writes the initial values; a joining process must keep the state the others
  // see.
  if (alone) {
    cell->manual_reset = manual_reset ? 1 : 0;
    cell->signalled.store(signalled ? 1 : 0);
  }
  *existed = !alone;
  // The descriptor goes along with the mapping, because the shared lock lasts only while it is
  // open.
  return std::make_shared<detail::SharedEventMapping>(fd, cell);
}

}  // namespace

namespace detail {

// Looks in this process first, then lets the lock file tell whether another process has the name.
// A second open of the file conflicts even within one process, so LockSettled must first rule out
// a live object here.
HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* security_attributes, BOOL initial_owner, const char* name) noexcept {
  if (FailOnDemand("CreateMutexA")) return nullptr;
  try {
    const std::string key(name);
    std::shared_ptr<KernelObject> existing;
    std::unique_lock lock = LockSettled(key, &existing);
    if (existing != nullptr) {
      if (!IsMutexObject(existing.get())) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
      }
      HANDLE handle = InsertHandle(std::move(existing));
      if (handle != nullptr) SetLastError(kErrorAlreadyExists);
      return handle;
    }
    NameTable& table = TheTable();
    if (table.folder.empty()) table.folder = DefaultFolder();
    if (const DWORD error = ReadyFolder(table.folder); error != 0) {
      SetLastError(error);
      return nullptr;
    }
    const std::string path = table.folder + "/" + LockFileName(key);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // ELOOP is what O_NOFOLLOW gives for a symbolic link.
      SetLastError(errno == EACCES || errno == ELOOP ? kErrorAccessDenied : kErrorGenFailure);
      return nullptr;
    }
    bool foreign = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      fd = -1;
      if (errno != EWOULDBLOCK) {
        SetLastError(kErrorGenFailure);
        return nullptr;
      }
      foreign = true;
      break;
    }
    const uint64_t token = table.next++;
    auto hold = std::make_shared<NameHold>(key, token, fd);
    // When another process has the lock, the object still gets an entry and a handle, but it does
    // not start out owned.
    auto object = NewMutexObject(!foreign && initial_owner != kFalse, std::move(hold));
    return Register(table, key, token, std::move(object), DaclOf(security_attributes),
                    foreign ? kErrorAlreadyExists : kErrorSuccess);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

}  // namespace detail

HANDLE CreateEventW(SECURITY_ATTRIBUTES* security_attributes, BOOL manual_reset, BOOL initial_state,
                    const char16_t* name) noexcept {
  if (FailOnDemand("CreateEventW")) return nullptr;
  try {
    // Unnamed events skip the table: they have no hold and no stored ACLs.
    if (name == nullptr) {
      return InsertHandle(detail::NewEventObject(manual_reset != kFalse, initial_state != kFalse, nullptr));
    }
    const std::string key = detail::Utf16ToUtf8(name);
    LogCall("CreateEventW " + key);
    std::shared_ptr<KernelObject> existing;
    std::unique_lock lock = LockSettled(key, &existing);
    if (existing != nullptr) {
      if (!detail::IsEventObject(existing.get())) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
      }
      HANDLE handle = InsertHandle(std::move(existing));
      if (handle != nullptr) SetLastError(kErrorAlreadyExists);
      return handle;
    }
    NameTable& table = TheTable();
    std::shared_ptr<detail::SharedEventMapping> shared;
    bool existed = false;
    if (IsGlobalName(key)) {
      shared = OpenSharedEvent(table, key, true, manual_reset != kFalse, initial_state != kFalse, &existed);
      if (shared == nullptr) return nullptr;
    }
    const uint64_t token = table.next++;
    // The kind comes from the cell, since a joined event keeps the kind it was made with, whatever
    // this call asks. It is read before `shared` is moved away below.
    const bool manual = shared != nullptr ? shared->cell->manual_reset != 0 : manual_reset != kFalse;
    auto object = detail::NewEventObject(manual, initial_state != kFalse, std::make_shared<NameHold>(key, token, -1),
                                         std::move(shared));
    return Register(table, key, token, std::move(object), DaclOf(security_attributes),
                    existed ? kErrorAlreadyExists : kErrorSuccess, SaclOf(security_attributes));
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

// Searches this process's table, then for a "Global\" name the shared files, then the permanent
// events, and answers 2 only when none has it.
HANDLE OpenEventW(DWORD access, BOOL, const char16_t* name) noexcept {
  if (FailOnDemand("OpenEventW")) return nullptr;
  if (name == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  try {
    const std::string key = detail::Utf16ToUtf8(name);
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08X", access);
    LogCall("OpenEventW " + std::string(mask) + " " + key);
    std::shared_ptr<KernelObject> existing;
    std::unique_lock lock = LockSettled(key, &existing);
    if (existing == nullptr && IsGlobalName(key)) {
      // Another process's event of the name, joined when one holds it.
      NameTable& table = TheTable();
      bool existed = false;
      std::shared_ptr<detail::SharedEventMapping> shared = OpenSharedEvent(table, key, false, false, false, &existed);
      if (shared != nullptr) {
        const uint64_t token = table.next++;
        const bool manual = shared->cell->manual_reset != 0;
        auto object =
            detail::NewEventObject(manual, false, std::make_shared<NameHold>(key, token, -1), std::move(shared));
        return Register(table, key, token, std::move(object), {}, kErrorSuccess);
      }
      // Not found lets the search go on; a refused folder or a failed mapping ends it with the
      // error already set.
      if (GetLastError() != kErrorFileNotFound) return nullptr;
    }
    if (existing == nullptr) {
      lock.unlock();
      if (HANDLE permanent = detail::OpenPermanentEvent(name)) return permanent;
      SetLastError(kErrorFileNotFound);
      return nullptr;
    }
    if (!detail::IsEventObject(existing.get())) {
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    return InsertHandle(std::move(existing));
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

std::string NamedEventScope() {
  // Worked out once, so the scope cannot change while events are open. Only digits are accepted:
  // "4711" gives the folder "events-4711", while in "47/1" strspn stops at 2 of 4 and the pid is
  // used.
  static const std::string scope = [] {
    const char* inherited = std::getenv(kNamedEventScopeVariable);
    if (inherited != nullptr && *inherited != '\0' && std::strspn(inherited, "0123456789") == std::strlen(inherited)) {
      return std::string(inherited);
    }
    return std::to_string(::getpid());
  }();
  return scope;
}

// Applies to files opened afterwards; live objects keep theirs. An empty `folder` brings the
// default back at the next use.
void SetNamedObjectFolder(const std::string& folder) {
  NameTable& table = TheTable();
  std::lock_guard lock(table.mutex);
  table.folder = folder;
}

std::string GetNamedObjectFolder() {
  NameTable& table = TheTable();
  std::lock_guard lock(table.mutex);
  return table.folder.empty() ? DefaultFolder() : table.folder;
}

// Expiry is tested without taking a reference, so this call can never become an object's last
// owner. `*dacl` is left alone on false.
bool GetNamedObjectDacl(const std::string& name, std::vector<uint8_t>* dacl) {
  NameTable& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(name);
  if (found == table.entries.end() || found->second.object.expired() || found->second.dacl.empty()) return false;
  *dacl = found->second.dacl;
  return true;
}

// Only CreateEventW hands a SACL to Register, so a mutex's name gives false.
bool GetNamedObjectSacl(const std::string& name, std::vector<uint8_t>* sacl) {
  NameTable& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(name);
  if (found == table.entries.end() || found->second.object.expired() || found->second.sacl.empty()) return false;
  *sacl = found->second.sacl;
  return true;
}

}  // namespace win32
