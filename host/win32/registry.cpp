/*
 * Answers the registry calls from one in-memory map guarded by a mutex. Tests fill it with
 * SetRegistryValue; RegOpenKeyExW turns a root or open key plus a sub-key into a normalized full
 * path, checks that the path exists and wraps it in a KeyObject behind a handle. A handle holds
 * just that path, so RegQueryValueExW looks the key up again on each call and sees later writes,
 * or error 2 once ClearRegistry has emptied the map.
 */
#include "win32/registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "win32/call_faults.h"
#include "win32/call_log.h"
#include "win32/handles.h"
#include "win32/identity_internal.h"
#include "win32/last_error.h"

namespace win32 {
namespace {

struct Value {
  DWORD type;
  std::vector<BYTE> data;
};

// Keys by their full path (root number, backslash, path) in upper case.
struct Registry {
  std::mutex mutex;
  // Outer key: full path; inner key: value name in upper case, where the empty name is the key's
  // unnamed value. A key without values is an empty inner map.
  std::map<std::u16string, std::map<std::u16string, Value>> keys;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // calls may run while statics are destroyed
  return *registry;
}

class KeyObject final : public detail::NonWaitableObject {
 public:
  explicit KeyObject(std::u16string path) : path(std::move(path)) {}
  const std::u16string path;
};

// Folds a to z only, so other letters still compare by exact code unit.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return text;
}

bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE; }

std::u16string RootPath(HKEY root) {
  return std::u16string(u"HKLM");  // the only root so far
}

std::u16string Join(const std::u16string& base, const char16_t* sub_key) {
  std::u16string path = base;
  if (sub_key != nullptr) {
    std::u16string sub(sub_key);
    while (!sub.empty() && sub.front() == u'\\') sub.erase(0, 1);
    while (!sub.empty() && sub.back() == u'\\') sub.pop_back();
    if (!sub.empty()) path += u"\\" + sub;
  }
  return Upper(path);
}

// The path of an open key or a root; empty for anything else.
std::u16string PathOf(HKEY key) {
  if (IsRoot(key)) return Upper(RootPath(key));
  auto object = ReferenceHandleAs<KeyObject>(key);
  return object != nullptr ? object->path : std::u16string();
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY root, const char16_t* sub_key, DWORD, REGSAM, HKEY* key) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("RegOpenKeyExW", &injected)) return static_cast<LSTATUS>(injected);
  if (key == nullptr) return static_cast<LSTATUS>(kErrorInvalidParameter);
  try {
    const std::u16string base = PathOf(root);
    if (base.empty()) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string path = Join(base, sub_key);
    Registry& r = TheRegistry();
    {
      // The lock covers just the lookup; it is released before the handle table is entered.
      std::lock_guard lock(r.mutex);
      if (r.keys.find(path) == r.keys.end()) return kRegErrorFileNotFound;
    }
    HANDLE opened = InsertHandle(std::make_shared<KeyObject>(path));
    if (opened == nullptr) return static_cast<LSTATUS>(GetLastError());
    *key = opened;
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
    const std::u16string path = PathOf(key);
    if (path.empty()) return static_cast<LSTATUS>(kErrorInvalidHandle);
    const std::u16string name = Upper(value_name != nullptr ? std::u16string(value_name) : std::u16string());
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto found_key = r.keys.find(path);
    if (found_key == r.keys.end()) return kRegErrorFileNotFound;
    auto found = found_key->second.find(name);
    if (found == found_key->second.end()) return kRegErrorFileNotFound;
    const Value& v = found->second;
    if (type != nullptr) *type = v.type;
    const DWORD needed = static_cast<DWORD>(v.data.size());
    if (data == nullptr) {
      if (size != nullptr) *size = needed;
      return 0;
    }
    // The type has been written by now even if the buffer is short. A 4-byte value with *size 2
    // sets *size to 4 and copies nothing.
    if (*size < needed) {
      *size = needed;
      return kRegErrorMoreData;
    }
    if (needed != 0) std::memcpy(data, v.data.data(), needed);
    *size = needed;
    return 0;
  } catch (...) {
    return static_cast<LSTATUS>(kErrorNotEnoughMemory);
  }
}

LSTATUS RegCloseKey(HKEY key) noexcept {
  if (IsRoot(key)) return 0;
  // Checked first so that a handle of another kind is refused instead of closed.
  if (ReferenceHandleAs<KeyObject>(key) == nullptr) return static_cast<LSTATUS>(kErrorInvalidHandle);
  return CloseHandle(key) != kFalse ? 0 : static_cast<LSTATUS>(GetLastError());
}

void SetRegistryValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
                      const std::vector<BYTE>& data) {
  const std::u16string base = Upper(RootPath(root));
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Every key along the path exists, as after RegCreateKeyEx.
  std::u16string full = Join(base, path.c_str());
  // For HKLM\A\B this makes HKLM and HKLM\A; operator[] leaves keys that exist, and their values,
  // alone. The full path itself is made by the store below.
  for (size_t at = full.find(u'\\'); at != std::u16string::npos; at = full.find(u'\\', at + 1)) {
    r.keys[full.substr(0, at)];
  }
  r.keys[full][Upper(name)] = Value{type, data};
}

void SetRegistryDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD value) {
  // Native byte order, which is how a caller reading into a DWORD expects it.
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  SetRegistryValue(root, path, name, REG_DWORD, data);
}

void ClearRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.keys.clear();
}

}  // namespace win32
