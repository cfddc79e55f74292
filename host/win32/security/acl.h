// Access-control lists and absolute security descriptors in the Windows
// binary layout: an ACL is an 8-byte header followed by its ACEs, each a
// 4-byte header, a 32-bit mask and the SID (8 + SID length bytes). Objects
// of this layer do not enforce them; the library builds them for the
// objects it shares with other processes, and tests read them byte by byte.
//
// Threading: pure functions over the caller's memory, except that every call
// can be made to fail on demand (call_faults.h).
#pragma once

#include <cstddef>

#include "win32/security/sid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using HLOCAL = void*;
inline constexpr DWORD LMEM_FIXED = 0x0;
inline constexpr DWORD LMEM_ZEROINIT = 0x40;

// Null (last error 8) when memory ran out.
HLOCAL LocalAlloc(DWORD flags, size_t bytes) noexcept;
// Null on success.
HLOCAL LocalFree(HLOCAL block) noexcept;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;  // the first word of the SID
};

struct SYSTEM_MANDATORY_LABEL_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};

inline constexpr DWORD ACL_REVISION = 2;
inline constexpr DWORD ACL_REVISION_DS = 4;
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0x0;
inline constexpr BYTE ACCESS_DENIED_ACE_TYPE = 0x1;
inline constexpr BYTE SYSTEM_MANDATORY_LABEL_ACE_TYPE = 0x11;
inline constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
inline constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
inline constexpr DWORD SYSTEM_MANDATORY_LABEL_NO_WRITE_UP = 0x1;
inline constexpr size_t kAceHeaderAndMaskSize = offsetof(ACCESS_ALLOWED_ACE, SidStart);

// Access rights the library grants.
inline constexpr DWORD SYNCHRONIZE = 0x100000;
inline constexpr DWORD READ_CONTROL = 0x20000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x2;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

// An empty ACL of `length` bytes (at least 8 and at most 0xFFFF, else 122 or
// 87) and revision 2 or 4 (else 87).
BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) noexcept;
// Appends an allow ACE after the ACL's ACEs; 1344 when it does not fit, 1336
// for an invalid ACL, 1337 for an invalid SID.
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) noexcept;
BOOL AddAccessAllowedAceEx(ACL* acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) noexcept;
// Appends a deny ACE, as AddAccessAllowedAce.
BOOL AddAccessDeniedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) noexcept;
// Appends a mandatory label ACE (the mask holds the policy). Reached by the
// library through GetProcAddress, so that it works where the call is absent.
BOOL AddMandatoryAce(ACL* acl, DWORD revision, DWORD flags, DWORD policy, PSID label_sid) noexcept;
// Revision 2 to 4, a size of at least 8, and every ACE inside the size.
BOOL IsValidAcl(const ACL* acl) noexcept;
// The ACE at `index` (87 when there is none).
BOOL GetAce(const ACL* acl, DWORD index, void** ace) noexcept;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  ACL* Sacl;
  ACL* Dacl;
};

inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr WORD SE_DACL_PRESENT = 0x4;
inline constexpr WORD SE_DACL_DEFAULTED = 0x8;
inline constexpr WORD SE_SACL_PRESENT = 0x10;
inline constexpr WORD SE_SACL_DEFAULTED = 0x20;

// Revision 1 only (else 1305): no owner, group or lists.
BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) noexcept;
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, ACL* dacl, BOOL defaulted) noexcept;
BOOL SetSecurityDescriptorSacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, ACL* sacl, BOOL defaulted) noexcept;

}  // namespace win32

#pragma GCC visibility pop
