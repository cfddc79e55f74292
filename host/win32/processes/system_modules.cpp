/*
 * Answers module and export lookups from two fixed tables, one of module names and one of function
 * addresses, and passes to modules.h what belongs to kernel32.dll or to a handle it does not know.
 * A name becomes a table index, the index becomes a handle, and a later export lookup turns that
 * handle back into the index. Each row carries a removal counter that the two Scoped classes raise
 * and lower and the lookups read. Only these atomic counters change after start-up, so no lock is
 * needed.
 */
#include "win32/processes/system_modules.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "win32/security/acl.h"
#include "win32/files/known_folders.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"
#include "win32/files/msi.h"
#include "win32/processes/permanent_events.h"
#include "win32/processes/service_control.h"
#include "win32/system/system_facts.h"
#include "win32/processes/working_set.h"

namespace win32 {
namespace {

// The address of a record serves as the module's handle, so the records must keep their place for
// the life of the process.
struct OwnModule {
  const char16_t* name;
  // A count, not a flag, so that removals can nest: with two alive it is 2, and ending one leaves
  // 1, which still hides the module.
  std::atomic<int> removals;
};

// The kernel32 handle comes from modules.h; index 0 stands for it.
OwnModule g_modules[] = {{u"kernel32.dll", {0}}, {u"ntdll.dll", {0}}, {u"advapi32.dll", {0}}, {u"shell32.dll", {0}},
                        {u"msi.dll", {0}}};
// Must stay the lowest index: tests of the form `index <= kKernel32` reject kernel32.dll and the
// -1 of an unknown module in one step.
constexpr int kKernel32 = 0;

struct OwnExport {
  // Index into g_modules; reordering that table means renumbering these rows.
  int module;
  const char* name;
  FARPROC address;
  std::atomic<int> removals;
};

// A kernel32 row here wins over GetProcAddress, which is what lets that export be taken away.
// Callers cast the address back, so it must have the signature they expect.
OwnExport g_exports[] = {
    {0, "GetProductInfo", reinterpret_cast<FARPROC>(&GetProductInfo), {0}},
    {0, "GetNativeSystemInfo", reinterpret_cast<FARPROC>(&GetNativeSystemInfo), {0}},
    {1, "NtQuerySystemInformation", reinterpret_cast<FARPROC>(&NtQuerySystemInformation), {0}},
    {1, "NtOpenEvent", reinterpret_cast<FARPROC>(&NtOpenEvent), {0}},
    {1, "NtCreateEvent", reinterpret_cast<FARPROC>(&NtCreateEvent), {0}},
    {1, "RtlGetVersion", reinterpret_cast<FARPROC>(&RtlGetVersion), {0}},
    {1, "ZwSetSystemInformation", reinterpret_cast<FARPROC>(&ZwSetSystemInformation), {0}},
    {1, "NtQueryInformationProcess", reinterpret_cast<FARPROC>(&NtQueryInformationProcess), {0}},
    {2, "AddMandatoryAce", reinterpret_cast<FARPROC>(&AddMandatoryAce), {0}},
    {2, "OpenSCManagerA", reinterpret_cast<FARPROC>(&OpenSCManagerA), {0}},
    {2, "OpenServiceW", reinterpret_cast<FARPROC>(&OpenServiceW), {0}},
    {2, "NotifyServiceStatusChangeW", reinterpret_cast<FARPROC>(&NotifyServiceStatusChangeW), {0}},
    {2, "CloseServiceHandle", reinterpret_cast<FARPROC>(&CloseServiceHandle), {0}},
    {3, "SHGetKnownFolderPath", reinterpret_cast<FARPROC>(&SHGetKnownFolderPath), {0}},
    {4, "MsiEnableLogW", reinterpret_cast<FARPROC>(&MsiEnableLogW), {0}},
    {4, "MsiEnumPatchesW", reinterpret_cast<FARPROC>(&MsiEnumPatchesW), {0}},
    {4, "MsiGetPatchInfoW", reinterpret_cast<FARPROC>(&MsiGetPatchInfoW), {0}},
    {4, "MsiSetInternalUI", reinterpret_cast<FARPROC>(&MsiSetInternalUI), {0}},
    {4, "MsiApplyPatchW", reinterpret_cast<FARPROC>(&MsiApplyPatchW), {0}},
    {4, "MsiOpenDatabaseW", reinterpret_cast<FARPROC>(&MsiOpenDatabaseW), {0}},
    {4, "MsiCreateRecord", reinterpret_cast<FARPROC>(&MsiCreateRecord), {0}},
    {4, "MsiGetLastErrorRecord", reinterpret_cast<FARPROC>(&MsiGetLastErrorRecord), {0}},
    {4, "MsiFormatRecordW", reinterpret_cast<FARPROC>(&MsiFormatRecordW), {0}},
    {4, "MsiGetSummaryInformationW", reinterpret_cast<FARPROC>(&MsiGetSummaryInformationW), {0}},
    {4, "MsiSummaryInfoGetPropertyW", reinterpret_cast<FARPROC>(&MsiSummaryInfoGetPropertyW), {0}},
    {4, "MsiDatabaseOpenViewW", reinterpret_cast<FARPROC>(&MsiDatabaseOpenViewW), {0}},
    {4, "MsiViewExecute", reinterpret_cast<FARPROC>(&MsiViewExecute), {0}},
    {4, "MsiViewFetch", reinterpret_cast<FARPROC>(&MsiViewFetch), {0}},
    {4, "MsiRecordGetInteger", reinterpret_cast<FARPROC>(&MsiRecordGetInteger), {0}},
    {4, "MsiRecordGetStringW", reinterpret_cast<FARPROC>(&MsiRecordGetStringW), {0}},
    {4, "MsiRecordSetInteger", reinterpret_cast<FARPROC>(&MsiRecordSetInteger), {0}},
    {4, "MsiRecordSetStringW", reinterpret_cast<FARPROC>(&MsiRecordSetStringW), {0}},
    {4, "MsiCloseHandle", reinterpret_cast<FARPROC>(&MsiCloseHandle), {0}},
    {4, "MsiEnumRelatedProductsW", reinterpret_cast<FARPROC>(&MsiEnumRelatedProductsW), {0}},
    {4, "MsiConfigureProductExW", reinterpret_cast<FARPROC>(&MsiConfigureProductExW), {0}},
    {4, "MsiGetProductInfoW", reinterpret_cast<FARPROC>(&MsiGetProductInfoW), {0}},
};

// Folds ASCII letters only, which is enough for the table's names; other characters must match
// exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Matches without regard to case, and lets a name without a dot omit the extension: "NTDLL" equals
// the first 9 - 4 = 5 characters of "ntdll.dll". Every table name must therefore end in a
// four-character extension.
bool SameName(std::u16string_view wanted, std::u16string_view full) {
  auto equal = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
  };
  if (equal(wanted, full)) return true;
  return wanted.find(u'.') == std::u16string_view::npos && equal(wanted, full.substr(0, full.size() - 4));
}

// Finds a module even while it is taken away, so that a nested removal still reaches its counter;
// callers that hand out handles check `removals` themselves.
int FindOwnModule(const char16_t* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < std::size(g_modules); ++i) {
    if (SameName(name, g_modules[i].name)) return static_cast<int>(i);
  }
  return -1;
}

