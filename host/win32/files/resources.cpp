#include "win32/files/resources.h"

#include "win32/processes/library_loader.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool EqualNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  return *a == *b;
}

bool IsIntegerId(const char* text) { return reinterpret_cast<uintptr_t>(text) <= 0xFFFF; }

}  // namespace

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) noexcept {
  if (FailOnDemand("FindResourceA")) return nullptr;
  const DWORD before = GetLastError();
  auto* table = reinterpret_cast<const ResourceTable*>(GetLibraryProcAddress(module, kResourceTableSymbol));
  if (table == nullptr) {
    // An unknown module stays error 126; a known one has no resources.
    if (GetLastError() == kErrorProcNotFound) SetLastError(kErrorResourceDataNotFound);
    return nullptr;
  }
  SetLastError(before);
  if (table->version != kResourceTableVersion || (table->entries == nullptr && table->count != 0)) {
    SetLastError(kErrorResourceDataNotFound);
    return nullptr;
  }
  if (IsIntegerId(type)) {
    SetLastError(kErrorResourceTypeNotFound);
    return nullptr;
  }
  bool type_found = false;
  for (uint32_t i = 0; i < table->count; ++i) {
    const ResourceEntry& entry = table->entries[i];
    if (!EqualNoCase(entry.type, type)) continue;
    type_found = true;
    if (!IsIntegerId(name) && EqualNoCase(entry.name, name)) return &entry;
  }
  SetLastError(type_found ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
  return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) noexcept {
  if (FailOnDemand("SizeofResource")) return 0;
  if (resource == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  return resource->size;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) noexcept {
  if (FailOnDemand("LoadResource")) return nullptr;
  if (resource == nullptr || resource->data == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return resource->data;
}

const void* LockResource(HGLOBAL data) noexcept {
  if (FailOnDemand("LockResource")) return nullptr;
  return data;
}

}  // namespace win32
