// Facts about "the running Windows" that the library asks for, each with a
// documented default that tests can set: version resources of files, the
// code-integrity options of NtQuerySystemInformation, named kernel events
// opened with NtOpenEvent, the edition of GetProductInfo, the version record
// of RtlGetVersion (version.h's), the processor of GetNativeSystemInfo and
// GetSystemInfo, and GetSystemMetrics.
//
// The ntdll.dll, advapi32.dll and extra kernel32.dll exports are reached
// through system_modules.h, where tests can take them away.
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h).
#pragma once

#include <cstdint>
#include <string>

#include "win32/system/types.h"
#include "win32/system/version.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using NTSTATUS = LONG;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);

// --- version resources ---

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// A file's version resource is the one registered for its path, else the
// version of its ".ztr_version" section (file_version.h) as file and product
// version; any other path gives 1813 (no such resource). Versions are four
// 16-bit parts, the most significant in the top bits.
void RegisterFileVersion(const std::u16string& path, uint64_t file_version, uint64_t product_version);
void UnregisterFileVersion(const std::u16string& path);

// The size of the path's version block; 0 with the last error on failure.
DWORD GetFileVersionInfoSizeW(const char16_t* path, DWORD* handle) noexcept;
// The version block into `data` (122 when `length` is short).
BOOL GetFileVersionInfoW(const char16_t* path, DWORD handle, DWORD length, void* data) noexcept;
// Sub-block "\" gives the VS_FIXEDFILEINFO inside `block`; others 1813.
BOOL VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, unsigned* length) noexcept;

// --- system information ---

inline constexpr DWORD SystemCodeIntegrityInformation = 103;
inline constexpr DWORD CODEINTEGRITY_OPTION_UMCI_ENABLED = 0x4;

struct SYSTEM_CODEINTEGRITY_INFORMATION {
  DWORD Length;  // sizeof the record
  DWORD CodeIntegrityOptions;
};

// Class 103 only (else STATUS_INVALID_INFO_CLASS), with a record of its size
// (else STATUS_INFO_LENGTH_MISMATCH). The options are 0 unless set.
NTSTATUS NtQuerySystemInformation(DWORD information_class, void* information, DWORD length,
                                  DWORD* return_length) noexcept;
void SetCodeIntegrityOptions(DWORD options) noexcept;
// The status of every later class-103 query (STATUS_SUCCESS: answer normally).
void SetCodeIntegrityQueryStatus(NTSTATUS status) noexcept;

// --- named kernel events ---

struct UNICODE_STRING {
  USHORT Length;  // bytes, without a terminator
  USHORT MaximumLength;
  char16_t* Buffer;
};

struct OBJECT_ATTRIBUTES {
  DWORD Length;  // sizeof the record
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  DWORD Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};

// An event known under the kernel name `nt_name` (as
// "\BaseNamedObjects\Name") while a handle to it stays open; the handle
// closes with CloseHandle. Others, such as installers, create these names;
// here tests do.
HANDLE CreateNamedKernelEvent(const char16_t* nt_name) noexcept;
// Opens the event of that name: STATUS_OBJECT_NAME_NOT_FOUND when none
// exists, STATUS_INVALID_PARAMETER for attributes that are not of their size
// or carry a root or no name.
NTSTATUS NtOpenEvent(HANDLE* event, DWORD access, const OBJECT_ATTRIBUTES* attributes) noexcept;

// --- edition and version ---

// The edition number of the running Windows: 48 (professional) unless set.
// False (last error 87) when told to refuse.
BOOL GetProductInfo(DWORD major, DWORD minor, DWORD service_pack_major, DWORD service_pack_minor,
                    DWORD* product_type) noexcept;
void SetProductInfo(DWORD product_type, bool succeeds = true) noexcept;

using RTL_OSVERSIONINFOEXW = OSVERSIONINFOEXW;
// The version record of version.h (set with SetSystemVersion there) into a
// record whose size field is its size (else STATUS_INVALID_PARAMETER).
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOEXW* info) noexcept;

inline constexpr WORD VER_NT_WORKSTATION = 1;
inline constexpr WORD VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr WORD VER_NT_SERVER = 3;
inline constexpr WORD VER_SUITE_WH_SERVER = 0x8000;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;

// The processor of the machine: from uname (x86_64 9 with type 8664,
// aarch64 12, i?86 0 with type 586, arm 5) unless set. GetSystemInfo
// answers the processor the process sees: the same unless a test sets
// another (as a 32-bit process on a 64-bit Windows sees x86, 0 with 586).
void GetNativeSystemInfo(SYSTEM_INFO* info) noexcept;
void GetSystemInfo(SYSTEM_INFO* info) noexcept;
void SetNativeProcessor(WORD architecture, DWORD processor_type) noexcept;
void SetPlainProcessor(WORD architecture, DWORD processor_type) noexcept;

// --- system metrics ---

inline constexpr int SM_SERVERR2 = 89;
inline constexpr int SM_CLEANBOOT = 67;  // non-zero in safe mode

// The metric's value: 0 for every index unless set (so no Windows Server
// 2003 R2).
int GetSystemMetrics(int index) noexcept;
void SetSystemMetric(int index, int value) noexcept;

// --- the Windows directory ---

// The Windows directory ("C:\Windows" unless set) into `buffer` of `size`
// characters: its length without the terminator; the size needed
// (terminator included) when the buffer is too small; 0 with the last error
// when made to fail (call_faults.h, "GetWindowsDirectoryW").
unsigned GetWindowsDirectoryW(char16_t* buffer, unsigned size) noexcept;
void SetWindowsDirectory(const std::u16string& path);

// Back to the defaults above (the version record included): events' names
// excepted.
void ResetSystemFacts() noexcept;

}  // namespace win32

#pragma GCC visibility pop
