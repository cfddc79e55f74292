/*
 * Carries out the registry calls over a replaceable RegistryStore, with MemoryRegistryStore as the
 * default. A typical call tries its failure seam, resolves the handle to a root and a path below
 * it, asks the current store, and after a successful change sets the matching armed notifications.
 * Access lists and notifications live here beside the store, matched by root and upper-case path,
 * so they work the same with another store. Lists are consulted when a key is opened or when
 * create meets an existing one. Each table has its own mutex, released before events are set or
 * handles made.
 */
#include "win32/registry/registry.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Folds ASCII letters only. Paths in KeyObject keep the caller's spelling, so each table lookup
// and comparison by path has to fold first.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return text;
}

MemoryRegistryStore& DefaultStore() {
  static MemoryRegistryStore* store = new MemoryRegistryStore;  // calls may run while statics are destroyed
  return *store;
}

// Null stands for DefaultStore. The pointer is not owned here: nothing deletes a store that is
// replaced.
std::atomic<RegistryStore*> g_store{nullptr};

// Keys' own access lists, by root and upper-case path.
struct KeyAccessLists {
  std::mutex mutex;
  std::map<std::pair<HKEY, std::u16string>, std::vector<BYTE>> lists;
};

KeyAccessLists& AccessLists() {
  static KeyAccessLists* lists = new KeyAccessLists;  // calls may run while statics are destroyed
  return *lists;
}

// Rights that a key's own list can refuse. KEY_READ, 0x20019, shares no bit with these, so opening
// for reading is not checked against a list.
constexpr REGSAM kChangingRights = KEY_SET_VALUE | 0x4 /* create sub-key */ | 0x10000 /* delete */ |
                                   0x40000 /* write DAC */ | 0x80000 /* write owner */;

// Whether the identity's user or one of its groups is `sid`; deny-only
// groups count for deny entries alone.
bool Holds(const Identity& identity, PSID sid, bool for_deny) {
  if (EqualSid(const_cast<BYTE*>(identity.user.data()), sid) != kFalse) return true;
  for (const IdentityGroup& group : identity.groups) {
    // With for_deny set, a group marked deny-only can still refuse but, as the allow entries pass
    // false, it cannot grant. A group with neither attribute counts for nothing.
    const bool counts = (group.attributes & SE_GROUP_ENABLED) != 0 ||
                        (for_deny && (group.attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0);
    if (counts && EqualSid(const_cast<BYTE*>(group.sid.data()), sid) != kFalse) return true;
  }
  return false;
}

// Windows' order: entries in turn, a deny of any asked right refuses, allows
// add up until every asked right is granted.
bool Grants(const std::vector<BYTE>& list, const Identity& identity, DWORD asked) {
  const ACL* acl = reinterpret_cast<const ACL*>(list.data());
  DWORD granted = 0;
  // An empty list grants nothing: the loop does not run and the answer is false. Entries of other
  // types are passed over.
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* raw = nullptr;
    if (GetAce(acl, index, &raw) == kFalse) return false;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    PSID sid = &ace->SidStart;
    if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE) {
      // A deny bites only on rights not granted by earlier entries. Asked 0x6 with allow 0x2 then
      // deny 0x2 goes on; a deny of 0x4 at that point refuses. Hence the order of entries matters.
      if ((ace->Mask & asked & ~granted) != 0 && Holds(identity, sid, true)) return false;
    } else if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
      if (Holds(identity, sid, false)) granted |= ace->Mask;
    }
    if ((granted & asked) == asked) return true;
  }
  return false;
}

