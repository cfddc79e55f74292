// Resources of modules: a library carries them as one exported table,
// `ztr_resources`, of (type, name, bytes) entries, and the Windows resource
// calls find them there. Types and names compare without regard to ASCII
// case, as Windows stores them in upper case. The data stays valid while the
// module is loaded.
//
// A library that carries resources defines, with default visibility:
//
//   extern "C" const win32::ResourceTable ztr_resources = {kResourceTableVersion, count, entries};
//
// Threading: every call is thread-safe.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

extern "C" {

struct ZtrResourceEntry {
  const char* type;
  const char* name;
  const void* data;
  uint32_t size;
};

struct ZtrResourceTable {
  uint32_t version;  // kResourceTableVersion
  uint32_t count;
  const ZtrResourceEntry* entries;
};

}  // extern "C"

namespace win32 {

using ResourceEntry = ZtrResourceEntry;
using ResourceTable = ZtrResourceTable;
inline constexpr uint32_t kResourceTableVersion = 1;
inline constexpr const char* kResourceTableSymbol = "ztr_resources";

using HRSRC = const ResourceEntry*;
using HGLOBAL = const void*;

inline constexpr DWORD kErrorResourceDataNotFound = 1812;
inline constexpr DWORD kErrorResourceTypeNotFound = 1813;
inline constexpr DWORD kErrorResourceNameNotFound = 1814;

// The entry of `name` and `type` in a module of library_loader.h (null: the
// program): null with error 1812 for a module without a table, 1813 when no
// entry has the type, 1814 when none of that type has the name, 126 for an
// unknown module. Integer resource ids (below 64 Ki) are not supported
// (1814).
HRSRC FindResourceA(HMODULE module, const char* name, const char* type) noexcept;
// The entry's size in bytes; 0 with error 87 for a null entry.
DWORD SizeofResource(HMODULE module, HRSRC resource) noexcept;
// The entry's bytes; null with error 87 for a null entry.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) noexcept;
const void* LockResource(HGLOBAL data) noexcept;

}  // namespace win32

#pragma GCC visibility pop
