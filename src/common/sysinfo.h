// Facts about the running Windows that many logics share: the version record,
// the update build revision, the native system information, the Windows name
// and the version text. The record, the revision and the choice of the
// system-information call are computed once per process.
//
// Threading: every function may run on any thread; the first callers share
// one read (std::call_once for the record and the revision, an atomic
// exchange for the call).
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/system/system_facts.h"
#include "win32/system/types.h"

namespace sysapi {

// The module handle of "ntdll.dll" into *module with *error 0; on failure
// *error is the last error and *module is written (null) only when that
// error is 0.
void GetNtdllHandle(win32::HMODULE* module, win32::DWORD* error) noexcept;

}  // namespace sysapi

namespace sysinfo {

// The version record of RtlGetVersion, read on the first call: 0 with *out
// set to the kept record; otherwise the first failure, kept and returned to
// every caller with *out untouched (the mapped Win32 error of the module or
// entry-point look-up, 0x8000004B for a failing status).
oru::result_t GetOsVersionInfoCached(const win32::RTL_OSVERSIONINFOEXW** out) noexcept;

// The "UBR" value under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion
// (64-bit view): a 4-byte REG_DWORD, else the mapped Win32 error 1629 (other
// type) or 13 (other size); the key's own errors mapped likewise.
oru::result_t ReadWindowsUbr(uint32_t* ubr) noexcept;
// ReadWindowsUbr once per process; 0 when it failed.
uint32_t GetWindowsUbrCached() noexcept;

// GetNativeSystemInfo of kernel32.dll, or GetSystemInfo where it is missing;
// the choice is made on first use. Returns 0.
oru::result_t GetNativeSystemInfo(win32::SYSTEM_INFO* info) noexcept;

// The Windows name by version, product type, suite, processor and
// SM_SERVERR2 ("Windows 10", "Windows Server 2019", ...), "Unknown" for a
// combination without a name (Windows 11 is named "Windows 10"). The version
// record's failure is returned with *out untouched; 0x80000041 when the copy
// finds no memory.
oru::result_t GetWindowsName(oru::string16_t* out) noexcept;

// "Microsoft <name> <major>.<minor>.<build> Service Pack <sp> Build <ubr>",
// the revision 0 when it cannot be read. Failures as GetWindowsName.
oru::result_t GetOsVersionText(oru::string16_t* out) noexcept;

namespace detail {
// Forgets the kept values and choice. Tests only, while no other thread
// asks.
void ResetCachesForTesting() noexcept;
}  // namespace detail

}  // namespace sysinfo
