// The host's registry storages as far as their values go, over the process's
// registry calls, so that what is written through them is seen by registry
// change notifications. A storage is a key that exists; its values are
// unsigned 32-bit numbers (REG_DWORD). Paths are "HKLM\" and a sub-key.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/registry/registry.h"

namespace oru::test {

// Takes over an open key and closes it in the destructor. That destructor is private, so an
// instance has to be created with new and is ended through its reference count, not by a local
// scope.
class Win32RegistryStorage final : public UncountedObjectImpl<IStorage> {
 public:
  explicit Win32RegistryStorage(win32::HKEY key) : m_key(key) {}

  result_t SetValue(const char* name, const variant_t& value, uint32_t) override {
    // Other kinds of value are turned away before the registry is touched.
    if (value.tag() != variant_t::kUInt32) return eNotImplemented;
    const uint32_t number = value.get<uint32_t>();
    // Widens each char to one UTF-16 unit without any code-page conversion, so names have to be
    // ASCII.
    const std::u16string wide(name, name + std::strlen(name));
    const win32::LSTATUS rc = win32::RegSetValueExW(m_key, wide.c_str(), 0, win32::REG_DWORD,
                                                    reinterpret_cast<const win32::BYTE*>(&number), 4);
    // Wraps the Win32 error in the usual HRESULT form: 5 (access denied) becomes 0x80070005.
    return rc == 0 ? 0 : MakeResult(0x80070000u | static_cast<uint32_t>(rc));
  }
  result_t GetValue(const char* name, variant_t* value, uint32_t) override {
    const std::u16string wide(name, name + std::strlen(name));
    uint32_t number = 0;
    win32::DWORD type = 0;
    win32::DWORD size = 4;
    const win32::LSTATUS rc =
        win32::RegQueryValueExW(m_key, wide.c_str(), nullptr, &type, reinterpret_cast<win32::BYTE*>(&number), &size);
    // Also reached when the stored data is longer than the 4 bytes offered, so a long string
    // reports the same code as a missing value.
    if (rc != 0) return MakeResult(0x80010102);
    // Still needed after a successful read: the string "a" with its terminator is exactly 4 bytes
    // and would otherwise pass as a number.
    if (type != win32::REG_DWORD) return eNotImplemented;
    *value = number;
    return 0;
  }

  result_t CreateChild(const char*, IStorage**) override { return eNotImplemented; }
  result_t RemoveChild(const char*) override { return eNotImplemented; }
  result_t GetChild(uint32_t, IStorage**) override { return eNotImplemented; }
  result_t OpenChild(const char*, IStorage**) override { return eNotImplemented; }
  result_t GetName(char*, uint32_t*) override { return eNotImplemented; }
  result_t GetChildCount(uint32_t*) override { return eNotImplemented; }
  result_t GetValueCount(uint32_t*) override { return eNotImplemented; }
  result_t GetValueByIndex(uint32_t, variant_t*, uint32_t) override { return eNotImplemented; }
  result_t GetValueName(uint32_t, char*, uint32_t*) override { return eNotImplemented; }
  result_t Reserved13() override { return eNotImplemented; }
  // Nothing is buffered here: SetValue has already handed the value to the registry.
  result_t Flush() override { return 0; }

 private:
  ~Win32RegistryStorage() override { win32::RegCloseKey(m_key); }

  win32::HKEY m_key;
};

class Win32RegistryStorageFactory final : public UncountedObjectImpl<IRegistryStorageFactory> {
 public:
  // Opens existing keys only, whatever `create` asks.
  result_t CreateRegistryStorage(const char* path, IStorage** root, uint32_t create) override {
    // Recorded before the path is examined, so calls that fail are listed too.
    creates.push_back(create);
    *root = nullptr;
    const std::string text(path);
    // Only the start of the text is tested, and case matters. The 5 below is the length of this
    // prefix: "HKLM\Software\X" opens "Software\X".
    if (text.rfind("HKLM\\", 0) != 0) return eInvalidArgument;
    win32::HKEY key = nullptr;
    // Both rights are requested at once because the one handle serves GetValue and SetValue.
    if (win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, text.substr(5).c_str(), 0, win32::KEY_READ | win32::KEY_WRITE,
                             &key) != 0) {
      return MakeResult(0x80010103);
    }
    *root = new Win32RegistryStorage(key);
    return 0;
  }
  std::vector<uint32_t> creates;

 protected:
  void DeleteThis() override {}
};

}  // namespace oru::test
