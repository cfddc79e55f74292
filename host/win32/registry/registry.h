// The registry as far as the library uses it so far: keys under the
// predefined roots opened or created by path with an access mask, typed
// values queried, set, deleted and enumerated, keys closed. The calls keep
// nothing themselves: keys and values live in a RegistryStore, by default
// one held in memory (MemoryRegistryStore); a persistent store implements
// the same interface and is installed in its place. Tests write values with
// SetRegistryValue. Paths compare without regard to ASCII case and use
// backslashes. There is one view: the 32-bit and 64-bit view flags of an
// access mask are accepted and change nothing.
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h). A store must be thread-safe itself; install or
// restore one only while no other thread uses the registry.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32/security/acl.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using HKEY = void*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003));
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x1;
inline constexpr REGSAM KEY_SET_VALUE = 0x2;
inline constexpr REGSAM KEY_NOTIFY = 0x10;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x100;

inline constexpr REGSAM KEY_WOW64_32KEY = 0x200;

inline constexpr LSTATUS kRegErrorFileNotFound = 2;
inline constexpr LSTATUS kRegErrorMoreData = 234;
inline constexpr LSTATUS kRegErrorNoMoreItems = 259;

inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 1;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 4;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Where the registry calls keep keys and values. A key is named by its
// predefined root and its path below it: sub-keys joined by single
// backslashes, "" for the root itself. Names and paths compare without
// regard to ASCII case. Each operation answers a Win32 error, 0 for success,
// and never throws.
class RegistryStore {
 public:
  // 0 when the key exists, 2 when not.
  virtual LSTATUS OpenKey(HKEY root, const std::u16string& path) = 0;
  // The value's type and data; 2 when the key or the value is missing.
  virtual LSTATUS QueryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* type,
                             std::vector<BYTE>* data) = 0;
  // Stores the value, making the key and every key above it as needed.
  virtual LSTATUS SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                           const std::vector<BYTE>& data) = 0;
  // Makes the key and every key above it as needed; *created (when given)
  // tells whether the key itself is new.
  virtual LSTATUS CreateKey(HKEY root, const std::u16string& path, bool* created) = 0;
  // 2 when the key or the value is missing.
  virtual LSTATUS DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) = 0;
  // Value `index` of the key, in an order of the store's own that holds
  // while the key's values do not change: its name as first written, type
  // and data (type and data may be null). 259 past the last, 2 for a
  // missing key.
  virtual LSTATUS EnumValue(HKEY root, const std::u16string& path, DWORD index, std::u16string* name, DWORD* type,
                            std::vector<BYTE>* data) = 0;
  // Removes every key below the roots.
  virtual LSTATUS Clear() = 0;
  // Removes a key that has no sub-keys, with its values: 2 when it is
  // missing, 5 when it has sub-keys or is a root. A store that cannot
  // remove keys answers 50.
  virtual LSTATUS DeleteKey(HKEY, const std::u16string&) { return 50; }
  // Whether the store reports every change itself, also those made past
  // the registry calls, through NotifyRegistryChange; the calls then report
  // none of their own.
  virtual bool ReportsChanges() const { return false; }
  // Writes what the store holds through to its lasting form; a store that
  // keeps nothing past the process has nothing to write.
  virtual LSTATUS Flush() { return 0; }

 protected:
  ~RegistryStore() = default;
};

// The default store: keys in memory, for the life of the process.
class MemoryRegistryStore final : public RegistryStore {
 public:
  MemoryRegistryStore() = default;
  ~MemoryRegistryStore() = default;

  LSTATUS OpenKey(HKEY root, const std::u16string& path) override;
  LSTATUS QueryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* type,
                     std::vector<BYTE>* data) override;
  LSTATUS SetValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                   const std::vector<BYTE>& data) override;
  LSTATUS CreateKey(HKEY root, const std::u16string& path, bool* created) override;
  LSTATUS DeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) override;
  // Values in the order of their upper-case names.
  LSTATUS EnumValue(HKEY root, const std::u16string& path, DWORD index, std::u16string* name, DWORD* type,
                    std::vector<BYTE>* data) override;
  LSTATUS Clear() override;
  LSTATUS DeleteKey(HKEY root, const std::u16string& path) override;

 private:
  struct Value {
    std::u16string name;  // as first written
    DWORD type;
    std::vector<BYTE> data;
  };
  std::mutex m_mutex;
  // Keys by root and upper-case path; a root's own key is there from the
  // start.
  std::map<std::pair<HKEY, std::u16string>, std::map<std::u16string, Value>> m_keys;
};

// The installed store (the process's MemoryRegistryStore unless another was
// installed).
RegistryStore& GetRegistryStore() noexcept;
// Installs `store` (null: the default) and returns the one it replaces.
RegistryStore* SetRegistryStore(RegistryStore* store) noexcept;

class ScopedRegistryStoreOverride {
 public:
  explicit ScopedRegistryStoreOverride(RegistryStore& store) noexcept : m_previous(SetRegistryStore(&store)) {}
  ~ScopedRegistryStoreOverride() { SetRegistryStore(m_previous); }
  ScopedRegistryStoreOverride(const ScopedRegistryStoreOverride&) = delete;
  ScopedRegistryStoreOverride& operator=(const ScopedRegistryStoreOverride&) = delete;

