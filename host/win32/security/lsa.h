// The local security authority's policy, as far as the machine id reads it:
// the account domain (the identity model's computer name and account-domain
// SID), and the text form of a SID.
//
// Threading: every call is thread-safe. LsaOpenPolicy and
// LsaQueryInformationPolicy can be made to fail on demand (call_faults.h),
// the injected value being the NTSTATUS they answer; ConvertSidToStringSidA
// fails on demand with the injected error.
#pragma once

#include "win32/security/sid.h"
#include "win32/system/system_facts.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using LSA_HANDLE = void*;
using LSA_UNICODE_STRING = UNICODE_STRING;
using LSA_OBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES;

inline constexpr DWORD POLICY_VIEW_LOCAL_INFORMATION = 0x1;
inline constexpr DWORD PolicyAccountDomainInformation = 5;
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);

struct POLICY_ACCOUNT_DOMAIN_INFO {
  LSA_UNICODE_STRING DomainName;
  PSID DomainSid;
};

// The local system only (`system` null); STATUS_INVALID_PARAMETER otherwise
// or for a null handle pointer.
NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* system, LSA_OBJECT_ATTRIBUTES* attributes, DWORD access,
                       LSA_HANDLE* policy) noexcept;
// Class 5 only (else STATUS_INVALID_INFO_CLASS): one block, freed with
// LsaFreeMemory.
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, DWORD information_class, void** buffer) noexcept;
NTSTATUS LsaFreeMemory(void* buffer) noexcept;
NTSTATUS LsaClose(LSA_HANDLE policy) noexcept;
// 0 for success, 5 for access denied, 87 for an invalid parameter, 6 for an
// invalid handle, else 317.
DWORD LsaNtStatusToWinError(NTSTATUS status) noexcept;

// "S-1-5-21-..." in a block freed with LocalFree; 1337 for an invalid SID.
BOOL ConvertSidToStringSidA(PSID sid, char** text) noexcept;

}  // namespace win32

#pragma GCC visibility pop