// The handle of own module `index` (not kernel32): its record's address.
HMODULE HandleOf(int index) { return &g_modules[index]; }

// Compares addresses and never reads through `module`, so a foreign handle is simply not found.
// Index 0 is left out of the loop because kernel32.dll's handle is not its record's address.
int ModuleOfHandle(HMODULE module) {
  if (module == nullptr) return -1;
  for (size_t i = 1; i < std::size(g_modules); ++i) {
    if (module == HandleOf(static_cast<int>(i))) return static_cast<int>(i);
  }
  if (module == GetModuleHandleW(u"kernel32.dll")) return kKernel32;
  return -1;
}

// Export names are case-sensitive, unlike module names. `name` must not be null; callers rule that
// out first.
int FindExport(int module, const char* name) {
  for (size_t i = 0; i < std::size(g_exports); ++i) {
    if (g_exports[i].module == module && std::strcmp(g_exports[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// A null name is an unknown module here and gives the same error.
HMODULE GetSystemModuleHandleW(const char16_t* module_name) noexcept {
  const int index = FindOwnModule(module_name);
  if (index == kKernel32) return GetModuleHandleW(module_name);
  if (index < 0 || g_modules[index].removals.load() != 0) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  return HandleOf(index);
}

HMODULE LoadLibraryA(const char* name) noexcept {
  if (FailOnDemand("LoadLibraryA")) return nullptr;
  if (name == nullptr) {
    SetLastError(87);
    return nullptr;
  }
  std::u16string wide;
  // The cast keeps a byte above 127 from being sign-extended: 0xE9 becomes U+00E9, not U+FFE9.
  for (const char* c = name; *c != 0; ++c) wide.push_back(static_cast<unsigned char>(*c));
  // Only the table answers: a bare name is never searched for.
  const int index = FindOwnModule(wide.c_str());
  if (index <= kKernel32 || wide.find(u'\\') != std::u16string::npos || wide.find(u'/') != std::u16string::npos) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  // Goes through the handle lookup so that a taken-away module fails here too. No reference is
  // counted.
  return GetSystemModuleHandleW(wide.c_str());
}

// Changes no state, so a handle stays usable afterwards, and one whose module is taken away is
// still accepted.
BOOL FreeSystemLibrary(HMODULE module) noexcept {
  if (ModuleOfHandle(module) <= kKernel32) {
    SetLastError(6);
    return 0;
  }
  return 1;
}

FARPROC GetSystemProcAddress(HMODULE module, const char* proc_name) noexcept {
  const int index = ModuleOfHandle(module);
  if (index < 0) return GetProcAddress(module, proc_name);
  // In Win32 a value up to 0xFFFF is an ordinal, not a pointer, and null falls in the same range.
  // It must be turned away before the string comparison reads it.
  if (reinterpret_cast<uintptr_t>(proc_name) <= 0xFFFF) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  const int e = FindExport(index, proc_name);
  if (e >= 0) {
    // The module's counter is checked as well, so a handle obtained before the removal finds no
    // table export while it lasts.
    if (g_exports[e].removals.load() == 0 && g_modules[index].removals.load() == 0) return g_exports[e].address;
    // Ends the lookup here: going on to GetProcAddress could still find a kernel32 export that was
    // taken away.
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  if (index == kKernel32) return GetProcAddress(module, proc_name);
  SetLastError(kErrorProcNotFound);
  return nullptr;
}

// Keeps the row it raised, so the destructor lowers the same counter; with -1 both do nothing.
ScopedSystemExportRemoval::ScopedSystemExportRemoval(const char16_t* module_name, const char* proc_name) noexcept
    : m_index(-1) {
  const int module = FindOwnModule(module_name);
  if (module >= 0 && proc_name != nullptr) m_index = FindExport(module, proc_name);
  if (m_index >= 0) g_exports[m_index].removals.fetch_add(1);
}

ScopedSystemExportRemoval::~ScopedSystemExportRemoval() {
  if (m_index >= 0) g_exports[m_index].removals.fetch_sub(1);
}

ScopedSystemModuleRemoval::ScopedSystemModuleRemoval(const char16_t* module_name) noexcept
    : m_index(FindOwnModule(module_name)) {
  if (m_index == kKernel32) m_index = -1;  // kernel32.dll is always there
  if (m_index >= 0) g_modules[m_index].removals.fetch_add(1);
}

ScopedSystemModuleRemoval::~ScopedSystemModuleRemoval() {
  if (m_index >= 0) g_modules[m_index].removals.fetch_sub(1);
}

}  // namespace win32