// 0, or 5 when the key's own list refuses the changing rights of `access`.
LSTATUS CheckKeyAccess(HKEY root, const std::u16string& path, REGSAM access) {
  const DWORD asked = access & kChangingRights;
  if (asked == 0) return 0;
  std::vector<BYTE> list;
  {
    KeyAccessLists& lists = AccessLists();
    std::lock_guard lock(lists.mutex);
    const auto found = lists.lists.find(std::make_pair(root, Upper(path)));
    if (found == lists.lists.end()) return 0;
    // Copied so that the lists' mutex is released before a token's mutex is taken; the two are not
    // held together.
    list = found->second;
  }
  Identity identity;
  // A thread that impersonates is judged by its token's identity, not the process's.
  if (const std::shared_ptr<detail::TokenState> token = detail::ThreadImpersonation(); token != nullptr) {
    std::lock_guard lock(token->mutex);
    identity = token->identity;
  } else {
    identity = GetProcessIdentity();
  }
  return Grants(list, identity, asked) ? 0 : static_cast<LSTATUS>(kErrorAccessDenied);
}

// Run after a key is deleted: a list left behind would apply to a later key created at the same
// path.
void ForgetAccessList(HKEY root, const std::u16string& path) {
  KeyAccessLists& lists = AccessLists();
  std::lock_guard lock(lists.mutex);
  lists.lists.erase(std::make_pair(root, Upper(path)));
}

// An open key: its root and its path below it.
class KeyObject final : public detail::NonWaitableObject {
 public:
  // Nothing in it points into the store, so a handle outlives deletion of its key; later calls
  // then get the store's own answer for the path.
  KeyObject(HKEY root, std::u16string path) : root(root), path(std::move(path)) {}
  const HKEY root;
  const std::u16string path;
};

bool IsRoot(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS || key == HKEY_CLASSES_ROOT ||
         key == HKEY_CURRENT_CONFIG;
}

// `path` lies strictly below `base` (upper-case paths; "" is the root).
bool Below(const std::u16string& path, const std::u16string& base) {
  if (base.empty()) return !path.empty();
  // The backslash test keeps siblings apart: SOFT\A is below SOFT, while SOFTWARE has W at index 4
  // and is not.
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == u'\\';
}

std::u16string Parent(const std::u16string& path) {
  const size_t at = path.rfind(u'\\');
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at);
}

// Armed notifications, each set once by the first change that matches it.
struct Notification {
  HANDLE key;
  HKEY root;
  std::u16string path;  // upper case
  bool subtree;
  DWORD filter;
  HANDLE event;
};

struct Notifications {
  std::mutex mutex;
  std::vector<Notification> armed;
};

Notifications& Armed() {
  static Notifications* notifications = new Notifications;  // calls may run while statics are destroyed
  return *notifications;
}

enum class Change { kValue, kName, kRemoved };

// Sets and drops every notification that the change at `path` matches.
void Notify(HKEY root, const std::u16string& changed_path, Change change) noexcept {
  try {
    const std::u16string path = Upper(changed_path);
    std::vector<HANDLE> events;
    {
      Notifications& table = Armed();
      std::lock_guard lock(table.mutex);
      // Entries are erased as they match, which makes a notification one-shot; a watcher has to
      // arm again. The predicate collects events instead of setting them, so that SetEvent runs
      // after the table's mutex is released.
      std::erase_if(table.armed, [&](const Notification& n) {
        if (n.root != root) return false;
        bool hit = false;
        switch (change) {
          case Change::kValue:
            hit = (n.filter & REG_NOTIFY_CHANGE_LAST_SET) != 0 && (n.path == path || (n.subtree && Below(path, n.path)));
            break;
          case Change::kRemoved:
            // Losing the watched key itself, or a key above it, hits whatever the filter asks for.
            // Other watchers see a removal as a name change in the parent, through the
            // fallthrough.
            if (n.path == path || Below(n.path, path)) {
              hit = true;
              break;
            }
            [[fallthrough]];
          case Change::kName:
            // Without subtree only direct children count: creating A\B hits a watch on A, and one
            // on the root only if it covers the subtree. The empty path is ruled out because
            // Parent gives the root as its own parent.
            hit = (n.filter & REG_NOTIFY_CHANGE_NAME) != 0 &&
                  (Parent(path) == n.path || (n.subtree && Below(path, n.path))) && !path.empty();
            break;
        }
        if (hit) events.push_back(n.event);
        return hit;
      });
    }
    for (HANDLE event : events) SetEvent(event);
  } catch (...) {
    // Out of memory: the notification is lost, the change itself stands.
  }
}

