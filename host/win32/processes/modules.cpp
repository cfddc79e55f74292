/*
 * Answers module and export lookups from two static records: kernel32.dll with a fixed export
 * table, and the program with no exports. A handle is the address of a record, so nothing is
 * loaded or reference-counted. GetModuleHandleW turns a name into a handle and GetProcAddress
 * searches that record's exports, passing over those hidden by a live ScopedKernel32ExportRemoval.
 */
#include "win32/processes/modules.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <string_view>

#include "win32/processes/named_pipes.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/time_zone.h"
#include "win32/system/wow64.h"

namespace win32 {
namespace {

struct Export {
  const char* name;
  FARPROC address;
  // How many live removals hide this export. It is found only at 0, so when two removals overlap,
  // both must end first.
  std::atomic<int> removals;
};

Export g_kernel32_exports[] = {
    {"GetTimeZoneInformationForYear", reinterpret_cast<FARPROC>(&GetTimeZoneInformationForYear), {0}},
    {"GetTickCount64", reinterpret_cast<FARPROC>(&GetTickCount64), {0}},
    {"GetTickCount", reinterpret_cast<FARPROC>(&GetTickCount), {0}},
    {"IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process), {0}},
    {"GetComputerNameExW", reinterpret_cast<FARPROC>(&GetComputerNameExW), {0}},
    {"GetNamedPipeClientProcessId", reinterpret_cast<FARPROC>(&GetNamedPipeClientProcessId), {0}},
};

// The handles are the addresses of these records.
struct Module {
  const char16_t* name;  // null: the program
  Export* exports;
  size_t export_count;
};
Module g_kernel32{u"kernel32.dll", g_kernel32_exports, std::size(g_kernel32_exports)};
Module g_program{nullptr, nullptr, 0};

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

Module* FindModule(const char16_t* name) {
  if (name == nullptr) return &g_program;
  const std::u16string_view wanted(name);
  // Twelve characters; without the last 4, kernel32 is left to compare with a name that has no
  // dot. A name ending in a bare dot matches neither form.
  const std::u16string_view full(g_kernel32.name);
  if (EqualsIgnoringCase(wanted, full)) return &g_kernel32;
  // Without an extension Windows supplies ".dll".
  if (wanted.find(u'.') == std::u16string_view::npos && EqualsIgnoringCase(wanted, full.substr(0, full.size() - 4))) {
    return &g_kernel32;
  }
  return nullptr;
}

// Ignores removal counts, so an export that is already hidden can be hidden once more. Gives -1
// for an unknown name.
int FindKernel32Export(const char* name) {
  for (size_t i = 0; i < std::size(g_kernel32_exports); ++i) {
    if (std::strcmp(g_kernel32_exports[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

HMODULE GetModuleHandleW(const char16_t* module_name) noexcept {
  Module* module = FindModule(module_name);
  if (module == nullptr) SetLastError(kErrorModNotFound);
  return module;
}

BOOL GetModuleHandleExW(DWORD flags, const char16_t* module_name, HMODULE* module) noexcept {
  if (module == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *module = nullptr;
  // The two flags let through change nothing further, as the records are static and cannot be
  // unloaded.
  if ((flags & ~(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) != 0) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *module = GetModuleHandleW(module_name);
  return *module != nullptr ? kTrue : kFalse;
}

FARPROC GetProcAddress(HMODULE module, const char* proc_name) noexcept {
  Module* found = nullptr;
  // The handle is compared with the known addresses before anything is read through it, so an
  // arbitrary value gives 126 and is not dereferenced.
  for (Module* known : {&g_kernel32, &g_program}) {
    if (module == known) found = known;
  }
  if (found == nullptr) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  // Values below 64 Ki are ordinals, not pointers.
  if (reinterpret_cast<uintptr_t>(proc_name) > 0xFFFF) {
    // The program's count is 0, so any name asked of it falls through to 127, as ordinals and
    // hidden exports do.
    for (size_t i = 0; i < found->export_count; ++i) {
      Export& entry = found->exports[i];
      if (std::strcmp(entry.name, proc_name) == 0 && entry.removals.load() == 0) return entry.address;
    }
  }
  SetLastError(kErrorProcNotFound);
  return nullptr;
}

ScopedKernel32ExportRemoval::ScopedKernel32ExportRemoval(const char* proc_name) noexcept
    : m_index(proc_name != nullptr ? FindKernel32Export(proc_name) : -1) {
  // A null or unknown name leaves the index at -1, and then neither constructor nor destructor
  // touches a count.
  if (m_index >= 0) g_kernel32_exports[m_index].removals.fetch_add(1);
}

ScopedKernel32ExportRemoval::~ScopedKernel32ExportRemoval() {
  if (m_index >= 0) g_kernel32_exports[m_index].removals.fetch_sub(1);
}

}  // namespace win32
