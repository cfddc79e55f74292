// Reading string values under HKEY_LOCAL_MACHINE, as the logics of many
// subsystems do: a key holder, its opening with an access mask, and the read
// of a REG_SZ value of any length.
//
// Threading: the functions may run on any thread; a holder is owned by one.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/registry/registry.h"
#include "win32/system/types.h"

namespace win32 {

// A registry key handle, null while closed; the key is closed when the holder
// goes.
class RegistryKeyHolder {
 public:
  RegistryKeyHolder() noexcept = default;
  ~RegistryKeyHolder() { Close(); }
  RegistryKeyHolder(const RegistryKeyHolder&) = delete;
  RegistryKeyHolder& operator=(const RegistryKeyHolder&) = delete;

  HKEY get() const noexcept { return m_key; }
  void Close() noexcept;

 private:
  friend oru::result_t OpenLocalMachineKey(RegistryKeyHolder& holder, const char16_t* sub_key,
                                           REGSAM access) noexcept;
  HKEY m_key = nullptr;
};

// Opens `sub_key` under HKEY_LOCAL_MACHINE with `access` into the holder:
// 0; 0x80000067 when the holder already holds a key (it is kept); else the
// Win32 error of RegOpenKeyExW as a result code.
oru::result_t OpenLocalMachineKey(RegistryKeyHolder& holder, const char16_t* sub_key, REGSAM access) noexcept;

// The REG_SZ value `name` of the held key into *out, without the one
// terminating zero the data may end with. *error is 0 on success, else the
// Win32 error and *out empty: RegQueryValueExW's own, 1629 for a value of
// another type, 8 when memory runs out.
void QueryRegistryString(DWORD* error, const RegistryKeyHolder& key, const char16_t* name,
                         oru::string16_t* out) noexcept;

}  // namespace win32
