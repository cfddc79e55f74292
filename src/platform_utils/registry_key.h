// One open registry key with what the business logic reads of it: string
// values, optionally with environment references expanded, and 32-bit
// numbers that may be stored as decimal text (the update build revision).
//
// Threading: one holder belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/registry/registry.h"

namespace platform_utils {

class RegistryKey {
 public:
  RegistryKey() = default;
  virtual ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens (or, with `create`, creates) `sub_key` below `root` with exactly
  // `access`; an empty path opens the root itself. A key already held is
  // closed first. 0 or the mapped Windows error.
  oru::result_t Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access, bool create);
  // Opens without creating, with the variant's own rights added to `access`.
  virtual oru::result_t Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access) = 0;
  void Close() noexcept;

  // The string value `name` (empty: the default value): 0x8000005C for a
  // value of 0 bytes, 0x8000005D for a value that is not a string. With
  // `expand`, environment references are expanded whatever the type.
  oru::result_t QueryStringValue(const oru::string16_t& name, oru::string16_t* out, bool expand) const;
  // A 32-bit number stored as exactly 4 bytes, or as a string holding its
  // decimal text (leading blanks and a sign allowed, no digits: 0). Other
  // lengths or types: 0x8000005D.
  oru::result_t QueryUInt32Value(const oru::string16_t& name, uint32_t* out) const;

  win32::HKEY handle() const noexcept { return m_handle; }
  const oru::string16_t& subKey() const noexcept { return m_sub_key; }
  win32::HKEY root() const noexcept { return m_root; }
  bool is32BitView() const noexcept { return m_wow64_32; }

 private:
  win32::HKEY m_handle = nullptr;
  oru::string16_t m_sub_key;
  win32::HKEY m_root = nullptr;
  bool m_wow64_32 = false;
};

// Adds the read rights (0x20019).
class ReadRegistryKey final : public RegistryKey {
 public:
  using RegistryKey::Open;
  oru::result_t Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access) override;
};

// Adds the read and write rights (0x2001F).
class ReadWriteRegistryKey final : public RegistryKey {
 public:
  using RegistryKey::Open;
  oru::result_t Open(win32::HKEY root, const oru::string16_t& sub_key, win32::REGSAM access) override;
};

// The Windows update build revision: the value "UBR" of an open key.
oru::result_t ReadBuildRevision(const RegistryKey& key, uint32_t* revision);

}  // namespace platform_utils
