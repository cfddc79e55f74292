// Security identifiers in the Windows binary layout: revision 1, the count of
// sub-authorities, the 6-byte identifier authority (most significant byte
// first), then the sub-authorities as native 32-bit words. At most 15
// sub-authorities, so a SID takes at most 68 bytes.
//
// The calls read SIDs through PSID as Windows does: the caller vouches that
// the buffer holds the whole SID its header announces. Callers holding bytes
// of unknown origin check them with IsValidSidBuffer first.
//
// Threading: pure functions, except that every call can be made to fail on
// demand (call_faults.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "win32/security/identity_errors.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr DWORD SECURITY_MAX_SID_SIZE = 68;
inline constexpr size_t kSidHeaderSize = offsetof(SID, SubAuthority);

// Identifier authorities.
inline constexpr uint64_t SECURITY_WORLD_SID_AUTHORITY = 1;
inline constexpr uint64_t SECURITY_NT_AUTHORITY = 5;
inline constexpr uint64_t SECURITY_MANDATORY_LABEL_AUTHORITY = 16;

enum SID_NAME_USE : int {
  SidTypeUser = 1,
  SidTypeGroup = 2,
  SidTypeDomain = 3,
  SidTypeAlias = 4,
  SidTypeWellKnownGroup = 5,
};

// The well-known SID types this layer makes; CreateWellKnownSid refuses the
// others with 87.
enum WELL_KNOWN_SID_TYPE : int {
  WinWorldSid = 1,
  WinAuthenticatedUserSid = 17,
  WinLocalSystemSid = 22,
  WinLocalServiceSid = 23,
  WinNetworkServiceSid = 24,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
  WinBuiltinGuestsSid = 28,
  WinAccountAdministratorSid = 38,
  WinAccountGuestSid = 39,
  WinLowLabelSid = 66,
};

// False for null, a revision other than 1 or more than 15 sub-authorities.
BOOL IsValidSid(PSID sid) noexcept;
// 8 + 4 per sub-authority; 0 for an invalid SID.
DWORD GetLengthSid(PSID sid) noexcept;
DWORD GetSidLengthRequired(BYTE sub_authority_count) noexcept;
// False for unequal SIDs (last error 0) and for an invalid one (1337).
BOOL EqualSid(PSID a, PSID b) noexcept;
// 122 when `destination_length` is short of the source's length.
BOOL CopySid(DWORD destination_length, PSID destination, PSID source) noexcept;
// A new SID of `count` (at most 8) sub-authorities; free it with FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) noexcept;
void* FreeSid(PSID sid) noexcept;
// Types 38 and 39 need an account-domain SID (S-1-5-21-a-b-c) and give its
// RID 500 and 501; the other types ignore `domain`. A short *size gives 122
// with the needed size in *size.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size) noexcept;

// "S-1-<authority>-<sub-authority>..." (decimal, the authority also as 0x
// and twelve hex digits; "s" in either case) into a new SID the caller frees
// with LocalFree (acl.h). Any other text, and more than 15 sub-authorities,
// give 1337; a null argument 87.
BOOL ConvertStringSidToSidW(const char16_t* text, PSID* sid) noexcept;

// --- for the layer and its tests ---

using SidBytes = std::vector<BYTE>;

// A SID made of an authority and sub-authorities.
SidBytes MakeSid(uint64_t authority, std::initializer_list<DWORD> sub_authorities);
SidBytes MakeSid(uint64_t authority, const std::vector<DWORD>& sub_authorities);
// True when `size` bytes at `bytes` are exactly one valid SID.
bool IsValidSidBuffer(const void* bytes, size_t size) noexcept;
// "S-1-5-21-1-2-3"; "(invalid)" for an invalid SID.
std::string SidToString(PSID sid);
inline std::string SidToString(const SidBytes& sid) { return SidToString(const_cast<BYTE*>(sid.data())); }

}  // namespace win32

#pragma GCC visibility pop