 private:
  RegistryStore* m_previous;
};

// An existing key under a predefined root (2 when it does not exist), opened
// with `access`; the answer is the Win32 error, 0 for success. A null `key`
// gives 87, a handle that is neither a root nor an open key 6.
// A key with an access list of its own (SetSecurityInfo) opened with a
// right to change it (set value, create sub-key, delete, write DAC or owner)
// needs those rights from that list for the calling thread's identity (its
// impersonation, else the process's): 5 otherwise.
LSTATUS RegOpenKeyExW(HKEY root, const char16_t* sub_key, DWORD options, REGSAM access, HKEY* key) noexcept;
// A value's type and data: with a null `data` only the size; a short *size
// gives 234 with the needed size; 2 for a missing value.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* value_name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size) noexcept;
LSTATUS RegCloseKey(HKEY key) noexcept;
// Writes the store through to its lasting form (SqliteRegistryStore: a full
// checkpoint of the database) for a root or an open key; 6 for any other
// handle. Fails on demand ("RegFlushKey").
LSTATUS RegFlushKey(HKEY key) noexcept;
// Opens the key, making it and every key above it when missing;
// *disposition (when given) is REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. Class, options and security are not kept. A null
// `key` gives 87, a bad handle 6.
LSTATUS RegCreateKeyExW(HKEY root, const char16_t* sub_key, DWORD reserved, char16_t* key_class, DWORD options,
                        REGSAM access, const void* security, HKEY* key, DWORD* disposition) noexcept;
// Stores `size` bytes of `data` as the value (a null `data` only with size
// 0, else 87).
LSTATUS RegSetValueExW(HKEY key, const char16_t* value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) noexcept;
// 2 for a missing value.
LSTATUS RegDeleteValueW(HKEY key, const char16_t* value_name) noexcept;
// Value `index` of the key: its name into `name` (*name_chars in: room in
// characters with the terminator; out: characters without it), type and
// data as RegQueryValueExW gives them. 259 past the last value, 234 when the
// name or the data has no room (then *size is the data's size).
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* size) noexcept;

// The same over 8-bit (ASCII) sub-key paths.
LSTATUS RegOpenKeyExA(HKEY root, const char* sub_key, DWORD options, REGSAM access, HKEY* key) noexcept;
// An ASCII value name; values other than texts come as RegQueryValueExW
// gives them, texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) as 8-bit text
// with their zeros, in bytes. Fails on demand as "RegQueryValueExA".
LSTATUS RegQueryValueExA(HKEY key, const char* value_name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size) noexcept;
LSTATUS RegCreateKeyExA(HKEY root, const char* sub_key, DWORD reserved, char* key_class, DWORD options,
                        REGSAM access, const void* security, HKEY* key, DWORD* disposition) noexcept;
// Removes the sub-key (see RegistryStore::DeleteKey).
LSTATUS RegDeleteKeyA(HKEY key, const char* sub_key) noexcept;

// Arms a one-shot notification on an open key: `event` is set once, by the
// first change after the call that `filter` asks for (REG_NOTIFY_CHANGE_NAME:
// a sub-key made or removed; REG_NOTIFY_CHANGE_LAST_SET: a value set or
// removed), on the key itself or, with `watch_subtree`, anywhere below it,
// and when the key itself is removed. Only asynchronous notification (87
// otherwise, also for a filter without those bits or a null event); closing
// the key drops what it armed. Changes count when made through these calls
// or the test seams of this process, and those a store reports.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                                BOOL asynchronous) noexcept;

// What a store reports of a change (see RegistryStore::ReportsChanges):
// notifications armed for it are set as for the calls' own changes. `path`
// is the key created or removed, or the key whose value changed.
enum class RegistryChange { kValue, kKeyCreated, kKeyRemoved };
void NotifyRegistryChange(HKEY root, const std::u16string& path, RegistryChange change) noexcept;

// --- test seams (on the installed store) ---

// Creates the key path as needed and stores the value.
void SetRegistryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                      const std::vector<BYTE>& data);
void SetRegistryDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD value);
void ClearRegistry();

// --- a key's own access list ---

enum SE_OBJECT_TYPE : DWORD {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT = 1,
  SE_SERVICE = 2,
  SE_PRINTER = 3,
  SE_REGISTRY_KEY = 4,
};
using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;

// Registry keys only, and only their access list: another object type gives
// 87, other information 50, a handle that is no open key 6, an invalid list
// 1336. The list is kept with the key while the process runs and the key
// exists (the store keeps none), and is checked when the key is opened with a
// right to change it (RegOpenKeyExW). Answers the Win32 error, 0 on success.
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID owner,
                      PSID group, ACL* dacl, ACL* sacl) noexcept;
// The key's own access list in one LocalAlloc block (*descriptor, freed with
// LocalFree) that *dacl points into; a key without one of its own answers a
// null *dacl (no restriction of its own). Errors as SetSecurityInfo.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID* owner,
                      PSID* group, ACL** dacl, ACL** sacl, void** descriptor) noexcept;

}  // namespace win32

#pragma GCC visibility pop