// A change made through the calls, unless the store reports it itself.
void NotifyOwn(HKEY root, const std::u16string& changed_path, Change change) noexcept {
  // Since each hit uses up its entry, a second report of one change could set a notification armed
  // again in between.
  if (!GetRegistryStore().ReportsChanges()) Notify(root, changed_path, change);
}

void DropNotifications(HANDLE key) noexcept {
  Notifications& table = Armed();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.armed, [&](const Notification& n) { return n.key == key; });
}

bool AnyArmed() {
  Notifications& table = Armed();
  std::lock_guard lock(table.mutex);
  return !table.armed.empty();
}

// The topmost key of `path` that does not exist yet ("" when all do, or when
// nobody would be told).
std::u16string FirstMissing(HKEY root, const std::u16string& path) {
  // The walk below costs one store lookup per level, so it is skipped when nothing is armed.
  if (!AnyArmed()) return std::u16string();
  // With A present and A\B missing, path A\B\C answers A\B. Callers run this before the change,
  // since afterwards nothing is missing, and report a whole new branch as one name change at its
  // top.
  for (size_t at = 0;;) {
    const size_t next = path.find(u'\\', at);
    const std::u16string prefix = path.substr(0, next);
    if (GetRegistryStore().OpenKey(root, prefix) != 0) return prefix;
    if (next == std::u16string::npos) return std::u16string();
    at = next + 1;
  }
}

std::u16string Widen(const char* text) {
  std::u16string wide;
  if (text != nullptr) {
    // Through unsigned char, so that byte 0xE9 becomes 0x00E9; a signed char would give 0xFFE9. No
    // code page is applied.
    for (const char* c = text; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  }
  return wide;
}

std::u16string Join(const std::u16string& base, const char16_t* sub_key) {
  std::u16string sub = sub_key != nullptr ? std::u16string(sub_key) : std::u16string();
  while (!sub.empty() && sub.front() == u'\\') sub.erase(0, 1);
  while (!sub.empty() && sub.back() == u'\\') sub.pop_back();
  if (base.empty()) return sub;
  if (sub.empty()) return base;
  return base + u"\\" + sub;
}

// The root and path of an open key or a root; false for anything else.
bool Resolve(HKEY key, HKEY* root, std::u16string* path) {
  if (IsRoot(key)) {
    *root = key;
    path->clear();
    return true;
  }
  auto object = ReferenceHandleAs<KeyObject>(key);
  if (object == nullptr) return false;
  *root = object->root;
  *path = object->path;
  return true;
}

}  // namespace

