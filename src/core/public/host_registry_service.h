// The host's registry service (IHostRegistryService 0x7000CE82, asked with
// class id 0): keys opened by their full path, the root spelt out
// ("HKEY_LOCAL_MACHINE\SOFTWARE\..."). Slots are binding; the reserved one
// is not used here.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

// A missing key: its last part, or a part on the way to it.
inline constexpr oru::result_t kRegistryKeyNotFound = static_cast<oru::result_t>(0x8000004C);
inline constexpr oru::result_t kRegistryPathNotFound = static_cast<oru::result_t>(0x80010103);

struct IHostRegistryService : oru::IObject {
  static constexpr oru::iid_t iid = 0x7000CE82;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // *key = the open key, closed when it is released; *read_only (1) opens
  // it for reading alone, 0 for reading and writing. `reserved` is 0.
  // 0x8000004C or 0x80010103 for a missing key, 0x80000046 for a path
  // without a known root; other failures are the registry's.
  virtual oru::result_t OpenKey(const char* full_path, const uint8_t* read_only, uint32_t reserved,
                                oru::IObject** key) = 0;  // slot 4

 protected:
  ~IHostRegistryService() = default;
};