LSTATUS MemoryRegistryStore::OpenKey(HKEY root, const std::u16string& path) {
  try {
    // Each root exists without an entry in m_keys, so it opens in an empty store too.
    if (path.empty()) return 0;
    auto key = std::make_pair(root, Upper(path));
    std::lock_guard lock(m_mutex);
    return m_keys.find(key) != m_keys.end() ? 0 : kRegErrorFileNotFound;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::QueryValue(HKEY root, const std::u16string& path, const std::u16string& name,
                                        DWORD* type, std::vector<BYTE>* data) {
  try {
    auto key = std::make_pair(root, Upper(path));
    const std::u16string value_name = Upper(name);
    std::lock_guard lock(m_mutex);
    auto found_key = m_keys.find(key);
    if (found_key == m_keys.end()) return kRegErrorFileNotFound;
    auto found = found_key->second.find(value_name);
    if (found == found_key->second.end()) return kRegErrorFileNotFound;
    if (data != nullptr) *data = found->second.data;
    if (type != nullptr) *type = found->second.type;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                                      const std::vector<BYTE>& data) {
  try {
    const std::u16string full = Upper(path);
    // Keeps the name as spelled for EnumValue, while the map key is its upper-case form.
    Value value{name, type, data};
    std::lock_guard lock(m_mutex);
    // Every key along the path exists, as after RegCreateKeyEx.
    for (size_t at = full.find(u'\\'); at != std::u16string::npos; at = full.find(u'\\', at + 1)) {
      m_keys[std::make_pair(root, full.substr(0, at))];
    }
    auto& values = m_keys[std::make_pair(root, full)];
    auto [slot, fresh] = values.try_emplace(Upper(name), std::move(value));
    // An existing value keeps its first spelling: setting foo over Foo changes type and data, and
    // enumeration still answers Foo.
    if (!fresh) {
      slot->second.type = type;
      slot->second.data = data;
    }
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::CreateKey(HKEY root, const std::u16string& path, bool* created) {
  try {
    const std::u16string full = Upper(path);
    std::lock_guard lock(m_mutex);
    bool made = false;
    if (!full.empty()) {
      for (size_t at = full.find(u'\\'); at != std::u16string::npos; at = full.find(u'\\', at + 1)) {
        m_keys[std::make_pair(root, full.substr(0, at))];
      }
      // The second member is true only if the key was not there, which becomes the disposition. An
      // empty path leaves made false, as a root cannot be created.
      made = m_keys.try_emplace(std::make_pair(root, full)).second;
    }
    if (created != nullptr) *created = made;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) {
  try {
    auto key = std::make_pair(root, Upper(path));
    const std::u16string value_name = Upper(name);
    std::lock_guard lock(m_mutex);
    auto found_key = m_keys.find(key);
    if (found_key == m_keys.end()) return kRegErrorFileNotFound;
    return found_key->second.erase(value_name) != 0 ? 0 : kRegErrorFileNotFound;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::EnumValue(HKEY root, const std::u16string& path, DWORD index, std::u16string* name,
                                       DWORD* type, std::vector<BYTE>* data) {
  try {
    auto key = std::make_pair(root, Upper(path));
    std::lock_guard lock(m_mutex);
    auto found_key = m_keys.find(key);
    // A root may have no entry yet; it then counts as a key without values, not as a missing one.
    if (found_key == m_keys.end()) return path.empty() ? kRegErrorNoMoreItems : kRegErrorFileNotFound;
    if (index >= found_key->second.size()) return kRegErrorNoMoreItems;
    // The index is a position in the map, not the order in which values were set, so deleting a
    // value can shift the ones after it down by one.
    const Value& value = std::next(found_key->second.begin(), index)->second;
    if (name != nullptr) *name = value.name;
    if (type != nullptr) *type = value.type;
    if (data != nullptr) *data = value.data;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::DeleteKey(HKEY root, const std::u16string& path) {
  try {
    const std::u16string full = Upper(path);
    // A root cannot be deleted; the same code answers for a key that still has sub-keys.
    if (full.empty()) return static_cast<LSTATUS>(kErrorAccessDenied);
    std::lock_guard lock(m_mutex);
    auto found = m_keys.find(std::make_pair(root, full));
    if (found == m_keys.end()) return kRegErrorFileNotFound;
    // Relies on m_keys being sorted by root, then path, so sub-keys follow their key. Others may
    // lie between: for A the order is A, A B, A\C, as a space sorts before a backslash. The scan
    // steps over A B, finds A\C and refuses; it ends at the first path without the prefix.
    for (auto next = std::next(found); next != m_keys.end() && next->first.first == root; ++next) {
      if (Below(next->first.second, full)) return static_cast<LSTATUS>(kErrorAccessDenied);
      if (next->first.second.compare(0, full.size(), full) != 0) break;
    }
    m_keys.erase(found);
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS MemoryRegistryStore::Clear() {
  std::lock_guard lock(m_mutex);
  m_keys.clear();
  return 0;
}

RegistryStore& GetRegistryStore() noexcept {
  // Acquire pairs with the exchange in SetRegistryStore: a thread that sees the new pointer also
  // sees the store as it was built. The reference carries no count, so a replaced store has to
  // outlive calls still using it.
  RegistryStore* store = g_store.load(std::memory_order_acquire);
  return store != nullptr ? *store : DefaultStore();
}

// Null puts the default back. The answer is never null, so a caller can hand it in again later to
// restore what was there.
RegistryStore* SetRegistryStore(RegistryStore* store) noexcept {
  RegistryStore* previous = g_store.exchange(store, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &DefaultStore();
}

LSTATUS RegOpenKeyExW(HKEY root, const char16_t* sub_key, DWORD, REGSAM access, HKEY* key) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegOpenKeyExW", &injected)) return static_cast<LSTATUS>(injected);
  if (key == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    HKEY base_root = nullptr;
    std::u16string base;
    if (!Resolve(root, &base_root, &base)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string path = Join(base, sub_key);
    // Existence is asked before access, so a missing key gets the store's answer and its list is
    // not consulted.
    const LSTATUS opened = GetRegistryStore().OpenKey(base_root, path);
    if (opened != 0) return opened;
    if (const LSTATUS refused = CheckKeyAccess(base_root, path, access); refused != 0) return refused;
    HANDLE handle = InsertHandle(std::make_shared<KeyObject>(base_root, path));
    if (handle == nullptr) return static_cast<LSTATUS>(GetLastError());
    *key = handle;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* value_name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* size) noexcept {
  LogCall("RegQueryValueExW");
  DWORD injected = 0;
  if (TakeCallFailure("RegQueryValueExW", &injected)) return static_cast<LSTATUS>(injected);
  if (data != nullptr && size == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(key, &root, &path)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string name = value_name != nullptr ? std::u16string(value_name) : std::u16string();
    DWORD value_type = REG_NONE;
    std::vector<BYTE> value;
    const LSTATUS status = GetRegistryStore().QueryValue(root, path, name, &value_type, &value);
    if (status != 0) return status;
    if (type != nullptr) *type = value_type;
    const DWORD needed = static_cast<DWORD>(value.size());
    if (data == nullptr) {
      if (size != nullptr) *size = needed;
      return 0;
    }
    // An 8-byte value with *size 4 sets *size to 8 and answers 234; the type is already written,
    // the data is not.
    if (*size < needed) {
      *size = needed;
      return kRegErrorMoreData;
    }
    if (needed != 0) std::memcpy(data, value.data(), needed);
    *size = needed;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegCloseKey(HKEY key) noexcept {
  // Roots are constants, not handles made here: closing one does nothing, and watches armed on it
  // stay.
  if (IsRoot(key)) return 0;
  if (ReferenceHandleAs<KeyObject>(key) == nullptr) return static_cast<LSTATUS>(kErrorInvalidHandle);
  // Before CloseHandle, while the value still means this key; were it given out again first, the
  // drop could hit the new owner's watches.
  DropNotifications(key);
  return CloseHandle(key) != kFalse ? 0 : static_cast<LSTATUS>(GetLastError());
}

LSTATUS RegFlushKey(HKEY key) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegFlushKey", &injected)) return static_cast<LSTATUS>(injected);
  if (!IsRoot(key) && ReferenceHandleAs<KeyObject>(key) == nullptr) return static_cast<LSTATUS>(kErrorInvalidHandle);
  return GetRegistryStore().Flush();
}

LSTATUS RegCreateKeyExW(HKEY root, const char16_t* sub_key, DWORD, char16_t*, DWORD, REGSAM access, const void*,
                        HKEY* key, DWORD* disposition) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegCreateKeyExW", &injected)) return static_cast<LSTATUS>(injected);
  if (key == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    HKEY base_root = nullptr;
    std::u16string base;
    if (!Resolve(root, &base_root, &base)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string path = Join(base, sub_key);
    // Has to come before CreateKey, which makes the missing keys.
    const std::u16string first_new = FirstMissing(base_root, path);
    bool created = false;
    const LSTATUS made = GetRegistryStore().CreateKey(base_root, path, &created);
    if (made != 0) return made;
    // A key just created has no list to weigh, as RegDeleteKeyA forgets the list of a key it
    // deletes.
    if (!created) {
      if (const LSTATUS refused = CheckKeyAccess(base_root, path, access); refused != 0) return refused;
    }
    // Told before the handle is made, because the key exists now even if InsertHandle fails.
    if (!first_new.empty()) NotifyOwn(base_root, first_new, Change::kName);
    HANDLE handle = InsertHandle(std::make_shared<KeyObject>(base_root, path));
    if (handle == nullptr) return static_cast<LSTATUS>(GetLastError());
    *key = handle;
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* value_name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegSetValueExW", &injected)) return static_cast<LSTATUS>(injected);
  if (data == nullptr && size != 0) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(key, &root, &path)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string name = value_name != nullptr ? std::u16string(value_name) : std::u16string();
    // Null data with size 0 passes the check above and stores an empty value.
    const std::vector<BYTE> bytes = size != 0 ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
    const LSTATUS status = GetRegistryStore().SetValue(root, path, name, type, bytes);
    if (status == 0) NotifyOwn(root, path, Change::kValue);
    return status;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* value_name) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegDeleteValueW", &injected)) return static_cast<LSTATUS>(injected);
  try {
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(key, &root, &path)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string name = value_name != nullptr ? std::u16string(value_name) : std::u16string();
    const LSTATUS status = GetRegistryStore().DeleteValue(root, path, name);
    if (status == 0) NotifyOwn(root, path, Change::kValue);
    return status;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD*, DWORD* type, BYTE* data,
                      DWORD* size) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegEnumValueW", &injected)) return static_cast<LSTATUS>(injected);
  if (name == nullptr || name_chars == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  if (data != nullptr && size == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(key, &root, &path)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    std::u16string value_name;
    DWORD value_type = REG_NONE;
    std::vector<BYTE> value;
    const LSTATUS status = GetRegistryStore().EnumValue(root, path, index, &value_name, &value_type, &value);
    if (status != 0) return status;
    const DWORD needed = static_cast<DWORD>(value.size());
    // *name_chars counts the terminator on the way in but not on the way out: a 2-character name
    // needs 3 and returns 2. Strictly less leaves room for the terminator.
    const bool name_fits = value_name.size() < *name_chars;
    const bool data_fits = data == nullptr || *size >= needed;
    // Written after the fit test has read the caller's capacity, and before the 234 return, so the
    // caller learns the size needed for the data. The name's count is not updated on that path.
    if (size != nullptr) *size = needed;
    if (!name_fits || !data_fits) return kRegErrorMoreData;
    std::memcpy(name, value_name.data(), value_name.size() * sizeof(char16_t));
    name[value_name.size()] = u'\0';
    *name_chars = static_cast<DWORD>(value_name.size());
    if (type != nullptr) *type = value_type;
    if (data != nullptr && needed != 0) std::memcpy(data, value.data(), needed);
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

// Failures are injected under the wide call's name, RegOpenKeyExW. A null sub-key becomes an empty
// one, which opens the base itself.
LSTATUS RegOpenKeyExA(HKEY root, const char* sub_key, DWORD options, REGSAM access, HKEY* key) noexcept {
  try {
    const std::u16string wide = Widen(sub_key);
    return RegOpenKeyExW(root, wide.c_str(), options, access, key);
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegQueryValueExA(HKEY key, const char* value_name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegQueryValueExA", &injected)) return static_cast<LSTATUS>(injected);
  if (data != nullptr && size == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    const std::u16string name = Widen(value_name);
    DWORD value_type = REG_NONE;
    DWORD needed = 0;
    // First call for the size, second for the data, so the wide call is logged twice and its own
    // failure seam applies too. The type goes to a local because the text test needs it even when
    // the caller passes none.
    LSTATUS status = RegQueryValueExW(key, name.c_str(), reserved, &value_type, nullptr, &needed);
    if (status != 0) return status;
    std::vector<BYTE> value(needed);
    status = RegQueryValueExW(key, name.c_str(), reserved, &value_type, value.data(), &needed);
    if (status != 0) return status;
    value.resize(needed);
    if (value_type == REG_SZ || value_type == REG_EXPAND_SZ || value_type == REG_MULTI_SZ) {
      // 16-bit units to 8-bit text: ASCII as is, anything else '?'.
      std::vector<BYTE> narrow;
      // Units are read low byte first, and an odd last byte is dropped. The six bytes 41 00 E9 00
      // 00 00 become 41 3F 00, so the size reported is 3; a terminator passes through as 0.
      for (size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
        narrow.push_back(unit < 0x80 ? static_cast<BYTE>(unit) : static_cast<BYTE>('?'));
      }
      value.swap(narrow);
    }
    if (type != nullptr) *type = value_type;
    const DWORD length = static_cast<DWORD>(value.size());
    if (data == nullptr) {
      if (size != nullptr) *size = length;
      return 0;
    }
    if (*size < length) {
      *size = length;
      return kRegErrorMoreData;
    }
    if (length != 0) std::memcpy(data, value.data(), length);
    *size = length;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegCreateKeyExA(HKEY root, const char* sub_key, DWORD reserved, char*, DWORD options, REGSAM access,
                        const void* security, HKEY* key, DWORD* disposition) noexcept {
  try {
    const std::u16string wide = Widen(sub_key);
    return RegCreateKeyExW(root, wide.c_str(), reserved, nullptr, options, access, security, key, disposition);
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegDeleteKeyA(HKEY key, const char* sub_key) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegDeleteKeyA", &injected)) return static_cast<LSTATUS>(injected);
  try {
    HKEY root = nullptr;
    std::u16string base;
    if (!Resolve(key, &root, &base)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string path = Join(base, Widen(sub_key).c_str());
    const LSTATUS status = GetRegistryStore().DeleteKey(root, path);
    // List before notification: whoever is woken and creates the key again finds no old list. Both
    // steps wait for the store's success, so a refused delete changes nothing.
    if (status == 0) ForgetAccessList(root, path);
    if (status == 0) NotifyOwn(root, path, Change::kRemoved);
    return status;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                                BOOL asynchronous) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegNotifyChangeKeyValue", &injected)) return static_cast<LSTATUS>(injected);
  // Only the asynchronous form with an event is served, and at least one of the two filter bits
  // that Notify tests must be set. Further bits are accepted but match nothing.
  if (asynchronous == kFalse || event == nullptr ||
      (filter & (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET)) == 0) {
    return static_cast<LSTATUS>(kErrorInvalidParameter);
  }
  try {
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(key, &root, &path)) return static_cast<LSTATUS>(kErrorInvalidHandle);
    Notifications& table = Armed();
    std::lock_guard lock(table.mutex);
    // Upper case here because Notify compares folded paths. Arming twice adds two entries, and a
    // matching change sets both events.
    table.armed.push_back(Notification{key, root, Upper(path), watch_subtree != kFalse, filter, event});
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

// The way in for a store that reports its own changes. It calls Notify directly, since NotifyOwn
// keeps quiet for such a store.
void NotifyRegistryChange(HKEY root, const std::u16string& path, RegistryChange change) noexcept {
  switch (change) {
    case RegistryChange::kValue:
      Notify(root, path, Change::kValue);
      break;
    case RegistryChange::kKeyCreated:
      Notify(root, path, Change::kName);
      break;
    case RegistryChange::kKeyRemoved:
      Notify(root, path, Change::kRemoved);
      break;
  }
}

void SetRegistryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                      const std::vector<BYTE>& data) {
  // An empty base makes Join trim the outer backslashes, nothing else. No access list is weighed
  // on this path.
  const std::u16string joined = Join(std::u16string(), path.c_str());
  const std::u16string first_new = FirstMissing(root, joined);
  if (GetRegistryStore().SetValue(root, joined, name, type, data) != 0) return;
  // Name first, then value: a watch with both filter bits is used up by the first that matches.
  if (!first_new.empty()) NotifyOwn(root, first_new, Change::kName);
  NotifyOwn(root, joined, Change::kValue);
}

void SetRegistryDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD value) {
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  SetRegistryValue(root, path, name, REG_DWORD, data);
}

void ClearRegistry() {
  GetRegistryStore().Clear();
  // Lists go with the keys, so keys made later start without one. Armed notifications stay and are
  // not set.
  KeyAccessLists& lists = AccessLists();
  std::lock_guard lock(lists.mutex);
  lists.lists.clear();
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID, PSID, ACL* dacl,
                      ACL*) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("SetSecurityInfo", &injected)) return injected;
  if (type != SE_REGISTRY_KEY) return kErrorInvalidParameter;
  if (information != DACL_SECURITY_INFORMATION) return 50;
  if (dacl == nullptr || IsValidAcl(dacl) == kFalse) return 1336;
  try {
    if (IsRoot(handle)) return kErrorAccessDenied;
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(handle, &root, &path)) return kErrorInvalidHandle;
    // The key may have been deleted while this handle stayed open; a list stored then would wait
    // for the next key at that path.
    if (GetRegistryStore().OpenKey(root, path) != 0) return static_cast<DWORD>(kRegErrorFileNotFound);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(dacl);
    // AclSize covers the header and all entries, so this copies the whole list and the caller's
    // memory is not needed afterwards.
    std::vector<BYTE> list(bytes, bytes + dacl->AclSize);
    KeyAccessLists& lists = AccessLists();
    std::lock_guard lock(lists.mutex);
    lists.lists[std::make_pair(root, Upper(path))] = std::move(list);
    return 0;
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                      ACL** dacl, ACL** sacl, void** descriptor) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("GetSecurityInfo", &injected)) return injected;
  if (type != SE_REGISTRY_KEY) return kErrorInvalidParameter;
  if (information != DACL_SECURITY_INFORMATION) return 50;
  if (dacl == nullptr || descriptor == nullptr) return kErrorInvalidParameter;
  try {
    HKEY root = nullptr;
    std::u16string path;
    if (!Resolve(handle, &root, &path)) return kErrorInvalidHandle;
    std::vector<BYTE> list;
    {
      KeyAccessLists& lists = AccessLists();
      std::lock_guard lock(lists.mutex);
      const auto found = lists.lists.find(std::make_pair(root, Upper(path)));
      if (found != lists.lists.end()) list = found->second;
    }
    if (owner != nullptr) *owner = nullptr;
    if (group != nullptr) *group = nullptr;
    if (sacl != nullptr) *sacl = nullptr;
    // One block: the descriptor, then the list's bytes. *dacl points into it, so the caller frees
    // *descriptor alone and must be done with *dacl by then.
    void* block = LocalAlloc(LMEM_FIXED, sizeof(SECURITY_DESCRIPTOR) + list.size());
    if (block == nullptr) return kErrorNotEnoughMemory;
    auto* made = static_cast<SECURITY_DESCRIPTOR*>(block);
    InitializeSecurityDescriptor(made, SECURITY_DESCRIPTOR_REVISION);
    ACL* own = nullptr;
    // With no list, own stays null and the descriptor says a DACL is present but null, which on
    // Windows grants everyone full access; this agrees with CheckKeyAccess, which refuses nothing
    // then.
    if (!list.empty()) {
      own = reinterpret_cast<ACL*>(static_cast<BYTE*>(block) + sizeof(SECURITY_DESCRIPTOR));
      std::memcpy(own, list.data(), list.size());
    }
    SetSecurityDescriptorDacl(made, kTrue, own, kFalse);
    *dacl = own;
    *descriptor = block;
    return 0;
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

}  // namespace win32
